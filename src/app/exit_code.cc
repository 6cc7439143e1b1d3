/*
 * Turns how a pipeline ended into the exit status: an interruption or an unignored failure first,
 * then terraform's change code 2 when detailed.
 */
#include "app/exit_code.h"

#include <algorithm>

namespace stratoweft::app {

int ActionExitCode(const RunEnding& ending, bool detailed, bool ignore_failures) {
  if (ending.Interrupted) return kExitFailures;
  if (ending.Failed && !ignore_failures) return kExitFailures;
  const bool changes =
      detailed && std::ranges::any_of(ending.Succeeded, [](int code) { return code == 2; });
  return changes ? kExitChanges : 0;
}

}  // namespace stratoweft::app
