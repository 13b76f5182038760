#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vesko::shell {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
  return "Could not " + what + " " + path + ": " + std::strerror(error) + ".";
}

// Closes a descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; false with errno set when closing reports an error.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// The file a write replaces: the path itself, or the file a symbolic link at
// the path names.
std::string resolveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// A new file beside the target, created with the default permissions (the
// process umask applies) and a name no other write uses.
TemporaryFile createBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  std::size_t slash = target.rfind('/');
  std::string folder = target.substr(0, slash + 1);
  std::string name = target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = folder;
    temporary += '.';
    temporary += name;
    temporary += ".vesko-";
    temporary += std::to_string(::getpid());
    temporary += '-';
    temporary += std::to_string(counter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {fd, std::move(temporary)};
    if (errno != EEXIST) throw FileError(failure("create a file beside", target, errno));
  }
  throw FileError(failure("create a file beside", target, EEXIST));
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void replaceFile(const std::string& path, std::string_view bytes) {
  std::string target = resolveTarget(path);
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode))
    throw FileError("Could not write " + path + ": it is not a file.");

  TemporaryFile temporary = createBeside(target);
  if (exists && ::fchmod(temporary.fd(), old.st_mode & 07777) != 0) {
    throw FileError(failure("write", path, errno));
  }
  if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0 || !temporary.close()) {
    throw FileError(failure("write", path, errno));
  }
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    throw FileError(failure("write", path, errno));
  }
  temporary.release();
  // The rename is durable once the folder is flushed too; the file is already
  // in place, so a failure here is not reported.
  std::string folder = target.substr(0, target.rfind('/') + 1);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

FileHandles::~FileHandles() {
  for (const auto& [handle, fd] : descriptors_) ::close(fd);
}

int FileHandles::open(const std::string& path, const OpenOptions& options) {
  if (!options.write && !options.append) throw FileError("Files can be opened for writing only.");
  int flags = O_WRONLY | O_CLOEXEC;
  if (options.append) flags |= O_APPEND;
  if (options.create) flags |= O_CREAT;
  if (options.createNew) flags |= O_CREAT | O_EXCL;
  if (options.truncate) flags |= O_TRUNC;
  std::lock_guard lock(mutex_);
  if (descriptors_.size() >= kMaxOpen) throw FileError("Too many files are open.");
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) throw FileError(failure("open", path, errno));
  int handle = next_++;
  descriptors_.emplace(handle, fd);
  return handle;
}

std::size_t FileHandles::write(int handle, std::string_view bytes) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = descriptors_.find(handle);
    if (it == descriptors_.end()) throw FileError("No file is open under that handle.");
    fd = it->second;
  }
  // Handles are never closed while the program runs, so fd stays valid.
  if (!writeAll(fd, bytes))
    throw FileError(std::string("Could not write: ") + std::strerror(errno) + ".");
  return bytes.size();
}

}  // namespace vesko::shell
