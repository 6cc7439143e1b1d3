/*
 * Checks the precedence ActionExitCode applies to a run's ending. An interrupt, or a failure that
 * is not ignored, gives 6. Otherwise a stack that succeeded with status 2 gives 7 when detailed
 * codes are on, and everything else gives 0. Each row fills a RunEnding and passes the two flags
 * beside it.
 */
#include "app/exit_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stratoweft::app {
namespace {

// One table row: succeeded, failed and interrupted fill the RunEnding, while detailed and
// ignore_failures are the flags passed with it.
struct ExitCase {
  const char* what;
  std::vector<int> succeeded;  // per stack that succeeded, its terraform exit status
  bool failed;
  bool interrupted;
  bool detailed;
  bool ignore_failures;
  int want;
};

TEST(ActionExitCode, FailuresBeforeChangesBeforeSuccess) {
  // Worked row: {0, 2} with the failure ignored and detailed on skips the failure, finds a 2 and
  // gives 7. The same ending with interrupted set gives 6 even though failures are ignored.
  const ExitCase cases[] = {
      {"empty run", {}, false, false, true, false, 0},
      {"empty run without the flag", {}, false, false, false, false, 0},
      {"no changes", {0, 0}, false, false, true, false, 0},
      {"one stack with changes", {2}, false, false, true, false, 7},
      {"changes first, then a stack without: the last stack does not win", {2, 0}, false, false,
       true, false, 7},
      {"changes last", {0, 0, 2}, false, false, true, false, 7},
      {"every stack with changes", {2, 2}, false, false, true, false, 7},
      {"a failure outranks changes", {2}, true, false, true, false, 6},
      {"a failure alone", {}, true, false, true, false, 6},
      {"ignored failure keeps the changes of the others", {0, 2}, true, false, true, true, 7},
      {"ignored failure without changes", {0}, true, false, true, true, 0},
      {"ignored failure without the flag", {0}, true, false, false, true, 0},
      {"an interrupt is never ignored", {2}, true, true, true, true, 6},
      {"an interrupt outranks changes", {2}, false, true, true, false, 6},
      {"without the flag a status 2 is no change signal", {2}, false, false, false, false, 0},
      {"without the flag a failure is 6", {0}, true, false, false, false, 6},
  };
  for (const ExitCase& c : cases) {
    RunEnding ending;
    ending.Succeeded = c.succeeded;
    ending.Failed = c.failed;
    ending.Interrupted = c.interrupted;
    EXPECT_EQ(ActionExitCode(ending, c.detailed, c.ignore_failures), c.want) << c.what;
  }
}

}  // namespace
}  // namespace stratoweft::app
