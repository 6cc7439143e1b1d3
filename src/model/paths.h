#pragma once

#include <string>
#include <string_view>

namespace stratoweft::model {

// The shortest path that names the same file as `path` by lexical processing alone: repeated
// separators, "." elements and ".." elements that follow a name are removed; ".." at the start
// of an absolute path is dropped. An empty result is ".".
std::string CleanPath(std::string_view path);

// `dir` and `path` joined by a separator and cleaned. An absolute `path` is put under `dir` like
// any other: a stack, variable file or hook output written as "/x" must not reach outside the
// folder it belongs to. Empty parts are skipped, and two empty parts give "".
std::string JoinPath(std::string_view dir, std::string_view path);

}  // namespace stratoweft::model
