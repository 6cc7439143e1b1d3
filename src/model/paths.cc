#include "model/paths.h"

#include <vector>

namespace stratoweft::model {

namespace {

// Whether CleanPath gives `path` back as it is: no empty, "." or ".." element, no slash at the
// end. Most paths in a configuration are written that way, and are then taken without
// splitting them.
bool IsClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  size_t pos = path.front() == '/' ? 1 : 0;
  while (true) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    pos = end + 1;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  // Leading ".." elements of a relative path cannot be resolved and must stay.
  size_t fixed = 0;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > fixed) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++fixed;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += parts[i];
  }
  if (cleaned.empty()) return ".";
  return cleaned;
}

std::string JoinPath(std::string_view dir, std::string_view path) {
  if (dir.empty() && path.empty()) return "";
  if (dir.empty()) return CleanPath(path);
  if (path.empty()) return CleanPath(dir);
  // A clean relative path stays below a clean directory as it is.
  if (path.front() != '/' && IsClean(path)) {
    if (dir == ".") return std::string(path);
    if (dir != "/" && IsClean(dir)) {
      std::string joined;
      joined.reserve(dir.size() + 1 + path.size());
      joined.append(dir).append(1, '/').append(path);
      return joined;
    }
  }
  std::string joined(dir);
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

}  // namespace stratoweft::model
