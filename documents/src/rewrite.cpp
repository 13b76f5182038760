// The package rewrite shared by Word documents and PowerPoint presentations.
#include <cmath>

#include "office.h"
#include "package.h"
#include "vesko/utf.h"
#include "xml.h"

namespace vesko {

int memberProgress(std::size_t k, std::size_t n) {
  double share = static_cast<double>(k) / static_cast<double>(n);
  // std::round takes halves away from zero, which for these positive values is up.
  return 20 + static_cast<int>(std::round(share * 65));
}

namespace {

// Where an edited part's text goes as it is written: a deflated member's
// straight into the compressor, a stored one's into its data. Given the text
// that was read, a part whose text comes out the same stays as it was read:
// the text is only taken from the first byte that differs, with the same
// bytes before it.
class PartOutput {
 public:
  PartOutput(package::Member& member, package::Deflater& deflater, const std::string* original)
      : member_(member), deflater_(deflater), original_(original) {}

  void write(std::string_view bytes) {
    if (original_ && !differs_) {
      if (bytes.size() <= original_->size() - same_ &&
          std::string_view(*original_).substr(same_, bytes.size()) == bytes) {
        same_ += bytes.size();
        return;
      }
      begin();
    }
    take(bytes);
  }

  // Whether the member is replaced.
  bool close() {
    if (original_ && !differs_) {
      if (same_ == original_->size()) return false;
      begin();  // the text read went on after the new one ended
    }
    if (stream_) stream_->close();
    member_.replaced = true;
    return true;
  }

 private:
  void begin() {
    differs_ = true;
    take(std::string_view(*original_).substr(0, same_));
  }
  void take(std::string_view bytes) {
    if (!member_.deflated) {
      if (!started_) member_.data.clear();
      started_ = true;
      member_.data += bytes;
      return;
    }
    if (!stream_) stream_ = &deflater_.open(member_);
    stream_->write(bytes);
  }

  package::Member& member_;
  package::Deflater& deflater_;
  const std::string* original_;
  bool differs_ = false, started_ = false;
  std::size_t same_ = 0;
  package::Deflater::Stream* stream_ = nullptr;
};

}  // namespace

ConvertedDocument rewritePackage(std::string_view bytes, const PackageFormat& format,
                                 const ProgressCallback& progress, std::uint64_t maxUnpackedBytes) {
  package::Package pkg = package::readPackage(bytes, maxUnpackedBytes);
  if (!pkg.find(format.requiredMember)) throw ConversionError(format.missingMessage);
  if (format.prepare) format.prepare(pkg);

  std::vector<package::Member*> parts;
  for (package::Member& m : pkg.members) {
    if (!m.isDirectory && format.selects(m.name)) parts.push_back(&m);
  }
  // Each edited part is deflated as its text is written, on the other core
  // while this one goes on converting.
  package::Deflater deflater;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    package::Member& part = *parts[k];
    // Valid text is handed over rather than copied, so a large part is not
    // held twice; a part that stays as it was keeps its original bytes.
    const bool plain = isPlainUtf8(part.data);
    std::string text = plain ? std::move(part.data) : decodeUtf8Lossy(part.data);
    PartOutput output(part, deflater, format.unchangedTextStays ? &text : nullptr);
    const bool edited =
        format.edit(text, part.name, [&output](std::string_view b) { output.write(b); });
    const bool replaced = edited && format.writes && output.close();
    if (!replaced && plain) part.data = std::move(text);
    if (progress) progress(memberProgress(k + 1, parts.size()));
  }
  deflater.finish();
  if (!format.writes) return {};
  ConvertedDocument result{package::writePackage(std::move(pkg)), std::string(format.contentType)};
  if (progress) progress(100);
  return result;
}

}  // namespace vesko
