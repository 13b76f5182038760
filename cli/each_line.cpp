#include "each_line.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

namespace vesko::cli {

namespace {

// Whole records of an input, and once converted, what they became.
struct Block {
  std::string bytes;
  // Whether it ends the input: it then also holds the record after the last
  // separator, even an empty one; every other block ends with a separator.
  bool last = false;
  std::size_t offset = 0;  // of its first byte in the input
  std::size_t end = 0;     // of the byte after its last

  std::string converted;  // the records converted before any failure
  // The input offset of the first byte that is not UTF-8.
  std::optional<std::size_t> badByte;
  std::optional<std::string> failure;  // why a record could not be converted
};

// Cuts an input into blocks of whole records. A block is read to about
// blockBytes, then cut after its last separator; one that holds none grows
// until it does, so that a record is never split.
class BlockReader {
 public:
  BlockReader(std::istream& in, char separator, std::size_t blockBytes)
      : in_(in), separator_(separator), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {}

  // The next block, or nothing after the last one or when the input cannot
  // be read (then failed()).
  std::optional<Block> next() {
    if (done_) return std::nullopt;
    Block block;
    block.offset = offset_;
    std::string& bytes = block.bytes;
    bytes = std::move(rest_);
    rest_.clear();
    std::size_t searched = 0;  // bytes[0, searched) hold no separator
    const char* cut = nullptr;
    while (!ended_) {
      // Up to a block's size, or as much again for a record longer than that.
      read(bytes, bytes.size() < blockBytes_ ? blockBytes_ - bytes.size() : bytes.size());
      if (failed_) return std::nullopt;
      if (ended_) break;
      cut = static_cast<const char*>(
          memrchr(bytes.data() + searched, separator_, bytes.size() - searched));
      if (cut) break;
      searched = bytes.size();
    }
    if (ended_) {
      block.last = true;
      done_ = true;
    } else {
      const auto end = std::size_t(cut - bytes.data()) + 1;
      rest_.assign(bytes, end);
      bytes.resize(end);
    }
    offset_ += bytes.size();
    block.end = offset_;
    return block;
  }

  bool failed() const { return failed_; }

 private:
  void read(std::string& bytes, std::size_t count) {
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    in_.read(bytes.data() + had, std::streamsize(count));
    bytes.resize(had + std::size_t(in_.gcount()));
    // A read that stops short has met the end of the input, or an error.
    if (std::size_t(in_.gcount()) < count) {
      ended_ = true;
      failed_ = in_.bad();
    }
  }

  std::istream& in_;
  char separator_;
  std::size_t blockBytes_;
  std::string rest_;  // read, after the last block's last separator
  std::size_t offset_ = 0;
  bool ended_ = false, done_ = false, failed_ = false;
};

// Converts one record of valid UTF-8, and with fixOrder repairs the order of
// its vowel signs; with ifZawgyi only a record more likely Zawgyi than
// Unicode, copying the others as they are. Appends it to out.
void convertRecord(std::string_view record, const EachLineSettings& settings, std::string& out) {
  if (settings.ifZawgyi && zawgyiProbability(record).value_or(0) <= 0.5) {
    out += record;
  } else if (settings.fixOrder) {
    out += encodeUtf8(fixVowelOrder(convertText(*decodeUtf8(record), settings.fontId)));
  } else {
    out += convertText(record, settings.fontId);
  }
}

// Appends the detector's verdict on one record of valid UTF-8 to out, as a
// line of its own.
void detectRecord(std::string_view record, std::string& out) {
  if (const auto p = zawgyiProbability(record)) {
    char number[16];
    std::snprintf(number, sizeof number, "%.4f\n", *p);
    out += number;
  } else {
    out += "-\n";
  }
}

// Converts the records of valid UTF-8 bytes, appending them to out. They end
// at the separator; unless last, the bytes end with one, and nothing follows
// it. When a record cannot be converted, out holds those before it and the
// reason is on failure.
void convertRecords(std::string_view bytes, bool last, const EachLineSettings& settings,
                    std::string& out, std::optional<std::string>& failure) {
  if (!last) bytes.remove_suffix(1);
  try {
    while (true) {
      const std::size_t end = bytes.find(settings.separator);
      const std::string_view record = bytes.substr(0, end);
      if (!settings.detect) {
        convertRecord(record, settings, out);
      } else if (end != std::string_view::npos || !last || !record.empty()) {
        detectRecord(record, out);
      }
      if (end == std::string_view::npos) break;
      if (!settings.detect) out += settings.separator;
      bytes.remove_prefix(end + 1);
    }
  } catch (const std::exception& e) {
    // What was converted is the records before this one, each with its
    // separator.
    failure = e.what();
    return;
  }
  if (!last && !settings.detect) out += settings.separator;
}

void convertBlock(Block& block, const EachLineSettings& settings) {
  try {
    std::size_t bad = 0;
    if (!isPlainUtf8(block.bytes) && !decodeUtf8(block.bytes, &bad)) {
      // The records before the one that holds the bad byte still count.
      block.badByte = block.offset + bad;
      const std::size_t end = block.bytes.rfind(settings.separator, bad);
      if (end != std::string::npos) {
        convertRecords(std::string_view(block.bytes).substr(0, end + 1), false, settings,
                       block.converted, block.failure);
      }
    } else {
      convertRecords(block.bytes, block.last, settings, block.converted, block.failure);
    }
  } catch (const std::exception& e) {
    block.failure = e.what();
  }
  block.bytes = std::string();
}

// Converts blocks on worker threads and gives them back in the order they
// were handed in.
class BlockPool {
 public:
  // Starts as many workers as the system lets it, up to `workers`.
  BlockPool(unsigned workers, const EachLineSettings& settings) : settings_(settings) {
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~BlockPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    waiting_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  BlockPool(BlockPool&&) = delete;
  BlockPool& operator=(BlockPool&&) = delete;

  unsigned workers() const { return unsigned(threads_.size()); }
  std::size_t size() const { return slots_.size(); }

  void add(Block block) {
    {
      std::lock_guard lock(mutex_);
      slots_.push_back(std::make_unique<Slot>(Slot{std::move(block), false}));
    }
    waiting_.notify_one();
  }

  // The oldest block, once it is converted.
  Block takeOldest() {
    std::unique_lock lock(mutex_);
    converted_.wait(lock, [&] { return slots_.front()->done; });
    Block block = std::move(slots_.front()->block);
    slots_.pop_front();
    --firstWaiting_;  // the block taken had been started
    return block;
  }

 private:
  struct Slot {
    Block block;
    bool done;
  };

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      waiting_.wait(lock, [&] { return stopping_ || firstWaiting_ < slots_.size(); });
      if (stopping_) return;
      Slot& slot = *slots_[firstWaiting_++];
      lock.unlock();
      convertBlock(slot.block, settings_);
      lock.lock();
      slot.done = true;
      converted_.notify_all();
    }
  }

  const EachLineSettings& settings_;
  std::mutex mutex_;
  std::condition_variable waiting_, converted_;
  // Slots own their blocks at stable addresses while workers convert them.
  std::deque<std::unique_ptr<Slot>> slots_;
  std::size_t firstWaiting_ = 0;  // slots before it have been started
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

void notInUtf8(std::ostream& err, const std::string& name, std::size_t offset) {
  err << "vesko: " << name << ": not valid UTF-8 at byte offset " << offset << "\n";
}

// Says so on err when the input could not be read to its end.
bool readFailed(const BlockReader& reader, std::ostream& err, const std::string& name) {
  if (reader.failed()) err << "vesko: cannot read " << name << "\n";
  return reader.failed();
}

// Runs a pass over an input; false, with the reason on err, when a record is
// too long to be held in memory.
template <typename Pass>
bool withinMemory(std::ostream& err, const std::string& name, Pass&& pass) {
  try {
    return pass();
  } catch (const std::bad_alloc&) {
    err << "vesko: " << name << ": not enough memory to read it\n";
    return false;
  }
}

}  // namespace

bool checkUtf8(std::istream& in, const std::string& name, char separator, std::size_t blockBytes,
               std::ostream& err, const ProgressFn& progress) {
  return withinMemory(err, name, [&] {
    // Blocks end at a separator, an ASCII byte that never stands inside a
    // sequence, so that the input is read in the blocks its conversion reads.
    BlockReader reader(in, separator, blockBytes);
    while (auto block = reader.next()) {
      std::size_t bad = 0;
      if (!isPlainUtf8(block->bytes) && !decodeUtf8(block->bytes, &bad)) {
        notInUtf8(err, name, block->offset + bad);
        return false;
      }
      if (progress) progress(block->end);
    }
    return !readFailed(reader, err, name);
  });
}

bool convertEachLine(std::istream& in, const std::string& name, const EachLineSettings& settings,
                     std::ostream& out, std::ostream& err, const ProgressFn& progress) {
  return withinMemory(err, name, [&] {
    BlockReader reader(in, settings.separator, settings.blockBytes);
    // Writes a converted block; false, with the reason on err, when it ends
    // the run.
    auto write = [&](const Block& block) {
      out.write(block.converted.data(), std::streamsize(block.converted.size()));
      // A record that failed stands before the bad byte's record.
      if (block.failure) {
        err << "vesko: conversion failed: " << *block.failure << "\n";
        return false;
      }
      if (block.badByte) {
        notInUtf8(err, name, *block.badByte);
        return false;
      }
      if (progress) progress(block.end);
      return true;
    };
    // Converts the blocks one after the other, on this thread.
    auto convertHere = [&](std::optional<Block> block) {
      for (; block; block = reader.next()) {
        convertBlock(*block, settings);
        if (!write(*block)) return false;
      }
      return true;
    };
    auto first = reader.next();
    // No thread is started for a single block.
    if (first && settings.jobs > 1 && !first->last) {
      BlockPool pool(settings.jobs, settings);
      if (pool.workers() == 0)
        return convertHere(std::move(first)) && !readFailed(reader, err, name);
      // Each worker has a block at work and one waiting: memory stays
      // bounded and no worker waits for the reader.
      const std::size_t inFlight = std::size_t(pool.workers()) * 2;
      pool.add(std::move(*first));
      bool ended = false;
      while (pool.size() > 0) {
        while (!ended && pool.size() < inFlight) {
          auto block = reader.next();
          if (block) {
            pool.add(std::move(*block));
          } else {
            ended = true;
          }
        }
        if (!write(pool.takeOldest())) return false;
      }
    } else if (!convertHere(std::move(first))) {
      return false;
    }
    return !readFailed(reader, err, name);
  });
}

}  // namespace vesko::cli
