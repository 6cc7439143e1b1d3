#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The pure pieces of change detection: what git prints, which paths count, and which stacks a
// path belongs to.
namespace stratoweft::changes {

// Files a run itself writes into a stack: generated Terraform files, plan files, logs and
// Terraform's working directory. Counting them would mark every stack changed after a run.
bool Generated(std::string_view path);

// Whether `path` matches `pattern`, both relative and separated by '/'. "*", "?" and "[...]"
// match within one path element, "**" as a whole element matches any number of elements.
bool GlobMatch(std::string_view pattern, std::string_view path);

// The entries of a NUL-separated list ("-z" output), empty ones dropped.
std::vector<std::string> SplitNul(std::string_view text);

// One path of "git diff --name-status -z": its status letter and path.
struct FileChange {
  char Status = 'M';
  std::string Path;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};
std::vector<FileChange> ParseNameStatus(std::string_view text);

// A path git gives relative to the top of the work tree, made relative to the directory at
// `prefix` below the top ("sub/dir/" as "git rev-parse --show-prefix" prints it, "" at the top),
// and cleaned: "../" leads out of the prefix where the path lies elsewhere.
std::string FromTop(std::string_view path, std::string_view prefix);

// Whether `path` (relative and cleaned) can be given to git as a pathspec that means that path
// and what lies below it, whatever the user's pathspec settings: inside the working directory,
// not the directory itself, and without the characters that globs or pathspec magic read.
bool PlainPathspec(std::string_view path);

// Directories, each with the ids given for it, looked up by the longest one that holds a path.
// Paths are relative and cleaned; "." holds every relative path.
class DirectoryIndex {
 public:
  void Add(std::string_view dir, std::size_t id);
  // The ids of the deepest added directory that holds `path` (the path itself included), or
  // none.
  const std::vector<std::size_t>* Deepest(std::string_view path) const;
  // The ids of every added directory that holds `path`, deepest first.
  std::vector<std::size_t> All(std::string_view path) const;
  bool empty() const { return dirs_.empty(); }

 private:
  // Sorted, so a lookup is a binary search whatever the number of stacks.
  std::map<std::string, std::vector<std::size_t>, std::less<>> dirs_;
};

}  // namespace stratoweft::changes
