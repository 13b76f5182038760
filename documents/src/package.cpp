#include "package.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "messages.h"
#include "vesko/documents.h"

namespace vesko::package {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

[[noreturn]] void fail(const char* message) { throw ConversionError(message); }

// Password-protected Office files are not ZIP archives but OLE compound files.
bool isCompoundFile(std::string_view bytes) {
  return bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

std::string readRaw(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!file) fail(messages::kNotAnArchive);
  std::string raw(size, '\0');
  zip_uint64_t done = 0;
  while (done < size) {
    zip_int64_t n = zip_fread(file.get(), raw.data() + done, size - done);
    if (n <= 0) fail(messages::kNotAnArchive);
    done += static_cast<zip_uint64_t>(n);
  }
  return raw;
}

// Inflates a raw DEFLATE stream, failing once the output passes `limit`
// bytes, so that a small member cannot claim unbounded memory. The buffer
// starts at the declared size only up to a megabyte, and only as far as the
// packed data could fill it (DEFLATE expands at most 1032 times); it doubles
// as data arrives.
std::string inflateRaw(std::string_view raw, std::uint64_t limit, std::uint64_t declared) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) fail(messages::kOutOfMemory);
  std::unique_ptr<z_stream, int (*)(z_streamp)> end(&z, inflateEnd);
  constexpr std::uint64_t kLargestRatio = 1032;
  constexpr std::uint64_t kFirstGuess = 1 << 20;
  const std::uint64_t kMaxBuffer = std::string().max_size();
  // One byte past the limit shows that the limit was passed.
  const std::uint64_t cap = std::min<std::uint64_t>(limit, kMaxBuffer - 1) + 1;
  const std::uint64_t possible =
      raw.size() > cap / kLargestRatio ? cap : raw.size() * kLargestRatio + 64;
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      {std::max<std::uint64_t>(declared, 1024), possible, kFirstGuess, cap})));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  std::size_t inputLeft = raw.size();
  std::size_t produced = 0;
  while (true) {
    if (z.avail_in == 0 && inputLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, 1U << 30));
      inputLeft -= z.avail_in;
    }
    if (produced == out.size()) {
      if (produced > limit) fail(messages::kTooLargeUnpacked);
      // Doubling, or to the declared size once half of it has arrived, so the
      // buffer never holds more than twice the data but a true size fits exactly.
      std::uint64_t next = 2 * out.size();
      if (declared > out.size() && declared < next) next = declared;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(next, cap)));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1U << 30));
    uInt before = z.avail_out;
    int status = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (produced > limit) fail(messages::kTooLargeUnpacked);
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && z.avail_in == 0 && inputLeft == 0) fail(messages::kNotAnArchive);
    if (status != Z_OK && status != Z_BUF_ERROR) fail(messages::kNotAnArchive);
  }
  out.resize(produced);
  if (out.capacity() - produced > produced / 8) out.shrink_to_fit();
  return out;
}

std::uint32_t checksumOf(std::string_view data) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

// The extra fields of a member, in each of its two headers. libzip finds the
// k-th field by walking the list, so a header may hold only so many: writers
// put one to four there, and a header packed with thousands of empty fields
// would cost their square to copy.
constexpr zip_int16_t kMostExtraFields = 64;

std::vector<ExtraField> extraFields(zip_t* archive, zip_uint64_t index) {
  std::vector<ExtraField> fields;
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_int16_t count = zip_file_extra_fields_count(archive, index, where);
    if (count > kMostExtraFields) fail(messages::kDamaged);
    for (zip_int16_t k = 0; k < count; ++k) {
      zip_uint16_t id = 0, length = 0;
      const zip_uint8_t* data = zip_file_extra_field_get(
          archive, index, static_cast<zip_uint16_t>(k), &id, &length, where);
      if (data)
        fields.push_back({id, std::string(reinterpret_cast<const char*>(data), length), where});
    }
  }
  return fields;
}

}  // namespace

Member* Package::find(std::string_view name) {
  for (; named_ < members.size(); ++named_) {
    if (!members[named_].isDirectory) byName_.emplace(members[named_].name, named_);
  }
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : &members[it->second];
}

Package readPackage(std::string_view bytes, std::uint64_t maxUnpackedBytes) {
  if (isCompoundFile(bytes)) fail(messages::kProtected);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) fail(messages::kOutOfMemory);
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    fail(messages::kNotAnArchive);
  }

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) fail(messages::kNotAnArchive);
  auto n = static_cast<zip_uint64_t>(count);

  // Every member is checked before any is unpacked, and the sizes the archive
  // declares already count against the limit.
  std::vector<zip_stat_t> stats(n);
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < n; ++i) {
    zip_stat_t& st = stats[i];
    if (zip_stat_index(archive.get(), i, 0, &st) != 0) fail(messages::kNotAnArchive);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      fail(messages::kEncrypted);
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      fail(messages::kUnsupportedMethod);
    }
    // A member's packed data lies inside the archive, whatever its header says.
    if (st.comp_size > bytes.size()) fail(messages::kNotAnArchive);
    if (st.size > maxUnpackedBytes - declared) fail(messages::kTooLargeUnpacked);
    declared += st.size;
  }

  Package package;
  package.members.reserve(n);
  std::uint64_t unpacked = 0;
  for (zip_uint64_t i = 0; i < n; ++i) {
    const zip_stat_t& st = stats[i];
    Member m;
    const char* name = zip_get_name(archive.get(), i, 0);
    if (!name) fail(messages::kNotAnArchive);
    m.name = name;
    m.isDirectory = !m.name.empty() && m.name.back() == '/';
    std::string raw = readRaw(archive.get(), i, st.comp_size);
    m.deflated = st.comp_method == ZIP_CM_DEFLATE;
    if (m.deflated) {
      m.data = inflateRaw(raw, maxUnpackedBytes - unpacked, st.size);
      m.packed = std::move(raw);
    } else {
      m.data = std::move(raw);
    }
    // Data whose size or checksum is not the recorded one is damaged, and
    // converting it would hide the damage under a fresh checksum. Every
    // member is checked, also those that are copied as they were packed.
    m.crc = checksumOf(m.data);
    if (((st.valid & ZIP_STAT_SIZE) && m.data.size() != st.size) ||
        ((st.valid & ZIP_STAT_CRC) && m.crc != st.crc)) {
      fail(messages::kDamaged);
    }
    unpacked += m.data.size();
    if (unpacked > maxUnpackedBytes) fail(messages::kTooLargeUnpacked);
    m.modified = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    zip_uint32_t length = 0;
    if (const char* comment = zip_file_get_comment(archive.get(), i, &length, 0);
        comment && length > 0) {
      m.comment = std::string(comment, length);
    }
    zip_file_get_external_attributes(archive.get(), i, 0, &m.system, &m.externalAttributes);
    m.extraFields = extraFields(archive.get(), i);
    package.members.push_back(std::move(m));
  }
  int length = 0;
  if (const char* comment = zip_get_archive_comment(archive.get(), &length, ZIP_FL_ENC_RAW);
      comment && length > 0) {
    package.comment = std::string(comment, static_cast<std::size_t>(length));
  }
  return package;
}

namespace {

// The level of zlib's default, at which libdeflate packs the XML of these
// documents as small as zlib does, several times faster (docs/performance.md).
constexpr int kDeflateLevel = 6;

// A member's bytes handed to libzip, as it will write them, with their sizes,
// method and CRC-32. For a deflated member libzip then copies the bytes
// without compressing them again; for a stored one it computes the CRC-32
// itself. libzip reads each source once, when the archive is closed; the
// bytes are released as soon as it has, so that the packed members and the
// growing archive are not held together.
struct PackedSource {
  std::string bytes;
  zip_uint64_t size = 0;  // unpacked
  zip_uint64_t packedSize = 0;
  std::uint32_t crc = 0;  // of a deflated member; libzip computes a stored one's
  bool deflated = false;
  zip_uint64_t at = 0;
  bool spent = false;
  zip_error_t error{};
};

zip_int64_t packedSourceCallback(void* state, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
  auto* s = static_cast<PackedSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      if (s->spent) {
        zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      s->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(length, s->bytes.size() - s->at);
      if (n > 0) std::memcpy(data, s->bytes.data() + s->at, n);
      s->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      std::string().swap(s->bytes);
      s->spent = true;
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&s->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                  ZIP_STAT_ENCRYPTION_METHOD | (s->deflated ? ZIP_STAT_CRC : 0);
      st->size = s->size;
      st->comp_size = s->packedSize;
      st->comp_method = s->deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
      st->crc = s->crc;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;  // NOLINT(cppcoreguidelines-owning-memory): libzip owns the state
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Raw DEFLATE of data, with libdeflate, in one call over the whole buffer.
std::string deflateWhole(Compressor& compressor, std::string_view data) {
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) fail(messages::kOutOfMemory);
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), data.size()), '\0');
  std::size_t n = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                              out.data(), out.size());
  if (n == 0) fail(messages::kCannotWrite);
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

// Turns a complete raw DEFLATE stream into one that a further stream may
// follow: its last block is marked as not the last, and an empty stored block
// brings it to a byte boundary, as a sync flush would. libdeflate cannot
// leave a stream open, so zlib inflates it once, stopping at every block
// boundary, to find where its last block starts and where it ends.
void leaveOpen(std::string& stream) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) fail(messages::kOutOfMemory);
  std::unique_ptr<z_stream, int (*)(z_streamp)> end(&z, inflateEnd);
  std::array<unsigned char, 1 << 16> sink{};
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  // In bits from the start: where the last block starts, and where it ends.
  std::uint64_t lastBlock = 0, ends = 0;
  bool ended = false;
  while (true) {
    z.next_out = sink.data();
    z.avail_out = sink.size();
    int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) fail(messages::kCannotWrite);
    // Stopped after a block's end. zlib's data_type then counts the bits it
    // has taken in but not used (which may be more than a byte's worth), plus
    // 64 once the block was the last, plus 128.
    if ((z.data_type & 128) != 0) {
      const std::uint64_t at =
          std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 63);
      if ((z.data_type & 64) != 0) {
        ends = at;
        ended = true;
      } else {
        lastBlock = at;
      }
    }
  }
  if (!ended || z.avail_in != 0 || (ends + 7) / 8 != stream.size()) fail(messages::kCannotWrite);
  // BFINAL is the block header's first bit, bits being packed from the lowest.
  stream[lastBlock / 8] = static_cast<char>(static_cast<unsigned char>(stream[lastBlock / 8]) &
                                            ~(1U << (lastBlock % 8)));
  // The padding after the end is cleared; a stored block's three header bits
  // (not last, type 0) go there if they fit, else into a byte of their own
  // (its other bits padding), then its length 0 and the length's complement.
  const auto used = static_cast<unsigned>(ends % 8);
  if (used != 0) {
    stream.back() =
        static_cast<char>(static_cast<unsigned char>(stream.back()) & ((1U << used) - 1));
  }
  if (used == 0 || used > 5) stream.push_back('\0');
  stream.append("\x00\x00\xFF\xFF", 4);
}

// Members at least this large are deflated in two pieces on two threads. A
// piece's stream does not refer back into the one before it, which costs a
// negligible share of the ratio at this size.
constexpr std::size_t kSplitBytes = std::size_t{4} << 20;

// Deflates every member that is written deflated and has no packed bytes to
// copy (replaced or new) into Member::packed, with its CRC-32, on this thread
// and one other: each small member is one piece of work, a large one two
// halves whose streams are joined. The members' data stays.
void deflateAnew(const std::vector<Member*>& members) {
  struct Piece {
    Member* member;
    std::string_view data;
    bool open;  // followed by another piece of the same member
    std::string packed;
  };
  std::vector<Piece> pieces;
  for (Member* m : members) {
    std::string_view data = m->data;
    if (data.size() >= kSplitBytes) {
      // The first piece is the smaller: it is inflated again to be left open.
      const std::size_t half = data.size() * 2 / 5;
      pieces.push_back({m, data.substr(0, half), true, {}});
      pieces.push_back({m, data.substr(half), false, {}});
    } else {
      pieces.push_back({m, data, false, {}});
    }
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&] {
    Compressor compressor;
    for (std::size_t k = next++; k < pieces.size(); k = next++) {
      try {
        Piece& p = pieces[k];
        p.packed = deflateWhole(compressor, p.data);
        if (p.open) leaveOpen(p.packed);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  if (pieces.size() > 1 && std::thread::hardware_concurrency() > 1) {
    std::thread other(work);
    work();
    other.join();
  } else {
    work();
  }
  if (failure) std::rethrow_exception(failure);
  for (Piece& p : pieces) {
    Member& m = *p.member;
    if (p.data.data() == m.data.data()) {
      m.packed = std::move(p.packed);
      m.crc = checksumOf(m.data);
    } else {
      m.packed += p.packed;
    }
  }
}

// Moves the bytes libzip will write for a member out of it: its packed bytes
// when it is deflated (as read, or anew), else its data.
std::unique_ptr<PackedSource> takeBytes(Member& m, zip_uint64_t size) {
  auto source = std::make_unique<PackedSource>();
  zip_error_init(&source->error);
  source->deflated = m.deflated;
  source->size = size;
  if (!m.deflated) {
    source->bytes = std::move(m.data);
  } else {
    source->bytes = std::move(m.packed);
    source->crc = m.crc;
  }
  source->packedSize = source->bytes.size();
  std::string().swap(m.data);
  std::string().swap(m.packed);
  return source;
}

}  // namespace

namespace {

// Blocks waiting to be deflated beyond which the writing thread deflates one
// itself: the other thread has fallen behind (or gets little time), and
// waiting blocks would hold the text that streaming spares.
constexpr std::size_t kMostWaiting = 2;

// The blocks kept for reuse: those in flight at most.
constexpr std::size_t kMostSpare = kMostWaiting + 2;

}  // namespace

struct Deflater::Scratch {
  Compressor compressor;
  std::string out;

  // Raw DEFLATE of data, compressed into the room kept and copied out at its
  // size.
  std::string deflate(std::string_view data) {
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) fail(messages::kOutOfMemory);
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
    if (out.size() < bound) out.resize(bound);
    std::size_t n = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                out.data(), out.size());
    if (n == 0) fail(messages::kCannotWrite);
    return out.substr(0, n);
  }
};

namespace {}  // namespace

Deflater::Deflater(std::size_t blockBytes)
    : blockBytes_(blockBytes), scratch_(std::make_unique<Scratch>()) {}

Deflater::~Deflater() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    queue_.clear();  // left to writePackage
  }
  ready_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Deflater::start(Member& member) {
  // One large enough to be deflated in pieces is left to writePackage, which
  // deflates its pieces on both cores.
  if (!member.deflated || !member.replaced || member.data.size() >= kSplitBytes) return;
  queue({&member, nullptr});
}

Deflater::Stream& Deflater::open(Member& member) {
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the constructor is private
  streams_.push_back(std::unique_ptr<Stream>(new Stream(*this, member)));
  return *streams_.back();
}

void Deflater::Stream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), owner_.blockBytes_ - block_.size());
    // Grown by doubling up to a block, not reserved whole: most parts are
    // far smaller than a block.
    if (block_.size() + n > block_.capacity()) {
      block_.reserve(
          std::min(owner_.blockBytes_, std::max(2 * block_.capacity(), block_.size() + n)));
    }
    block_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (block_.size() == owner_.blockBytes_) handOver(false);
  }
}

void Deflater::Stream::close() {
  if (closed_) return;
  closed_ = true;
  handOver(true);
}

void Deflater::Stream::handOver(bool last) {
  Piece& piece = pieces_.emplace_back();
  piece.size = block_.size();
  piece.open = !last;
  piece.data = std::move(block_);
  block_ = last ? std::string() : owner_.spareBlock();
  size_ += piece.size;
  owner_.queue({nullptr, &piece});
}

std::string Deflater::spareBlock() {
  std::lock_guard<std::mutex> hold(lock_);
  if (spare_.empty()) return {};
  std::string block = std::move(spare_.back());
  spare_.pop_back();
  return block;
}

void Deflater::queue(Job job) {
  std::optional<Job> mine;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(job);
    if (queue_.size() > kMostWaiting) {
      mine = queue_.back();
      queue_.pop_back();
    }
    wake = workerWaits_;
  }
  if (mine) {
    run(*mine, *scratch_);
    return;
  }
  // A wake-up costs a system call, made only when the worker sleeps.
  if (wake) ready_.notify_one();
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
}

void Deflater::run(Job job, Scratch& scratch) {
  try {
    if (job.member) {
      Member& m = *job.member;
      m.packed = scratch.deflate(m.data);
      m.crc = checksumOf(m.data);
      m.size = m.data.size();
      m.packedAnew = true;
      return;
    }
    Stream::Piece& piece = *job.piece;
    piece.packed = scratch.deflate(piece.data);
    if (piece.open) leaveOpen(piece.packed);
    piece.crc = checksumOf(piece.data);
    std::string block = std::move(piece.data);
    block.clear();
    std::lock_guard<std::mutex> hold(lock_);
    if (spare_.size() < kMostSpare && block.capacity() >= blockBytes_) {
      spare_.push_back(std::move(block));
    }
  } catch (...) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void Deflater::work() {
  Scratch scratch;
  while (true) {
    Job job{};
    {
      std::unique_lock<std::mutex> hold(lock_);
      workerWaits_ = true;
      ready_.wait(hold, [&] { return closed_ || !queue_.empty(); });
      workerWaits_ = false;
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    run(job, scratch);
  }
}

void Deflater::finish() {
  // A stream left open ends where its writing stopped.
  for (const std::unique_ptr<Stream>& stream : streams_) stream->close();
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  ready_.notify_all();
  // What the worker has not begun is deflated here rather than waited for:
  // on a busy machine the worker may get little time.
  while (true) {
    Job job{};
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty()) break;
      job = queue_.back();
      queue_.pop_back();
    }
    run(job, *scratch_);
  }
  if (worker_.joinable()) worker_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  // Each stream's pieces, joined: every one but the last ends on a byte
  // boundary without a final block, so their bytes follow one another.
  for (const std::unique_ptr<Stream>& stream : streams_) {
    Member& m = stream->member_;
    std::size_t packed = 0;
    for (const Stream::Piece& p : stream->pieces_) packed += p.packed.size();
    m.packed.clear();
    m.packed.reserve(packed);
    uLong crc = crc32(0, nullptr, 0);
    for (Stream::Piece& p : stream->pieces_) {
      m.packed += p.packed;
      std::string().swap(p.packed);
      crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.size));
    }
    std::deque<Stream::Piece>().swap(stream->pieces_);
    std::string().swap(m.data);
    m.crc = static_cast<std::uint32_t>(crc);
    m.size = stream->size_;
    m.replaced = true;
    m.packedAnew = true;
  }
  streams_.clear();
  spare_.clear();
  scratch_.reset();
}

std::string writePackage(Package&& package) {
  // What is copied as it was packed needs its unpacked data no longer (only
  // its size), which frees it before anything is compressed.
  std::vector<zip_uint64_t> sizes;
  sizes.reserve(package.members.size());
  for (Member& m : package.members) {
    sizes.push_back(m.packedAnew ? m.size : m.data.size());
    if (m.deflated && !m.replaced && !m.packed.empty()) std::string().swap(m.data);
  }
  std::vector<Member*> fresh;
  for (Member& m : package.members) {
    if (m.deflated && !m.packedAnew && (m.replaced || m.packed.empty())) fresh.push_back(&m);
  }
  deflateAnew(fresh);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* output = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!output) fail(messages::kOutOfMemory);
  zip_source_keep(output);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> release(output, zip_source_free);
  Archive archive(zip_open_from_source(output, ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(output);  // the archive did not take it over
    fail(messages::kCannotWrite);
  }

  const std::time_t now = std::time(nullptr);
  for (std::size_t k = 0; k < package.members.size(); ++k) {
    Member& m = package.members[k];
    std::unique_ptr<PackedSource> state = takeBytes(m, sizes[k]);
    zip_source_t* data = zip_source_function(archive.get(), packedSourceCallback, state.get());
    if (!data) fail(messages::kOutOfMemory);
    (void)state.release();  // the source frees it
    zip_int64_t index = zip_file_add(archive.get(), m.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      bool duplicate = zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_EXISTS;
      fail(duplicate ? messages::kDuplicateMember : messages::kCannotWrite);
    }
    auto i = static_cast<zip_uint64_t>(index);
    // A deflated source is written as it is by default; a stored one must be
    // kept from being compressed.
    if ((!m.deflated && zip_set_file_compression(archive.get(), i, ZIP_CM_STORE, 0) != 0) ||
        zip_file_set_mtime(archive.get(), i, m.replaced ? now : m.modified, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, m.system, m.externalAttributes) !=
            0) {
      fail(messages::kCannotWrite);
    }
    if (m.comment) {
      const std::string& comment = *m.comment;
      if (zip_file_set_comment(archive.get(), i, comment.data(),
                               static_cast<zip_uint16_t>(comment.size()), 0) != 0) {
        fail(messages::kCannotWrite);
      }
    }
    if (!m.replaced) {
      // libzip keeps the fields it manages itself (ZIP64 sizes, Unicode
      // names) to itself and refuses them here; the others are copied.
      for (const ExtraField& f : m.extraFields) {
        zip_file_extra_field_set(archive.get(), i, f.id, ZIP_EXTRA_FIELD_NEW,
                                 reinterpret_cast<const zip_uint8_t*>(f.data.data()),
                                 static_cast<zip_uint16_t>(f.data.size()), f.where);
      }
    }
  }
  if (package.comment) {
    const std::string& comment = *package.comment;
    if (zip_set_archive_comment(archive.get(), comment.data(),
                                static_cast<zip_uint16_t>(comment.size())) != 0) {
      fail(messages::kCannotWrite);
    }
  }
  if (zip_close(archive.get()) != 0) fail(messages::kCannotWrite);
  (void)archive.release();

  if (zip_source_open(output) != 0) fail(messages::kCannotWrite);
  zip_source_seek(output, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(output);
  zip_source_seek(output, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(std::max<zip_int64_t>(size, 0)), '\0');
  zip_int64_t read = zip_source_read(output, bytes.data(), bytes.size());
  zip_source_close(output);
  if (size < 0 || read != size) fail(messages::kCannotWrite);
  return bytes;
}

}  // namespace vesko::package
