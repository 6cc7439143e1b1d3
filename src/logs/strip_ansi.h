#pragma once

#include <string>

#include "base/error.h"

namespace stratoweft::logs {

// Cleans the finished, closed log file at `path` of colour and style sequences, in place: the
// clean copy is written to `path`.tmp, `path` is moved to `path`.old, the copy takes its name,
// and `path`.old is removed. Every file is closed on every path out. After a failure the
// uncleaned log is intact under its own name (before the first rename) or under the ".old" name
// (when the second rename fails, with the clean copy under ".tmp").
Error StripAnsi(const std::string& path);

}  // namespace stratoweft::logs
