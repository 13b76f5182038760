// Internal header. The file-system scope: the files the page may write, which
// are exactly those the user chose in the save dialog during this run and the
// files inside the output folders chosen in the folder dialog (at any depth).
//
// Safe for concurrent use: the save dialog adds to it on one worker thread
// while writes check it on others. A path added before a check begins is
// always seen by that check.
#pragma once

#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesko::shell {

// A path refused by the scope rules; what() is the text the page receives.
class PathRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The absolute path with empty and "." steps removed. Throws PathRefused for
// a path that is not absolute, holds a NUL or a ".." step, or ends in "/".
std::string normalisePath(std::string_view path);

class FileSystemScope {
 public:
  // Adds one file; a path that cannot be normalised is not added.
  void allow(std::string_view path);

  // Adds a folder: every file inside it, or inside its subfolders, may be
  // written; the folder itself and what lies beside it may not.
  void allowFolder(std::string_view path);

  // The normalised path when it lies in the scope; throws PathRefused
  // otherwise.
  std::string check(std::string_view path) const;

  // The normalised folder when it is one of the chosen output folders; throws
  // PathRefused otherwise.
  std::string checkFolder(std::string_view path) const;

 private:
  // Adds the normal form of path to paths; a path that has none is left out.
  void allowIn(std::set<std::string, std::less<>>& paths, std::string_view path);
  mutable std::shared_mutex mutex_;
  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> folders_;
};

}  // namespace vesko::shell
