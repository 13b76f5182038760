// Internal header: not part of the engine's public interface.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace vesko::detail {

// A growable text of UTF-16 units for the passes of a conversion. Unlike a
// std::u16string it never clears memory that is about to be overwritten, and
// it keeps its memory when it is emptied, so passes over long texts reuse the
// same two buffers.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(std::u16string_view text) { assign(text); }
  ~TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& other) noexcept { swap(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    TextBuffer gone(std::move(*this));
    swap(other);
    return *this;
  }

  char16_t* data() { return data_.get(); }
  const char16_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  char16_t back() const { return data_[size_ - 1]; }
  std::u16string_view view() const { return {data_.get(), size_}; }
  operator std::u16string_view() const { return view(); }  // NOLINT: reads like a string

  void clear() { size_ = 0; }
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    capacity = std::max(capacity, capacity_ + capacity_ / 2);
    if (capacity > std::size_t(-1) / sizeof(char16_t) - 2 * kLargePage) throw std::bad_alloc();
    if (mapped(capacity)) capacity = (capacity + kLargePage - 1) / kLargePage * kLargePage;
    if (mapped(capacity_)) {
      // The pages stay where they are, or move whole to a place on a large
      // page's boundary: no unit is copied, no large page split.
      void* p = mremap(data_.get(), bytes(capacity_), bytes(capacity), 0);
      if (p == MAP_FAILED) {
        void* to = mapAligned(bytes(capacity));
        p = mremap(data_.get(), bytes(capacity_), bytes(capacity), MREMAP_MAYMOVE | MREMAP_FIXED,
                   to);
        if (p == MAP_FAILED) {
          munmap(to, bytes(capacity));
          throw std::bad_alloc();
        }
      }
      adviseLargePages(p, bytes(capacity));
      (void)data_.release();  // now at p, or where it was
      data_ = Memory(static_cast<char16_t*>(p), Release{capacity});
    } else {
      Memory grown = allocate(capacity);
      if (size_) std::memcpy(grown.get(), data_.get(), size_ * sizeof(char16_t));
      data_ = std::move(grown);
    }
    capacity_ = capacity;
  }
  // Sets the size; units past the old size are left as they are, to be
  // written by the caller.
  void resizeForOverwrite(std::size_t size) {
    reserve(size);
    size_ = size;
  }
  void assign(std::u16string_view text) {
    clear();
    append(text);
  }
  void append(std::u16string_view text) {
    reserve(size_ + text.size());
    if (!text.empty())
      std::memcpy(data_.get() + size_, text.data(), text.size() * sizeof(char16_t));
    size_ += text.size();
  }
  void push_back(char16_t unit) {
    if (size_ == capacity_) reserve(size_ + 1);
    data_[size_++] = unit;
  }
  TextBuffer& operator+=(std::u16string_view text) {
    append(text);
    return *this;
  }
  TextBuffer& operator+=(char16_t unit) {
    push_back(unit);
    return *this;
  }
  void swap(TextBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Long texts get memory mapped for them alone. The system may back it with
  // large pages (one page fault per 2 MiB instead of one per 4 KiB); it grows
  // without a copy; the part not yet written takes no memory; and it goes
  // back to the system once freed. A long conversion holds little more than
  // the units its two buffers hold.
  // Mapped memory comes in whole large pages, each on a large page's
  // boundary: the system puts none where a mapping covers only part of one,
  // and every 4 KiB page instead is a fault of its own.
  static constexpr std::size_t kMappedBytes = std::size_t(1) << 20;
  static constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;
  static constexpr std::size_t kLargePage = kLargePageBytes / sizeof(char16_t);  // in units

  static bool mapped(std::size_t units) { return bytes(units) >= kMappedBytes; }
  static std::size_t bytes(std::size_t units) { return units * sizeof(char16_t); }

  static void adviseLargePages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
  }

  // Maps size bytes (a whole number of large pages) on a large page's
  // boundary, by mapping a large page more and giving back what lies outside.
  static void* mapAligned(std::size_t size) {
    void* p = mmap(nullptr, size + kLargePageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* start = static_cast<char*>(p);
    const std::size_t before =
        (kLargePageBytes - reinterpret_cast<std::uintptr_t>(p) % kLargePageBytes) % kLargePageBytes;
    char* aligned = start + before;
    if (before > 0) munmap(start, before);
    if (const std::size_t after = kLargePageBytes - before; after > 0)
      munmap(aligned + size, after);
    return aligned;
  }

  // Frees memory as it was given: mapped, or from the C allocator.
  struct Release {
    std::size_t units;  // value-initialized, to 0, for an empty buffer
    void operator()(char16_t* p) const {
      if (mapped(units)) {
        munmap(p, bytes(units));
      } else {
        std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
      }
    }
  };
  using Memory = std::unique_ptr<char16_t[], Release>;

  static Memory allocate(std::size_t units) {
    void* p = nullptr;
    if (mapped(units)) {
      p = mapAligned(bytes(units));
      adviseLargePages(p, bytes(units));
    } else {
      p = std::malloc(bytes(units));  // NOLINT(cppcoreguidelines-no-malloc)
      if (!p) throw std::bad_alloc();
    }
    return Memory(static_cast<char16_t*>(p), Release{units});
  }

  Memory data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The buffers a thread keeps between conversions are not kept at the size of
// a very long text.
inline void releaseIfLong(TextBuffer& buffer) {
  constexpr std::size_t kKeep = std::size_t(16) << 20;
  if (buffer.capacity() > kKeep) buffer = TextBuffer();
}

// Runs a converter that works on a text where it stands over a copy of text,
// in a buffer the thread keeps, and returns the result.
template <typename Convert>
std::u16string convertCopy(std::u16string_view text, Convert&& convert) {
  thread_local TextBuffer buffer;
  buffer.assign(text);
  convert(buffer);
  std::u16string result(buffer.view());
  releaseIfLong(buffer);
  return result;
}

}  // namespace vesko::detail
