#include "preflight/preflight.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dag/dag.h"
#include "model/paths.h"
#include "model/target_record.h"
#include "model/text.h"
#include "sync/thread.h"
#include "templating/render.h"

namespace stratoweft::preflight {
namespace {

Error systemError(int errnum) { return Error::New(std::strerror(errnum)); }

// Distinct texts, numbered in the order they were first added: an open-addressing table of
// views into texts that outlive it. A repository of thousands of stacks asks about tens of
// thousands of names and paths; one flat table costs far less than a node per text.
class TextIds {
 public:
  explicit TextIds(std::size_t expected = 0) { rehash(expected); }

  // The number of `text` and whether it was new.
  std::pair<std::uint32_t, bool> Insert(std::string_view text) {
    if (2 * (texts_.size() + 1) > slots_.size()) rehash(texts_.size() + 1);
    const std::uint32_t h = hashOf(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
      Slot& slot = slots_[k];
      if (slot.id == 0) {
        texts_.push_back(text);
        slot = {static_cast<std::uint32_t>(texts_.size()), h};
        return {slot.id - 1, true};
      }
      if (slot.hash == h && texts_[slot.id - 1] == text) return {slot.id - 1, false};
    }
  }

  std::optional<std::uint32_t> Find(std::string_view text) const {
    const std::uint32_t h = hashOf(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
      const Slot& slot = slots_[k];
      if (slot.id == 0) return std::nullopt;
      if (slot.hash == h && texts_[slot.id - 1] == text) return slot.id - 1;
    }
  }

  std::string_view Text(std::uint32_t id) const { return texts_[id]; }

 private:
  // id is the text's number + 1, so that 0 marks a free slot.
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t hash = 0;
  };

  static std::uint32_t hashOf(std::string_view text) {
    const std::uint64_t h =
        static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
  }

  // At least twice as many slots as `count` texts, so that probes stay short.
  void rehash(std::size_t count) {
    std::size_t size = 8;
    while (size < 2 * count) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& slot : old) {
      if (slot.id == 0) continue;
      std::size_t k = slot.hash & (size - 1);
      while (slots_[k].id != 0) k = (k + 1) & (size - 1);
      slots_[k] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
};

// A stack without a name runs in the working directory itself, and two stacks of one name run
// terraform in one directory at once; neither can be what the file meant.
void stackNameChecks(const model::Config& config, std::vector<Error>& errs) {
  TextIds names(config.Stacks.size());
  // Entries per name, by the name's number: names are numbered in the order of their first
  // entry, the order the repeats are reported in.
  std::vector<std::uint32_t> counts;
  counts.reserve(config.Stacks.size());
  int position = 0;
  for (const model::Stack& stack : config.Stacks) {
    ++position;
    if (model::TrimSpace(stack.Name).empty()) {
      errs.push_back(Errorf("stack at position {} has no name", position));
      continue;
    }
    const auto [id, added] = names.Insert(stack.Name);
    if (added) counts.push_back(0);
    ++counts[id];
  }
  for (std::uint32_t id = 0; id < counts.size(); ++id) {
    if (counts[id] > 1)
      errs.push_back(Errorf("{} stack is defined {} times", names.Text(id), counts[id]));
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
  explicit PathStates(std::size_t expected) : ids_(expected) { paths_.reserve(expected); }

  // The number of `path`'s state; `path` must outlive this object.
  std::uint32_t Add(const std::string& path) {
    const auto [id, added] = ids_.Insert(path);
    if (added) paths_.push_back(&path);
    return id;
  }

  // Stats every added path.
  void StatAll() {
    states_.assign(paths_.size(), PathState{});
    std::vector<char> known(paths_.size(), 0);
    answerFromListings(known);
    std::vector<std::uint32_t> rest;
    for (std::uint32_t i = 0; i < paths_.size(); ++i) {
      if (known[i] == 0) rest.push_back(i);
    }
    constexpr std::size_t kPerThread = 512;
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t threads = std::min(kMaxThreads, rest.size() / kPerThread);
    std::atomic<std::size_t> next{0};
    auto work = [this, &next, &rest] {
      constexpr std::size_t kBatch = 64;
      while (true) {
        const std::size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (begin >= rest.size()) return;
        const std::size_t end = std::min(rest.size(), begin + kBatch);
        for (std::size_t i = begin; i < end; ++i) states_[rest[i]] = Stat(*paths_[rest[i]]);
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

  const PathState& Of(std::uint32_t id) const { return states_[id]; }

 private:
  static PathState Stat(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {errno, false};
    return {0, S_ISDIR(st.st_mode)};
  }

  // Stacks mostly sit side by side in a few folders, and one listing of such a folder costs a
  // fraction of a stat per entry. The listing answers only for names it shows as a directory
  // or another file that is no link, and only once a path through the folder has resolved;
  // everything else (names it lacks, which a case-folding folder may still find, links,
  // entries of unknown type) is left to stat, so the answers are the ones stat would give.
  void answerFromListings(std::vector<char>& known) {
    constexpr std::size_t kListAtLeast = 64;
    struct Folder {
      std::string path;
      std::vector<std::uint32_t> members;
    };
    std::vector<Folder> folders;
    TextIds folder_ids;
    for (std::uint32_t i = 0; i < paths_.size(); ++i) {
      const std::string_view path = *paths_[i];
      const std::size_t cut = path.rfind('/');
      const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
      if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
          path.size() >= PATH_MAX) {
        continue;
      }
      const std::string_view folder = cut == std::string_view::npos ? std::string_view(".")
                                      : cut == 0                    ? std::string_view("/")
                                                                    : path.substr(0, cut);
      const auto [id, added] = folder_ids.Insert(folder);
      if (added) folders.push_back({std::string(folder), {}});
      folders[id].members.push_back(i);
    }
    for (const Folder& folder : folders) {
      if (folder.members.size() < kListAtLeast) continue;
      listFolder(folder.path, folder.members, known);
    }
  }

  void listFolder(const std::string& folder, const std::vector<std::uint32_t>& members,
                  std::vector<char>& known) {
    // A path through the folder must resolve first: it proves that the folder can be
    // searched, which reading it does not.
    constexpr std::size_t kTries = 4;
    bool resolved = false;
    for (std::size_t t = 0; t < std::min(kTries, members.size()) && !resolved; ++t) {
      states_[members[t]] = Stat(*paths_[members[t]]);
      known[members[t]] = 1;
      resolved = states_[members[t]].err == 0;
    }
    if (!resolved) return;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    TextIds names(members.size());
    for (std::uint32_t member : members) {
      const std::string& path = *paths_[member];
      names.Insert(std::string_view(path).substr(path.size() - nameLength(path)));
    }
    std::vector<unsigned char> types(members.size(), DT_UNKNOWN);
    // A folder far larger than the names asked about is read no further than a stat of each
    // of them would have cost.
    constexpr std::size_t kEntriesPerName = 16;
    const std::size_t limit = kEntriesPerName * members.size();
    std::size_t found = 0;
    for (std::size_t read = 0; read < limit && found < members.size(); ++read) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const auto id = names.Find(entry->d_name);
      if (!id) continue;
      types[*id] = entry->d_type;
      ++found;
    }
    ::closedir(dir);
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (known[members[k]] != 0) continue;
      switch (types[k]) {
        case DT_DIR:
          states_[members[k]] = {0, true};
          known[members[k]] = 1;
          break;
        case DT_REG:
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
          states_[members[k]] = {0, false};
          known[members[k]] = 1;
          break;
        default:
          break;
      }
    }
  }

  static std::size_t nameLength(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path.size() : path.size() - cut - 1;
  }

  TextIds ids_;
  std::vector<const std::string*> paths_;
  std::vector<PathState> states_;
};

// A stack's directory as one target renders it, and the number of its state.
struct StackDir {
  const std::string* Path;
  std::uint32_t State;
};

void dirChecks(const model::Stacks& stacks, const std::vector<StackDir>& dirs,
               const PathStates& states, std::vector<Error>& errs) {
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string& path = *dirs[i].Path;
    const std::string& name = stacks[i].Name;
    const PathState& state = states.Of(dirs[i].State);
    if (state.err != 0) {
      if (state.err == ENOENT || state.err == ENOTDIR) {
        errs.push_back(Errorf("non existent path {} to {} stack", path, name));
      } else {
        errs.push_back(
            Errorf("cannot stat path {} to {} stack: {}", path, name, systemError(state.err)));
      }
    } else if (!state.dir) {
      errs.push_back(Errorf("non existent path {} to {} stack", path, name));
    }
  }
}

// `paths` in ascending byte order, without repeats: the order the findings must come in.
void variablePathChecks(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>& ids, const PathStates& states,
                        std::vector<Error>& errs) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const PathState& state = states.Of(ids[i]);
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
  // The stack names, gathered only once a hook names stacks: most hooks name none.
  std::optional<TextIds> stacks;
  auto known = [&](const std::string& name) {
    if (!stacks) {
      stacks.emplace(config.Stacks.size());
      for (const model::Stack& stack : config.Stacks) stacks->Insert(stack.Name);
    }
    return stacks->Find(name).has_value();
  };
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
      if (!known(name)) {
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

using GraphPtr = std::shared_ptr<const dag::Graph<std::string>>;

// `built` is the configuration's graph when the caller has it.
void dependencyChecks(const model::Config& config, GraphPtr built, Output& out) {
  Result<GraphPtr> graph{std::move(built), {}};
  if (graph.value == nullptr) graph = config.Graph();
  if (graph.err) {
    if (const auto* cycle = graph.err.As<dag::CycleError<std::string>>()) {
      out.Errors.push_back(Errorf("stacks have at least one dependency cycle involving: {}",
                                  fmt::join(cycle->Vertices, ", ")));
    } else {
      out.Errors.push_back(graph.err);
    }
    return;
  }
  const dag::Graph<std::string>& g = *graph.value;
  // Per vertex, by its position: whether some stack has its name, and whether an enabled one
  // does. Every stack is a vertex.
  constexpr char kStack = 1;
  constexpr char kEnabled = 2;
  std::vector<char> kind(g.NumVertices(), 0);
  for (const model::Stack& stack : config.Stacks) {
    const auto position = g.Position(stack.Name);
    if (!position) continue;
    kind[*position] |= stack.Disabled ? kStack : kStack | kEnabled;
  }
  for (dag::Graph<std::string>::Index v = 0; v < g.NumVertices(); ++v) {
    if ((kind[v] & kStack) == 0) {
      out.Warnings.push_back(Errorf("dependencies stated for unknown stack {}", g.At(v)));
      continue;
    }
    for (const dag::Graph<std::string>::Index needed : g.PredecessorPositions(v)) {
      if ((kind[needed] & kStack) == 0) {
        out.Errors.push_back(Errorf("{} depends on unknown stack {}", g.At(v), g.At(needed)));
      } else if ((kind[v] & kEnabled) != 0 && (kind[needed] & kEnabled) == 0) {
        out.Errors.push_back(Errorf("{} depends on disabled stack {}", g.At(v), g.At(needed)));
      }
    }
  }
  out.Graph = std::move(graph.value);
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

  const model::Stacks& stacks = config.Stacks;
  const model::Variables required = config.Variables.Required();
  PathStates states(stacks.size());
  // Only what holds a placeholder is rendered; everything else is used as written, which is
  // what rendering would give under any target.
  std::deque<std::string> rendered_dirs;
  std::vector<std::vector<StackDir>> dirs(passes.size());
  std::vector<std::string> variable_paths;
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    // The attributes of each stack in turn: the target's over the defaults, and the stack's
    // own name, set for the stack at hand just before anything of it is rendered.
    model::Attributes attributes = config.Default.Merge(*passes[pass]);
    std::vector<char> applies(required.size());
    for (std::size_t v = 0; v < required.size(); ++v) {
      // Conditions on "stack" are left to the stack lists, so the target decides alone.
      applies[v] = !model::Variables{required[v]}.WhenAttributes(attributes).empty();
    }
    // A file named under the working directory without placeholders is one path for all.
    std::vector<char> listed(required.size(), 0);
    std::vector<StackDir>& pass_dirs = dirs[pass];
    pass_dirs.reserve(stacks.size());
    for (std::size_t i = 0; i < stacks.size(); ++i) {
      const model::Stack& stack = stacks[i];
      bool named = false;
      auto attributesOfStack = [&]() -> const model::Attributes& {
        if (!named) attributes.insert_or_assign("stack", stack.Name);
        named = true;
        return attributes;
      };
      const std::string* path = &stack.Path;
      if (templating::hasPlaceholder(stack.Path)) {
        path = &rendered_dirs.emplace_back(templating::renderStackPath(stack, attributesOfStack()));
      }
      // Most directories are the same for every target: their state is looked up once.
      const StackDir* before = pass > 0 ? &dirs[pass - 1][i] : nullptr;
      pass_dirs.push_back(
          {path, before != nullptr && *before->Path == *path ? before->State : states.Add(*path)});
      for (std::size_t v = 0; v < required.size(); ++v) {
        const model::Variable& variable = required[v];
        if (!applies[v] || listed[v]) continue;
        if (!variable.Stack.empty() && !variable.Stack.Contains(stack.Name)) continue;
        const bool fixed = !templating::hasPlaceholder(variable.Path);
        if (variable.Root == "stack") {
          variable_paths.push_back(model::JoinPath(
              *path, fixed ? variable.Path
                           : templating::renderString(variable.Path, attributesOfStack())));
        } else if (variable.Root == "config") {
          listed[v] = fixed;
          variable_paths.push_back(
              fixed ? variable.Path : templating::renderString(variable.Path, attributesOfStack()));
        }
      }
    }
  }
  std::sort(variable_paths.begin(), variable_paths.end());
  variable_paths.erase(std::unique(variable_paths.begin(), variable_paths.end()),
                       variable_paths.end());
  std::vector<std::uint32_t> variable_states;
  variable_states.reserve(variable_paths.size());
  for (const std::string& path : variable_paths) variable_states.push_back(states.Add(path));
  // Every path is looked at once, all at the same time, before the findings are listed.
  states.StatAll();
  for (const std::vector<StackDir>& pass_dirs : dirs) {
    dirChecks(stacks, pass_dirs, states, out.Errors);
  }
  variablePathChecks(variable_paths, variable_states, states, out.Errors);

  hookChecks(config, out.Errors);
  if (input.Targets) targetChecks(config, out.Errors);
  if (input.Dependencies) dependencyChecks(config, input.Graph, out);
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
