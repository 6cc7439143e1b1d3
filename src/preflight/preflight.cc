#include "preflight/preflight.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dag/dag.h"
#include "model/target_record.h"
#include "model/text.h"
#include "sync/thread.h"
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

// What stat said about one path: 0 and the file type, or the errno.
struct PathState {
  int err = 0;
  bool dir = false;
};

// The paths the checks ask about, each stat'ed once. A repository of thousands of stacks asks
// about tens of thousands of paths; the kernel answers them in parallel, so a few threads share
// the list while the findings are still put together in the order the paths were listed.
class PathStates {
 public:
  void Add(const std::string& path) {
    if (index_.emplace(path, paths_.size()).second) paths_.push_back(&path);
  }

  // Stats every added path; the strings passed to Add must outlive this call.
  void StatAll() {
    states_.assign(paths_.size(), PathState{});
    constexpr std::size_t kPerThread = 512;
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t threads = std::min(kMaxThreads, paths_.size() / kPerThread);
    std::atomic<std::size_t> next{0};
    auto work = [this, &next] {
      constexpr std::size_t kBatch = 64;
      while (true) {
        const std::size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (begin >= paths_.size()) return;
        const std::size_t end = std::min(paths_.size(), begin + kBatch);
        for (std::size_t i = begin; i < end; ++i) states_[i] = Stat(*paths_[i]);
      }
    };
    std::vector<sync::Thread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
      // Without another thread the caller's own loop below still covers every path.
      auto started = sync::TryStartThread(work);
      if (started.err) break;
      helpers.push_back(std::move(started.value));
    }
    work();
    for (sync::Thread& helper : helpers) helper.Join();
  }

  const PathState& Of(const std::string& path) const { return states_[index_.at(path)]; }

 private:
  static PathState Stat(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {errno, false};
    return {0, S_ISDIR(st.st_mode)};
  }

  std::unordered_map<std::string, std::size_t> index_;
  std::vector<const std::string*> paths_;
  std::vector<PathState> states_;
};

// A rendered stack's directory and name, all the directory check needs of it.
struct StackDir {
  std::string Path;
  std::string Name;
};

void dirChecks(const std::vector<StackDir>& dirs, const PathStates& states,
               std::vector<Error>& errs) {
  for (const StackDir& stack : dirs) {
    const std::string& path = stack.Path;
    const PathState& state = states.Of(path);
    if (state.err != 0) {
      if (state.err == ENOENT || state.err == ENOTDIR) {
        errs.push_back(Errorf("non existent path {} to {} stack", path, stack.Name));
      } else {
        errs.push_back(Errorf("cannot stat path {} to {} stack: {}", path, stack.Name,
                              systemError(state.err)));
      }
    } else if (!state.dir) {
      errs.push_back(Errorf("non existent path {} to {} stack", path, stack.Name));
    }
  }
}

void variablePathChecks(const std::set<std::string>& paths, const PathStates& states,
                        std::vector<Error>& errs) {
  // std::set iterates in ascending byte order, the order the findings must come in.
  for (const std::string& path : paths) {
    const PathState& state = states.Of(path);
    if (state.err != 0) {
      if (state.err == ENOENT || state.err == ENOTDIR) {
        errs.push_back(Errorf("required variable file {} not found", path));
      } else {
        errs.push_back(Errorf("cannot stat variable file {}: {}", path, systemError(state.err)));
      }
    } else if (state.dir) {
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
  std::vector<std::vector<StackDir>> dirs(passes.size());
  std::set<std::string> variable_paths;
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    templating::Stacks rendered = templating::RenderStacks(config.Stacks, required, {}, {},
                                                           config.Default, *passes[pass]);
    dirs[pass].reserve(rendered.size());
    for (templating::Stack& stack : rendered) {
      for (std::string& path : model::VariablePaths(stack.Variables, stack.Stack, stack.Attributes)) {
        variable_paths.insert(std::move(path));
      }
      dirs[pass].push_back({std::move(stack.Stack.Path), std::move(stack.Stack.Name)});
    }
  }
  // Every path is looked at once, all at the same time, before the findings are listed.
  PathStates states;
  for (const std::vector<StackDir>& pass : dirs) {
    for (const StackDir& stack : pass) states.Add(stack.Path);
  }
  for (const std::string& path : variable_paths) states.Add(path);
  states.StatAll();
  for (const std::vector<StackDir>& pass : dirs) dirChecks(pass, states, out.Errors);
  variablePathChecks(variable_paths, states, out.Errors);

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
