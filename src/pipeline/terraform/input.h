#pragma once

#include <memory>
#include <string>

#include "execute/launcher.h"
#include "model/action.h"
#include "model/config.h"
#include "model/hook.h"
#include "model/stack.h"
#include "pipeline/render.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

namespace stratoweft::tf {

using pipeline::ConsoleOptions;

// The parameters of one Terraform action run over the selected stacks. Every job gets its own
// copy; the configuration and the graph behind the shared pointers are read-only.
struct Input {
  std::shared_ptr<const model::Config> Config;
  model::Action Action;
  // One log file per execution (terraform tries and hooks) in the working directory.
  bool Artefacts = false;
  // The most stacks in progress at once; at least 1.
  long Concurrency = 1;
  bool Christmas = false;
  // The dependency graph; only used when Ordered is set.
  std::shared_ptr<const dag::Graph<std::string>> Graph;
  // Carried along; the jobs take their hooks from the rendered stacks.
  model::Hooks Hooks;
  // When not empty, Terraform runs inside a container of this image.
  std::string Image;
  // Start a stack only after its predecessors are done, and stop after a failure.
  bool Ordered = false;
  std::string PlanFile;
  // plan only: -detailed-exitcode, so that exit status 2 is a success with changes.
  bool DetailedExitcode = false;
  // plan only: -refresh-only as well (implies DetailedExitcode).
  bool Drift = false;
  // The selected stacks in display order; disabled ones are shown but get no job.
  model::Stacks Stacks;
  ConsoleOptions Console;
  std::string Target;
  // Further tries after a failed one.
  long Retries = 0;
  // Status table after every update, not only at checkpoints.
  bool Verbose = false;
  // Starts the commands; null: real processes.
  std::shared_ptr<execute::Launcher> Launcher;
  // The newest output line of each stack, for the live board; Run makes it when it draws one.
  std::shared_ptr<pipeline::Tails> Lines;
};

}  // namespace stratoweft::tf
