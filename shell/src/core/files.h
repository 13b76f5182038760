// Internal header. Writing the page's bytes to files the scope admits.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesko::shell {

// A write that failed; what() is the text the page receives.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes every byte to the descriptor, continuing after partial writes and
// interrupted calls. Returns false with errno set when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Replaces the whole contents of the file at path (creating it if missing)
// without ever leaving it half-written: the bytes go to a new file in the same
// folder, which is flushed to the disk and then renamed over the target. On
// any failure the temporary file is removed and the target keeps its old
// contents. An existing file keeps its permission bits; a symbolic link is
// followed, so the file it names is replaced and the link stays. Safe to call
// from several threads, also for one path: the last rename wins, whole.
void replaceFile(const std::string& path, std::string_view bytes);

struct OpenOptions {
  bool write = false;
  bool append = false;
  bool create = false;
  bool createNew = false;
  bool truncate = false;
};

// Files opened for writing by handle, for callers that write a file in
// pieces. Such writes go to the file in place. The handles live until the
// program ends; at most kMaxOpen are open at once. Thread-safe.
class FileHandles {
 public:
  static constexpr std::size_t kMaxOpen = 64;

  FileHandles() = default;
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;
  FileHandles(FileHandles&&) = delete;
  FileHandles& operator=(FileHandles&&) = delete;
  ~FileHandles();

  // Opens an already checked path; returns its handle number.
  int open(const std::string& path, const OpenOptions& options);

  // Writes all bytes through a handle; returns the number written.
  std::size_t write(int handle, std::string_view bytes);

 private:
  std::mutex mutex_;
  std::map<int, int> descriptors_;  // handle → file descriptor
  int next_ = 1;
};

}  // namespace vesko::shell
