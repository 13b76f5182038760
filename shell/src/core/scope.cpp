#include "scope.h"

#include <mutex>

namespace vesko::shell {

std::string normalisePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw PathRefused("The path is not valid.");
  if (!path.starts_with('/')) throw PathRefused("The path must be absolute.");
  if (path.ends_with('/')) throw PathRefused("The path names a folder, not a file.");
  std::string normal;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view step = path.substr(start, end - start);
    if (step == "..") throw PathRefused("A path with a parent folder step (..) is not allowed.");
    if (!step.empty() && step != ".") {
      normal += '/';
      normal += step;
    }
    start = end + 1;
  }
  if (normal.empty()) throw PathRefused("The path names a folder, not a file.");
  return normal;
}

void FileSystemScope::allow(std::string_view path) {
  std::string normal;
  try {
    normal = normalisePath(path);
  } catch (const PathRefused&) {
    return;
  }
  std::unique_lock lock(mutex_);
  files_.insert(std::move(normal));
}

std::string FileSystemScope::check(std::string_view path) const {
  std::string normal = normalisePath(path);
  std::shared_lock lock(mutex_);
  if (!files_.contains(normal)) {
    throw PathRefused("Writing to " + normal +
                      " is forbidden: it was not chosen in the save dialog.");
  }
  return normal;
}

}  // namespace vesko::shell
