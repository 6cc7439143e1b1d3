/*
 * Checks command-line input against fixed limits and the configuration, and picks the stacks a
 * command works on. The checks return errors for the caller to report. SelectStacks and
 * SelectChanged build a Selected holding the stacks in configuration order (optionally reversed),
 * the graph (optionally transposed) and, for changed stacks, the reasons each was picked. The
 * per-command Selection overloads map flags onto transpose and reverse: destroy always turns both
 * on, validate never, and the others follow --reverse.
 */
#include "app/selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/check.h"
#include "dag/dag.h"
#include "model/text.h"

namespace stratoweft::app {
namespace {

std::vector<Error> validateConcurrency(std::int64_t concurrency) {
  // For example, 0 and 9 are refused, while 1 through 8 are accepted.
  if (concurrency < 1 || concurrency > 8) {
    return {Error::New("concurrency must range from 1 to 8")};
  }
  return {};
}

bool hasTarget(const model::Targets& targets, const std::string& name) {
  return std::any_of(targets.begin(), targets.end(),
                     [&](const model::Target& t) { return t.Name == name; });
}

// First form: the target is the first positional argument.
Error validateTargetArgument(const Strings& arguments, const model::Targets& targets) {
  // Without targets in the configuration, no argument is treated as a target.
  if (targets.empty()) return {};
  if (arguments.empty()) return Error::New("target not specified");
  // Spaces around the name are trimmed before the lookup, so " prod " finds prod.
  const std::string target = model::TrimSpace(arguments.front());
  if (target.empty()) return Error::New("target is empty");
  if (!hasTarget(targets, target)) return Errorf("{} target does not exist", target);
  return {};
}

}  // namespace

model::StackSelection Criteria(const Strings& names, const Strings& any_tags,
                               const Strings& all_tags) {
  model::StackSelection selection;
  selection.Names.assign(names.begin(), names.end());
  selection.AnyTags.assign(any_tags.begin(), any_tags.end());
  selection.AllTags.assign(all_tags.begin(), all_tags.end());
  return selection;
}

Error ValidateMatches(const Strings& names, const Strings& any_tags, const Strings& all_tags,
                      const model::Stacks& selected) {
  // No criteria selects every stack, so there is no empty match to report.
  if (names.empty() && any_tags.empty() && all_tags.empty()) return {};
  // Matches that are all disabled count as no match.
  if (!selected.Enabled().empty()) return {};
  std::string asked;
  auto add = [&asked](std::string_view flag, const Strings& values) {
    if (values.empty()) return;
    // For example, names a and b with any-tag net give " --stacks a,b --any-tags net".
    fmt::format_to(std::back_inserter(asked), " {} {}", flag, fmt::join(values, ","));
  };
  add("--stacks", names);
  add("--any-tags", any_tags);
  add("--all-tags", all_tags);
  return Errorf("no enabled stack matches the selection:{}", asked);
}

std::vector<Error> Validate(const applyInput& in) { return validateConcurrency(in.Concurrency); }
std::vector<Error> Validate(const planInput& in) { return validateConcurrency(in.Concurrency); }
std::vector<Error> Validate(const destroyInput& in) { return validateConcurrency(in.Concurrency); }
std::vector<Error> Validate(const validateInput& in) { return validateConcurrency(in.Concurrency); }
std::vector<Error> Validate(const runInput& in) { return validateConcurrency(in.Concurrency); }
std::vector<Error> Validate(const initInput& in) { return validateConcurrency(in.Concurrency); }

std::vector<Error> ValidateStacks(const Strings& names, const model::Stacks& stacks) {
  std::vector<Error> errs;
  if (names.empty()) return errs;
  // One pass over the stacks marks the names asked for: whether some stack has the name, and
  // whether an enabled one does.
  constexpr char kExists = 1;
  constexpr char kEnabled = 2;
  // The keys are views into `names`, which stay valid for this call. A name asked for twice shares
  // one entry.
  std::unordered_map<std::string_view, char> asked;
  asked.reserve(names.size());
  for (const std::string& name : names) asked.emplace(name, 0);
  for (const model::Stack& stack : stacks) {
    auto it = asked.find(stack.Name);
    // A disabled stack sets only kExists. When the file repeats a name, the bits are ORed, so one
    // enabled copy is enough to pass.
    if (it != asked.end()) it->second |= stack.Disabled ? kExists : kExists | kEnabled;
  }
  for (const std::string& name : names) {
    // Looped over `names` rather than the map, so errors follow the order asked and a repeated
    // unknown name is reported once per occurrence.
    const char state = asked.at(name);
    if ((state & kExists) == 0) {
      errs.push_back(Errorf("{} stack does not exist", name));
    } else if ((state & kEnabled) == 0) {
      errs.push_back(Errorf("{} stack is disabled", name));
    }
  }
  return errs;
}

Error ValidateTarget(const applyInput& in, const model::Targets& targets) {
  return validateTargetArgument(in.Arguments, targets);
}
Error ValidateTarget(const planInput& in, const model::Targets& targets) {
  return validateTargetArgument(in.Arguments, targets);
}

Error ValidateTarget(const std::string& target, const model::Targets& targets) {
  if (targets.empty()) return {};
  const std::string trimmed = model::TrimSpace(target);
  if (trimmed.empty()) return Error::New("target is empty");
  if (!hasTarget(targets, trimmed)) return Errorf("{} target does not exist", trimmed);
  return {};
}

Error ValidateArguments(const destroyInput& in, const model::Targets& targets) {
  if (in.Arguments.empty()) {
    return targets.empty() ? Error() : Error::New("target not specified");
  }
  const std::string& target = in.Arguments.front();
  if (hasTarget(targets, target)) return {};
  return Errorf("{} target does not exist", target);
}

std::vector<Error> ValidateConfig(const runInput& in, const model::Config& config) {
  std::vector<Error> errs = ValidateStacks(in.Stacks, config.Stacks);
  if (Error err = ValidateTarget(in.Target, config.Targets)) errs.push_back(err);
  if (in.Arguments.empty()) errs.push_back(Error::New("no command given"));
  return errs;
}

Selected SelectStacks(const model::Config& config, const model::StackSelection& selection,
                      bool dependencies, bool transpose, bool reverse, StackGraph graph) {
  Selected out;
  // A graph handed in is reused. Only a null one is built from the configuration, and a build
  // error becomes the whole result.
  if (graph == nullptr) {
    auto built = config.Graph();
    if (built.err) {
      out.Err = built.err;
      return out;
    }
    graph = std::move(built.value);
  }
  // With transpose, the subgraph taken below follows the edges in the other direction.
  out.Graph = transpose ? graph->Transpose() : graph;

  if (selection.MatchAny()) {
    // No criteria: the whole file, as written, whatever the orientation.
    out.Stacks = config.Stacks;
    return out;
  }

  for (const model::Stack& stack : config.Stacks) {
    if (selection.Match(stack)) out.Stacks.push_back(stack);
  }

  if (dependencies) {
    std::vector<std::string> names;
    names.reserve(out.Stacks.size());
    for (const model::Stack& stack : out.Stacks) names.push_back(stack.Name);
    // The subgraph is taken over the possibly transposed graph from the matched names. Its
    // vertices are then read back in configuration order, so the graph decides which stacks, and
    // the file decides their order.
    auto sub = out.Graph->Subgraph(names);
    // On error the result is emptied to just the error, with no graph and no stacks.
    if (sub.err) {
      out.Err = sub.err;
      out.Graph = nullptr;
      out.Stacks.clear();
      return out;
    }
    out.Stacks.clear();
    for (const model::Stack& stack : config.Stacks) {
      if (sub.value->HasVertex(stack.Name)) out.Stacks.push_back(stack);
    }
  }

  // Reversal comes last, so it flips configuration order after the subgraph step.
  if (reverse) std::reverse(out.Stacks.begin(), out.Stacks.end());
  return out;
}

Selected SelectChanged(const model::Config& config, const model::Stacks& matched,
                       const std::map<std::string, std::vector<std::string>>& changed,
                       bool dependants, bool dependencies, bool transpose, bool reverse) {
  Selected out;
  auto graph = config.Graph();
  if (graph.err) {
    out.Err = graph.err;
    return out;
  }
  out.Graph = transpose ? graph.value->Transpose() : graph.value;

  // Members in the order they joined: a stack's reason names the first member that brought it.
  std::vector<std::string> members;
  for (const model::Stack& stack : matched) {
    auto it = changed.find(stack.Name);
    // A name repeated in `matched` keeps its first reasons.
    if (it == changed.end() || out.Because.contains(stack.Name)) continue;
    out.Because[stack.Name] = it->second;
    members.push_back(stack.Name);
  }
  // One breadth-first walk from every member at once, so that each stack is looked at once
  // however many members reach it; a stack's reason names the member that reached it first.
  auto widen = [&](bool down, std::string_view reason) {
    // Indexes are used because members grows during the walk; the loop ends once no new names are
    // appended. `member` is a copy because push_back may reallocate the vector.
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string member = members[i];
      auto next = down ? graph.value->Successors(member) : graph.value->Predecessors(member);
      // A name with no vertex in the graph is skipped.
      if (next.err) continue;
      // Sorting makes the walk, and so the reasons, independent of the order in which the graph
      // lists neighbours.
      std::sort(next.value.begin(), next.value.end());
      for (const std::string& name : next.value) {
        if (out.Because.contains(name)) continue;
        out.Because[name] = {fmt::format("{}:{}", reason, member)};
        members.push_back(name);
      }
    }
  };
  if (dependants) widen(/*down=*/true, "dependant-of");
  // The second walk starts from every member, including those the first walk added. For example,
  // if A changed, B is a successor of A and C a predecessor of B, then B gets dependant-of:A and C
  // gets dependency-of:B.
  if (dependencies) widen(/*down=*/false, "dependency-of");

  std::set<std::string> names;
  for (const model::Stack& stack : config.Stacks) {
    // `names` keeps a name the file repeats from being added twice.
    if (out.Because.contains(stack.Name) && names.insert(stack.Name).second) {
      out.Stacks.push_back(stack);
    }
  }
  // Names the dependencies mention that no stack has are vertices too; they never run.
  std::erase_if(out.Because, [&](const auto& entry) { return !names.contains(entry.first); });
  if (reverse) std::reverse(out.Stacks.begin(), out.Stacks.end());
  return out;
}

Selected Selection(const applyInput& in, const model::Config& config, StackGraph graph) {
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, in.Reverse, in.Reverse, std::move(graph));
}
Selected Selection(const planInput& in, const model::Config& config, StackGraph graph) {
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, in.Reverse, in.Reverse, std::move(graph));
}
Selected Selection(const destroyInput& in, const model::Config& config, StackGraph graph) {
  // destroy always works in reverse: the graph is turned around and the order reversed.
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, /*transpose=*/true, /*reverse=*/true, std::move(graph));
}
Selected Selection(const validateInput& in, const model::Config& config, StackGraph graph) {
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, /*transpose=*/false, /*reverse=*/false, std::move(graph));
}
Selected Selection(const runInput& in, const model::Config& config, StackGraph graph) {
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, in.Reverse, in.Reverse, std::move(graph));
}

Selected Selection(const graphInput& in, const model::Config& config, StackGraph graph) {
  return SelectStacks(config, Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags),
                      in.Dependencies, in.Reverse, in.Reverse, std::move(graph));
}

model::Stacks Selection(const initInput& in, const model::Config& config) {
  const model::StackSelection selection = Criteria(in.Stacks, in.StackAnyTags, in.StackAllTags);
  // init needs no graph: it takes every stack when there are no criteria, else the matches in file
  // order.
  if (selection.MatchAny()) return config.Stacks;
  model::Stacks out;
  for (const model::Stack& stack : config.Stacks) {
    if (selection.Match(stack)) out.push_back(stack);
  }
  return out;
}

TargetAndPlanFile SetTargetAndPlanFile(bool targets, const Strings& arguments, bool file) {
  TargetAndPlanFile out;
  std::size_t plan_position = 0;
  if (targets) {
    // The target check refuses this input before we get here.
    STRATOWEFT_CHECK(!arguments.empty(),
                     "SetTargetAndPlanFile called without target argument; ValidateTarget should "
                     "have caught this");
    out.Target = model::TrimSpace(arguments.front());
    plan_position = 1;
  }
  // For example, with targets, [prod, out.plan] gives target prod and plan file out.plan; without
  // targets, the first argument is the plan file.
  if (arguments.size() > plan_position) out.PlanFile = model::TrimSpace(arguments[plan_position]);
  // When no plan file was named, `file` asks for kDefaultPlanFile instead of leaving it empty.
  if (out.PlanFile.empty() && file) out.PlanFile = kDefaultPlanFile;
  return out;
}

}  // namespace stratoweft::app
