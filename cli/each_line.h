// Internal header: `vesko text --each-line`, which reads, converts and writes
// its input a block of records at a time, on several threads, so that an
// input of any size takes a bounded amount of memory.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace vesko::cli {

// Blocks of about this many bytes are converted at a time; a record longer
// than this is read whole into a larger block. A block, and every copy of it
// in its conversion, stays below the size that the program places on large
// pages of its own (see main.cpp): blocks come and go many times over, and
// large pages would keep many times the memory they hold.
inline constexpr std::size_t kBlockBytes = std::size_t(128) << 10;

struct EachLineSettings {
  std::string fontId;
  char separator = '\n';
  bool ifZawgyi = false;  // convert only the records more likely Zawgyi than Unicode
  bool fixOrder = false;  // repair the order of the vowel signs of converted records
  unsigned jobs = 1;      // threads that convert blocks
  std::size_t blockBytes = kBlockBytes;
  // Instead of each record converted, a line with its Zawgyi probability
  // (four decimals) or "-" when it has no Myanmar letters; nothing for the
  // empty record after a last separator.
  bool detect = false;
};

// Told how many bytes of the input have been read (and checked or
// converted) so far.
using ProgressFn = std::function<void(std::size_t bytesDone)>;

// Reads the input a block of records at a time, as convertEachLine does, and
// checks that it is valid UTF-8. False, with the reason on err, when it is not
// or cannot be read; name is the input's name in the message.
bool checkUtf8(std::istream& in, const std::string& name, char separator, std::size_t blockBytes,
               std::ostream& err, const ProgressFn& progress = nullptr);

// Converts each record of the input on its own, as settings say, and writes
// the records to out in the order they were read: the same bytes whatever the
// number of jobs or the size of the blocks. The first record that is not valid UTF-8, that
// cannot be converted, or that cannot be read stops the run: every record
// before it has been written, nothing of it or after it is, and the reason is
// on err; then false.
bool convertEachLine(std::istream& in, const std::string& name, const EachLineSettings& settings,
                     std::ostream& out, std::ostream& err, const ProgressFn& progress = nullptr);

}  // namespace vesko::cli
