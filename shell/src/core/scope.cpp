#include "scope.h"

#include <algorithm>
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

void FileSystemScope::allowIn(std::set<std::string, std::less<>>& paths, std::string_view path) {
  std::string normal;
  try {
    normal = normalisePath(path);
  } catch (const PathRefused&) {
    return;  // a path that could never be written joins nothing
  }
  std::unique_lock lock(mutex_);
  paths.insert(std::move(normal));
}

void FileSystemScope::allow(std::string_view path) { allowIn(files_, path); }

void FileSystemScope::allowFolder(std::string_view path) { allowIn(folders_, path); }

std::string FileSystemScope::check(std::string_view path) const {
  std::string normal = normalisePath(path);
  std::shared_lock lock(mutex_);
  // Every step of a path inside a folder is checked by the normalisation
  // (no ".."), so a prefix that ends at a step boundary is a true ancestor.
  bool inFolder = std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
    return normal.size() > folder.size() + 1 && normal.starts_with(folder) &&
           (folder == "/" || normal[folder.size()] == '/');
  });
  if (!inFolder && !files_.contains(normal)) {
    throw PathRefused("Writing to " + normal +
                      " is forbidden: it was not chosen in the save dialog.");
  }
  return normal;
}

}  // namespace vesko::shell

namespace vesko::shell {

std::string FileSystemScope::checkFolder(std::string_view path) const {
  std::string normal;
  // normalisePath refuses a trailing slash, which a folder may carry.
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  normal = normalisePath(path);
  std::shared_lock lock(mutex_);
  if (!folders_.contains(normal)) {
    throw PathRefused("Writing into " + normal +
                      " is forbidden: it was not chosen as the output folder.");
  }
  return normal;
}

}  // namespace vesko::shell
