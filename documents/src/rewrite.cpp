// The package rewrite shared by Word documents and PowerPoint presentations.
#include <cmath>

#include "office.h"
#include "package.h"
#include "vesko/utf.h"

namespace vesko {

int memberProgress(std::size_t k, std::size_t n) {
  double share = static_cast<double>(k) / static_cast<double>(n);
  // std::round takes halves away from zero, which for these positive values is up.
  return 20 + static_cast<int>(std::round(share * 65));
}

ConvertedDocument rewritePackage(std::string_view bytes, const PackageFormat& format,
                                 const ProgressCallback& progress, std::uint64_t maxUnpackedBytes) {
  package::Package pkg = package::readPackage(bytes, maxUnpackedBytes);
  if (!pkg.find(format.requiredMember)) throw ConversionError(format.missingMessage);
  if (format.prepare) format.prepare(pkg);

  std::vector<package::Member*> parts;
  for (package::Member& m : pkg.members) {
    if (!m.isDirectory && format.selects(m.name)) parts.push_back(&m);
  }
  // Each replaced part but the last is deflated while the next converts;
  // writePackage deflates the last on both cores.
  package::Deflater deflater;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    package::Member& part = *parts[k];
    // Valid text is handed over rather than copied, so a large part is not
    // held twice; a part that stays as it was keeps its original bytes.
    const bool plain = isPlainUtf8(part.data);
    std::string text = plain ? std::move(part.data) : decodeUtf8Lossy(part.data);
    if (format.edit(text, part.name)) {
      part.data = std::move(text);
      part.replaced = true;
      if (format.writes && k + 1 < parts.size()) deflater.start(part);
    } else if (plain) {
      part.data = std::move(text);
    }
    if (progress) progress(memberProgress(k + 1, parts.size()));
  }
  deflater.finish();
  if (!format.writes) return {};
  ConvertedDocument result{package::writePackage(std::move(pkg)), std::string(format.contentType)};
  if (progress) progress(100);
  return result;
}

}  // namespace vesko
