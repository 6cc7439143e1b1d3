/*
 * Writes a failed check's message and a line break to standard error, then aborts.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace stratoweft::internal {

void CheckFailed(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace stratoweft::internal
