#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/stack.h"

// Reading an earlier JSON report to run again what did not succeed in it (--rerun-failed).
namespace stratoweft::report {

// What the report must have been written by, and how the user named it.
struct RerunRequest {
  // The path as the user gave it, for the messages.
  std::string Shown{};
  std::string Command{};
  std::string Action{};
  std::string Target{};
  // graph runs nothing and draws for any command: it checks the target only, and only when
  // one is given.
  bool AnyCommand = false;
};

struct Rerun {
  // The earlier run's execution id.
  std::string ExecutionId;
  // The stacks to run again, by name, with why: "rerun:failed", "rerun:aborted",
  // "rerun:not_started".
  std::map<std::string, std::vector<std::string>> Again;
  // The stacks that succeeded, by name, with the execution id of the run they succeeded in:
  // the earlier run, or the run it repeated in turn.
  std::map<std::string, std::string> Succeeded;
  // Why the report cannot be used, one entry per finding; empty when it can.
  std::vector<Error> Errors;
};

// Reads the text of a report that --report json= wrote and checks it against the run about
// to start: the format, the command and target, and that each of its stacks is still in
// `stacks` (the configuration's) at the same path.
Rerun ReadRerun(std::string_view text, const RerunRequest& request, const model::Stacks& stacks);

// ReadRerun over the file at `path`; a file that cannot be read is one error.
Rerun LoadRerun(const std::string& path, const RerunRequest& request, const model::Stacks& stacks);

}  // namespace stratoweft::report
