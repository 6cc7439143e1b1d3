#include "preflight/preflight.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dag/dag.h"
#include "model/target_record.h"
#include "model/text.h"
#include "templating/render.h"

namespace stratoweft::preflight {
namespace {

Error systemError(int errnum) { return Error::New(std::strerror(errnum)); }

// A stack without a name runs in the working directory itself, and two stacks of one name run
// terraform in one directory at once; neither can be what the file meant.
void stackNameChecks(const model::Config& config, std::vector<Error>& errs) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  int position = 0;
  for (const model::Stack& stack : config.Stacks) {
    ++position;
    if (model::TrimSpace(stack.Name).empty()) {
      errs.push_back(Errorf("stack at position {} has no name", position));
      continue;
    }
    if (counts[stack.Name]++ == 0) order.push_back(stack.Name);
  }
  for (const std::string& name : order) {
    if (counts[name] > 1) errs.push_back(Errorf("{} stack is defined {} times", name, counts[name]));
  }
}

void variableChecks(const model::Config& config, std::vector<Error>& errs) {
  int position = 0;
  for (const model::Variable& variable : config.Variables) {
    ++position;
    if (variable.Root != "config" && variable.Root != "stack") {
      errs.push_back(Errorf("variable item {} has invalid root", position));
    }
  }
}

void dirChecks(const templating::Stacks& rendered, std::vector<Error>& errs) {
  for (const templating::Stack& stack : rendered) {
    const std::string& path = stack.Stack.Path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        errs.push_back(Errorf("non existent path {} to {} stack", path, stack.Stack.Name));
      } else {
        errs.push_back(Errorf("cannot stat path {} to {} stack: {}", path, stack.Stack.Name,
                              systemError(errno)));
      }
    } else if (!S_ISDIR(st.st_mode)) {
      errs.push_back(Errorf("non existent path {} to {} stack", path, stack.Stack.Name));
    }
  }
}

void variablePathChecks(const std::set<std::string>& paths, std::vector<Error>& errs) {
  // std::set iterates in ascending byte order, the order the findings must come in.
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        errs.push_back(Errorf("required variable file {} not found", path));
      } else {
        errs.push_back(Errorf("cannot stat variable file {}: {}", path, systemError(errno)));
      }
    } else if (S_ISDIR(st.st_mode)) {
      errs.push_back(Errorf("required variable file {} not found", path));
    }
  }
}

void hookChecks(const model::Config& config, std::vector<Error>& errs) {
  std::set<std::string> stacks;
  for (const model::Stack& stack : config.Stacks) stacks.insert(stack.Name);
  std::map<std::string, std::size_t> seen;  // name -> latest index
  for (std::size_t i = 0; i < config.Hooks.size(); ++i) {
    const model::Hook& hook = config.Hooks[i];
    if (model::TrimSpace(hook.Name).empty()) {
      errs.push_back(Errorf("hook at index {} has no name", i));
      continue;
    }
    if (hook.Run.empty()) errs.push_back(Errorf("{} hook has no run arguments", hook.Name));
    if (!hook.Before && !hook.After) {
      errs.push_back(Errorf("{} hook does not run before or after", hook.Name));
    }
    if (auto it = seen.find(hook.Name); it != seen.end()) {
      errs.push_back(
          Errorf("{} hook at index {} already defined at index {}", hook.Name, i, it->second));
    }
    for (const std::string& name : hook.Stack) {
      if (!stacks.contains(name)) {
        errs.push_back(Errorf("{} hook has non existent stack {}", hook.Name, name));
      }
    }
    for (const std::string& action : hook.Action) {
      if (!model::Action(action).Valid()) {
        errs.push_back(Errorf("{} hook has invalid action {}", hook.Name, action));
      }
    }
    seen[hook.Name] = i;
  }
}

void targetChecks(const model::Config& config, std::vector<Error>& errs) {
  int position = 0;
  for (const model::Target& target : config.Targets) {
    ++position;
    if (model::TrimSpace(target.Name).empty()) {
      errs.push_back(Errorf("target name is empty at position {}", position));
      continue;
    }
    const model::Attributes merged = config.Default.Merge(target.Attributes);
    for (const std::string& attribute : config.Attributes) {
      if (!merged.contains(attribute)) {
        errs.push_back(Errorf("{} target does not have {} attribute", target.Name, attribute));
      }
    }
  }
}

void dependencyChecks(const model::Config& config, Output& out) {
  auto graph = config.Graph();
  if (graph.err) {
    if (const auto* cycle = graph.err.As<dag::CycleError<std::string>>()) {
      out.Errors.push_back(Errorf("stacks have at least one dependency cycle involving: {}",
                                  fmt::join(cycle->Vertices, ", ")));
    } else {
      out.Errors.push_back(graph.err);
    }
    return;
  }
  std::set<std::string> all;
  std::set<std::string> enabled;
  for (const model::Stack& stack : config.Stacks) {
    all.insert(stack.Name);
    if (!stack.Disabled) enabled.insert(stack.Name);
  }
  for (const std::string& vertex : graph.value->Vertices()) {
    if (!all.contains(vertex)) {
      out.Warnings.push_back(Errorf("dependencies stated for unknown stack {}", vertex));
      continue;
    }
    auto predecessors = graph.value->Predecessors(vertex);
    for (const std::string& needed : predecessors.value) {
      if (!all.contains(needed)) {
        out.Errors.push_back(Errorf("{} depends on unknown stack {}", vertex, needed));
      } else if (enabled.contains(vertex) && !enabled.contains(needed)) {
        out.Errors.push_back(Errorf("{} depends on disabled stack {}", vertex, needed));
      }
    }
  }
}

}  // namespace

Output Run(const Input& input) {
  Output out;
  const model::Config& config = *input.Config;

  if (config.Stacks.empty()) out.Errors.push_back(Error::New("no active stacks defined"));
  stackNameChecks(config, out.Errors);

  variableChecks(config, out.Errors);

  // Directories and required variable files depend on the target's attributes, so every
  // target is rendered in turn; without targets there is one pass without target attributes.
  std::vector<const model::Attributes*> passes;
  const model::Attributes none;
  for (const model::Target& target : config.Targets) passes.push_back(&target.Attributes);
  if (passes.empty()) passes.push_back(&none);

  const model::Variables required = config.Variables.Required();
  std::set<std::string> variable_paths;
  for (const model::Attributes* target_attributes : passes) {
    const templating::Stacks rendered = templating::RenderStacks(
        config.Stacks, required, {}, {}, config.Default, *target_attributes);
    dirChecks(rendered, out.Errors);
    for (const templating::Stack& stack : rendered) {
      for (std::string& path : model::VariablePaths(stack.Variables, stack.Stack, stack.Attributes)) {
        variable_paths.insert(std::move(path));
      }
    }
  }
  variablePathChecks(variable_paths, out.Errors);

  hookChecks(config, out.Errors);
  if (input.Targets) targetChecks(config, out.Errors);
  if (input.Dependencies) dependencyChecks(config, out);
  return out;
}

std::vector<Error> TargetRecordChecks(const model::Config& config, const model::Stacks& stacks,
                                      const std::string& target) {
  std::vector<Error> errs;
  if (target.empty()) return errs;
  // The directories as the pipeline renders them for this target.
  const templating::Stacks rendered = templating::RenderStacks(
      stacks.Enabled(), {}, {}, {}, config.Default, config.TargetAttributes(target));
  for (const templating::Stack& stack : rendered) {
    const std::string& name = stack.Stack.Name;
    auto [record, err] = model::ReadTargetRecord(stack.Stack.Path);
    if (err) {
      errs.push_back(Errorf("cannot read the target record of {} stack: {}", name, err));
    } else if (record.Initialized && *record.Initialized != target) {
      errs.push_back(Errorf("{} stack was initialized for {}, not {}: run stratoweft init {}", name,
                            *record.Initialized, target, target));
    } else if (record.Generated && *record.Generated != target) {
      errs.push_back(Errorf("{} stack files were generated for {}, not {}: run stratoweft init {}",
                            name, *record.Generated, target, target));
    }
  }
  return errs;
}

}  // namespace stratoweft::preflight
