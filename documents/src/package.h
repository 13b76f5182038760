// Internal header: ZIP packages (.docx, .pptx, .xlsx) read whole into memory
// and written anew, with libzip; each member keeps the compression it came
// with, and one the conversion left alone keeps its packed bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesko::package {

struct ExtraField {
  std::uint16_t id;
  std::string data;
  std::uint32_t where;  // ZIP_FL_CENTRAL or ZIP_FL_LOCAL
};

// One member of the archive, its contents unpacked.
struct Member {
  std::string name;
  std::string data;
  // Written compressed with DEFLATE (as it was read, or as a new member is),
  // else stored.
  bool deflated = true;
  // A deflated member's bytes as packed in the archive read, and the CRC-32
  // recorded for it there: written again as they are unless the member is
  // replaced. Empty for stored and for new members.
  std::string packed;
  std::uint32_t crc = 0;
  bool isDirectory = false;
  std::time_t modified = 0;
  std::optional<std::string> comment;
  std::uint8_t system = 0;  // the host system of the external attributes
  std::uint32_t externalAttributes = 0;
  std::vector<ExtraField> extraFields;
  // Set by the converters; a replaced member is written with the time of the
  // conversion and without the extra fields of the original.
  bool replaced = false;
  // Set by a Deflater: packed and crc hold the present data, deflated, and
  // size its length unpacked (data is empty when it was written through a
  // Deflater::Stream).
  bool packedAnew = false;
  std::uint64_t size = 0;
};

// Plain data, with an index by name that find keeps to itself.
// NOLINTBEGIN(cppcoreguidelines-non-private-member-variables-in-classes)
struct Package {
  std::vector<Member> members;  // in the order of the central directory
  std::optional<std::string> comment;
  // NOLINTEND(cppcoreguidelines-non-private-member-variables-in-classes)

  // The first file member with exactly this name (letter case included), or
  // nullptr. Members may be appended between calls; none may be renamed.
  Member* find(std::string_view name);

 private:
  std::unordered_map<std::string, std::size_t> byName_;
  std::size_t named_ = 0;  // how many members byName_ has seen
};

// Reads a ZIP archive whose members are stored or compressed with DEFLATE,
// checking the CRC-32 of each. Throws ConversionError when the bytes are not a
// readable archive, a member is damaged, encrypted or uses another method, or
// the members together unpack to more than maxUnpackedBytes.
Package readPackage(std::string_view bytes, std::uint64_t maxUnpackedBytes);

// Deflates replaced members on another thread while the caller goes on with
// the next part; writePackage then copies their packed bytes. A member handed
// over must not be touched until finish has returned.
//
// A part may also be written straight into the compressor through a Stream:
// its text is cut into blocks, each deflated as it fills (on the other thread,
// or on the writing one when blocks wait), as one piece of a single DEFLATE
// stream, so the whole text is never held at once.
class Deflater {
 public:
  // The text a Stream gathers before handing it over to be deflated.
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

  explicit Deflater(std::size_t blockBytes = kBlockBytes);
  // Waits for the work in hand; members not yet packed stay for writePackage.
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  Deflater(Deflater&&) = delete;
  Deflater& operator=(Deflater&&) = delete;

  // Queues the member if it is replaced, written deflated and smaller than
  // the members writePackage deflates in pieces on two threads (any other is
  // left to writePackage).
  void start(Member& member);

  // The new data of one deflated member, written in order and closed once;
  // the member is replaced, and packed by the time finish returns.
  class Stream {
   public:
    void write(std::string_view bytes);
    void close();

   private:
    friend class Deflater;
    struct Piece {
      std::string data;  // the text, until it is deflated
      std::string packed;
      std::uint64_t size = 0;
      std::uint32_t crc = 0;
      bool open = false;  // another piece follows
    };
    Stream(Deflater& owner, Member& member) : owner_(owner), member_(member) {}
    void handOver(bool last);

    Deflater& owner_;
    Member& member_;
    std::string block_;
    std::uint64_t size_ = 0;
    bool closed_ = false;
    std::deque<Piece> pieces_;  // in order; each deflated on its own
  };
  // Opens a stream for a member that is written deflated. It stays valid until
  // the Deflater goes.
  Stream& open(Member& member);

  // Deflates on this thread the work the other has not begun, waits for the
  // piece it is on, and joins each stream's pieces into its member; neither
  // start nor open may follow. Throws ConversionError when a member could not
  // be deflated.
  void finish();

 private:
  struct Job {
    Member* member;        // a whole member, or
    Stream::Piece* piece;  // one piece of a stream
  };
  // A compressor and room for its output, kept by each thread.
  struct Scratch;
  void queue(Job job);
  void work();
  void run(Job job, Scratch& scratch);
  std::string spareBlock();

  std::size_t blockBytes_;
  std::unique_ptr<Scratch> scratch_;  // the calling thread's
  // Blocks already deflated, kept for the next ones: a fresh block's pages
  // cost the system more to clear than the block takes to fill.
  std::vector<std::string> spare_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::vector<std::unique_ptr<Stream>> streams_;
  bool closed_ = false;
  bool workerWaits_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

// Writes the package with every member in its order, each stored or deflated
// as Member::deflated says. A member that was not replaced is copied as it
// was read, its packed bytes and CRC-32 unchanged; a replaced or new deflated
// member is compressed anew. The members' data is released as the archive
// takes it in, before the archive is copied out. Throws ConversionError when
// it cannot be written.
std::string writePackage(Package&& package);

}  // namespace vesko::package
