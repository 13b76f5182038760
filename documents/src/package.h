// Internal header: ZIP packages (.docx, .pptx, .xlsx) read whole into memory
// and written anew, with libzip; each member keeps the compression it came
// with, and one the conversion left alone keeps its packed bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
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
  // Set by a Deflater: packed and crc hold the present data, deflated.
  bool packedAnew = false;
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
class Deflater {
 public:
  Deflater() = default;
  // Waits for the member in hand; the others stay for writePackage.
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  Deflater(Deflater&&) = delete;
  Deflater& operator=(Deflater&&) = delete;

  // Queues the member if it is replaced, written deflated and smaller than
  // the members writePackage deflates in pieces on two threads (any other is
  // left to writePackage).
  void start(Member& member);
  // Deflates on this thread the members the other has not begun, and waits
  // for the one it is on; start may not follow. Throws ConversionError when
  // a member could not be deflated.
  void finish();

 private:
  void work();

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Member*> queue_;
  bool closed_ = false;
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
