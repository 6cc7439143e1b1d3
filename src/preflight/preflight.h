#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "dag/graph.h"
#include "model/config.h"

// Consistency checks of the whole configuration, run before any work so that every mistake is
// reported at once instead of halfway through a run of many stacks.
namespace stratoweft::preflight {

struct Input {
  const model::Config* Config = nullptr;
  // Check the dependency graph: cycles, unknown and disabled stacks.
  bool Dependencies = false;
  // Check that every target is named and defines the required attributes.
  bool Targets = false;
  // The configuration's dependency graph when the caller has built it already.
  std::shared_ptr<const dag::Graph<std::string>> Graph = nullptr;
};

struct Output {
  std::vector<Error> Errors;
  // Only the dependency checks warn.
  std::vector<Error> Warnings;
  // The dependency graph the dependency checks built, when they ran and it has no cycle; the
  // flow selects its stacks with it instead of building it again.
  std::shared_ptr<const dag::Graph<std::string>> Graph;
};

// Runs every check in a fixed order and returns all findings; changes nothing on disk.
Output Run(const Input& input);

// Before an action with a target: one error for each enabled stack of `stacks` whose generated
// files or terraform backend were last made for another target (as the stack's record says).
// Without a target, or for a stack without a record, there is nothing to compare.
std::vector<Error> TargetRecordChecks(const model::Config& config, const model::Stacks& stacks,
                                      const std::string& target);

}  // namespace stratoweft::preflight
