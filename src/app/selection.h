#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/inputs.h"
#include "base/error.h"
#include "model/config.h"
#include "model/stack_selection.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

// Checks of a command's input against the configuration, and the choice of stacks with the
// graph that orders them. Nothing here prints; the flows turn the results into reports.
namespace stratoweft::app {

inline constexpr const char* kDefaultPlanFile = "stratoweft.tfplan";

using StackGraph = std::shared_ptr<const dag::Graph<std::string>>;

// The stacks a run covers, the oriented graph of the whole configuration that schedules them,
// and the failure to build that graph.
struct Selected {
  model::Stacks Stacks;
  StackGraph Graph;
  Error Err;
  // Why each stack is in the run, by name, where the selection knows more than the criteria
  // show: "changed-files:PATH", "dependant-of:NAME", "dependency-of:NAME", ...
  std::map<std::string, std::vector<std::string>> Because;
};

// Concurrency range: one error when it is outside 1 to 8.
std::vector<Error> Validate(const applyInput& in);
std::vector<Error> Validate(const planInput& in);
std::vector<Error> Validate(const destroyInput& in);
std::vector<Error> Validate(const validateInput& in);
std::vector<Error> Validate(const runInput& in);
std::vector<Error> Validate(const initInput& in);

// Every entry of the stacks flag that names no stack, or a disabled one, in the given order.
std::vector<Error> ValidateStacks(const Strings& names, const model::Stacks& stacks);

// The target as the first positional argument (apply, plan).
Error ValidateTarget(const applyInput& in, const model::Targets& targets);
Error ValidateTarget(const planInput& in, const model::Targets& targets);
// The target as the record's Target text (validate, init, generate, run).
Error ValidateTarget(const std::string& target, const model::Targets& targets);
// destroy's own form: the first argument, untrimmed, must be exactly a target's name.
Error ValidateArguments(const destroyInput& in, const model::Targets& targets);
// run's aggregate check: stack names, target, then "no command given". The flow has already
// moved the target out of the arguments.
std::vector<Error> ValidateConfig(const runInput& in, const model::Config& config);

// When stacks were chosen by name or tag and no enabled stack is among `selected`: an error that
// says so and repeats the choice, so that a typing mistake in a tag does not end in "All done".
Error ValidateMatches(const Strings& names, const Strings& any_tags, const Strings& all_tags,
                      const model::Stacks& selected);
template <typename In>
Error ValidateMatches(const In& in, const model::Stacks& selected) {
  return ValidateMatches(in.Stacks, in.StackAnyTags, in.StackAllTags, selected);
}

// --changed-since: the stacks of `matched` (chosen by names and tags, in configuration order,
// without prerequisites) that are in `changed`, then with `dependants` every stack that needs
// one of them, transitively, then with `dependencies` every stack they need; in configuration
// order, reversed with `reverse`, with the graph of the whole configuration, transposed with
// `transpose`. Because holds each stack's reasons: those of `changed`, "dependant-of:NAME" or
// "dependency-of:NAME".
Selected SelectChanged(const model::Config& config, const model::Stacks& matched,
                       const std::map<std::string, std::vector<std::string>>& changed,
                       bool dependants, bool dependencies, bool transpose, bool reverse);

// The selected stacks with their dependencies, in the command's orientation. `graph` is the
// configuration's dependency graph when the flow has it already; otherwise it is built here.
Selected Selection(const applyInput& in, const model::Config& config, StackGraph graph = nullptr);
Selected Selection(const planInput& in, const model::Config& config, StackGraph graph = nullptr);
Selected Selection(const destroyInput& in, const model::Config& config, StackGraph graph = nullptr);
Selected Selection(const validateInput& in, const model::Config& config,
                   StackGraph graph = nullptr);
Selected Selection(const runInput& in, const model::Config& config, StackGraph graph = nullptr);
// init builds no graph and resolves no dependencies.
model::Stacks Selection(const initInput& in, const model::Config& config);

// graph: the orientation of the action commands, transposed and reversed with --reverse.
Selected Selection(const graphInput& in, const model::Config& config, StackGraph graph = nullptr);

// The criteria of the selection flags.
model::StackSelection Criteria(const Strings& names, const Strings& any_tags,
                               const Strings& all_tags);

// The common core of the selections above; `graph` as there.
Selected SelectStacks(const model::Config& config, const model::StackSelection& criteria,
                      bool dependencies, bool transpose, bool reverse, StackGraph graph = nullptr);

// apply and plan: the trimmed first argument is the target when the configuration defines
// targets; the next argument (trimmed) is the plan file, "stratoweft.tfplan" when none is given
// and the file switch is on.
struct TargetAndPlanFile {
  std::string Target;
  std::string PlanFile;
};
TargetAndPlanFile SetTargetAndPlanFile(bool targets, const Strings& arguments, bool file);

}  // namespace stratoweft::app
