#include "model/paths.h"

#include <vector>

namespace stratoweft::model {

std::string CleanPath(std::string_view path) {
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
  std::string joined(dir);
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

}  // namespace stratoweft::model
