/*
 * Implements the path rules of change detection: which files a run writes itself, '/'-separated
 * globs matched one element at a time with fnmatch, the parsing of git's NUL-separated output,
 * turning top-relative paths into prefix-relative ones, and a directory index searched by walking
 * up through parent directories. Paths are passed through model::CleanPath before any matching or
 * lookup. The index stores "." as the empty key, so the top directory is the last stop of every
 * upward walk. The unnamed helpers BaseName, Elements and Parent do the string splitting the
 * public functions share.
 */
#include "changes/paths.h"

#include <fnmatch.h>

#include <array>

#include "model/paths.h"

namespace stratoweft::changes {
namespace {

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Splits on '/', dropping empty elements, so "a//b/" gives {"a", "b"}; the loop runs while start
// <= size so that the text after the last slash is taken: "a/b" yields "a" (start 0, end 1), then
// "b" (start 2, end 3), and stops at start 4.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool MatchElements(const std::vector<std::string_view>& pattern, std::size_t p,
                   const std::vector<std::string_view>& path, std::size_t q) {
  for (; p < pattern.size(); ++p, ++q) {
    if (pattern[p] == "**") {
      // Any number of elements, tried shortest first.
      for (std::size_t skip = q; skip <= path.size(); ++skip) {
        if (MatchElements(pattern, p + 1, path, skip)) return true;
      }
      return false;
    }
    if (q >= path.size()) return false;
    // fnmatch needs NUL-terminated strings, so both views are copied; an element never holds '/',
    // so "*" cannot cross directories.
    const std::string element_pattern(pattern[p]);
    const std::string element(path[q]);
    if (fnmatch(element_pattern.c_str(), element.c_str(), 0) != 0) return false;
  }
  return q == path.size();
}

// The directory that holds `path`: "" for a top-level name.
std::string_view Parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

bool Generated(std::string_view path) {
  static constexpr std::array<std::string_view, 3> kFiles = {
      "stratoweft.tf", "stratoweft.auto.tfvars", "stratoweft.outputs.auto.tfvars.json"};
  const std::string_view name = BaseName(path);
  for (std::string_view file : kFiles) {
    if (name == file) return true;
  }
  if (name.ends_with(".tfplan")) return true;
  if (name.starts_with("stratoweft--") && name.ends_with(".txt")) return true;
  // Any element counts, so every file anywhere below a ".terraform" directory is generated too.
  for (std::string_view element : Elements(path)) {
    if (element == ".terraform") return true;
  }
  return false;
}

bool GlobMatch(std::string_view pattern, std::string_view path) {
  // Both sides are cleaned first, so "./a/b" and "a/b" compare alike.
  const std::string clean_pattern = model::CleanPath(pattern);
  const std::string clean_path = model::CleanPath(path);
  return MatchElements(Elements(clean_pattern), 0, Elements(clean_path), 0);
}

std::vector<std::string> SplitNul(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Stopping at size means a trailing NUL adds no entry, and consecutive NULs add none either.
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<FileChange> ParseNameStatus(std::string_view text) {
  const std::vector<std::string> fields = SplitNul(text);
  std::vector<FileChange> out;
  // Fields are taken in status-then-path pairs, and a lone last field is dropped. Only the first
  // character of the status is kept.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    out.push_back({fields[i].empty() ? 'M' : fields[i][0], fields[i + 1]});
  }
  return out;
}

// For path "a/x.tf" and prefix "a/b/": "a/b" does not hold the path, so up becomes "../" and dir
// "a"; "a" does, so the result is "../x.tf".
std::string FromTop(std::string_view path, std::string_view prefix) {
  std::string_view dir = prefix;
  while (dir.ends_with('/')) dir.remove_suffix(1);
  if (dir.empty()) return model::CleanPath(path);
  std::string up;
  std::string_view rest = path;
  // Climb from the prefix until it holds the path.
  while (!dir.empty()) {
    // The '/' check keeps prefix "a" from matching "ab/x". When the path equals the directory, the
    // remainder is empty before cleaning.
    if (rest.starts_with(dir) && (rest.size() == dir.size() || rest[dir.size()] == '/')) {
      return model::CleanPath(
          up + std::string(rest.substr(dir.size() == rest.size() ? dir.size() : dir.size() + 1)));
    }
    up += "../";
    dir = Parent(dir);
  }
  // No ancestor matched, so the path is reached from the top: path "c/d" under prefix "a/b/" gives
  // "../../c/d".
  return model::CleanPath(up + std::string(path));
}

bool PlainPathspec(std::string_view path) {
  // Paths leading out of the working directory, absolute paths and ':' (pathspec magic) are
  // rejected.
  if (path.empty() || path == "." || path == ".." || path.starts_with("../") ||
      path.starts_with('/') || path.starts_with(':')) {
    return false;
  }
  // Glob characters and the backslash would be read by git as patterns or escapes.
  return path.find_first_of("*?[\\") == std::string_view::npos;
}

void DirectoryIndex::Add(std::string_view dir, std::size_t id) {
  std::string key = model::CleanPath(dir);
  // "." becomes the empty key, the final stop of the walks in Deepest and All.
  if (key == ".") key.clear();
  dirs_[key].push_back(id);
}

const std::vector<std::size_t>* DirectoryIndex::Deepest(std::string_view path) const {
  std::string key = model::CleanPath(path);
  if (key == ".") key.clear();
  std::string_view at = key;
  // With "a" and "." added, "a/b/c.tf" tries "a/b/c.tf", then "a/b", then finds "a". The empty key
  // is still looked up before giving up.
  while (true) {
    if (auto it = dirs_.find(at); it != dirs_.end()) return &it->second;
    if (at.empty()) return nullptr;
    at = Parent(at);
  }
}

std::vector<std::size_t> DirectoryIndex::All(std::string_view path) const {
  std::string key = model::CleanPath(path);
  if (key == ".") key.clear();
  std::vector<std::size_t> out;
  std::string_view at = key;
  // Collects ids at every level from the path itself up to the top, so deeper directories come
  // first.
  while (true) {
    if (auto it = dirs_.find(at); it != dirs_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    if (at.empty()) return out;
    at = Parent(at);
  }
}

}  // namespace stratoweft::changes
