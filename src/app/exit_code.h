#pragma once

#include <vector>

// The exit status of apply, plan, destroy and validate once their pipeline has run.
namespace stratoweft::app {

// The code of a run whose terraform plans ended with changes found, under -detailed-exitcode.
inline constexpr int kExitChanges = 7;
// The code of a run with failures.
inline constexpr int kExitFailures = 6;

// How the pipeline ended, stack by stack.
struct RunEnding {
  // The exit status of the successful try of each stack that succeeded, in no particular order.
  std::vector<int> Succeeded;
  // Any stack, try or hook failed.
  bool Failed = false;
  bool Interrupted = false;
};

// Failures come first, then changes (terraform's 2 under -detailed-exitcode, counted only when
// `detailed`), then success. Ignored failures still let the changes of the stacks that succeeded
// show; an interrupted run always ends as failed.
int ActionExitCode(const RunEnding& ending, bool detailed, bool ignore_failures);

}  // namespace stratoweft::app
