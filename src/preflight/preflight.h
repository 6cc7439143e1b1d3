#pragma once

#include <vector>

#include "base/error.h"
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
};

struct Output {
  std::vector<Error> Errors;
  // Only the dependency checks warn.
  std::vector<Error> Warnings;
};

// Runs every check in a fixed order and returns all findings; changes nothing on disk.
Output Run(const Input& input);

}  // namespace stratoweft::preflight
