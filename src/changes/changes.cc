#include "changes/changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "changes/compare.h"
#include "changes/git.h"
#include "changes/modules.h"
#include "changes/paths.h"
#include "model/paths.h"
#include "model/read_config.h"
#include "model/text.h"
#include "templating/render.h"

namespace stratoweft::changes {
namespace {

// git's first line of complaint, for messages of our own.
std::string GitText(const GitOutput& out) {
  std::string_view text = out.Err;
  if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
    text = text.substr(0, end);
  }
  std::string line = model::TrimSpace(text);
  if (line.empty()) line = fmt::format("exit status {}", out.Code);
  return line;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct Revisions {
  std::string Prefix;
  std::string MergeBase;
};

// One rev-parse answers where we are in the work tree, whether the clone is shallow and, through
// the symmetric range, what the merge base is.
Result<std::unique_ptr<GitRun>> StartFindBase(const Options& options) {
  return GitRun::Start(
      {"rev-parse", "--show-prefix", "--is-shallow-repository", options.Ref + "...HEAD"},
      options.Dir);
}

Result<Revisions> FindBase(GitRun& run, const Options& options, const sync::Context& ctx) {
  auto [out, err] = run.Wait(ctx);
  if (err) return {{}, err};
  if (out.Code != 0) {
    const std::string text = GitText(out);
    if (out.Err.find("not a git repository") != std::string::npos) {
      return {{}, Errorf("--changed-since needs a git work tree: {}", text)};
    }
    if (out.Err.find("unknown revision") != std::string::npos ||
        out.Err.find("bad revision") != std::string::npos) {
      return {{},
              Errorf("unknown revision {}: {}; check its spelling, or fetch it first", options.Ref,
                     text)};
    }
    return {{}, Errorf("cannot compare with {}: {}", options.Ref, text)};
  }
  const std::vector<std::string> lines = Lines(out.Out);
  Revisions revisions;
  bool shallow = false;
  if (!lines.empty()) revisions.Prefix = lines[0];
  if (lines.size() > 1) shallow = lines[1] == "true";
  for (std::size_t i = 2; i < lines.size(); ++i) {
    // Criss-cross histories have several merge bases; git merge-base would pick one of them too.
    if (lines[i].starts_with('^')) {
      revisions.MergeBase = lines[i].substr(1);
      break;
    }
  }
  if (revisions.MergeBase.empty()) {
    if (shallow) {
      return {{},
              Errorf("no merge base of {} and HEAD: the clone is shallow; fetch full history "
                     "(fetch-depth: 0) or git fetch --deepen",
                     options.Ref)};
    }
    return {{}, Errorf("no merge base of {} and HEAD: their histories are unrelated", options.Ref)};
  }
  return {std::move(revisions), {}};
}

Error GitFailed(std::string_view what, const GitOutput& out) {
  return Errorf("git {} failed: {}", what, GitText(out));
}

void AddReason(std::map<std::string, std::vector<std::string>>& changed, const std::string& name,
               std::string reason) {
  std::vector<std::string>& reasons = changed[name];
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
    reasons.push_back(std::move(reason));
  }
}

// Where a changed path can lead: the stacks' directories, variable files and local modules.
struct StackIndex {
  templating::Stacks Stacks;
  // Whether a stack's own changes are looked for; every stack's directory is indexed all the
  // same, since a path belongs to the deepest stack directory that holds it.
  std::vector<bool> Wanted;
  DirectoryIndex Directories;
  std::map<std::string, std::vector<std::size_t>> VariableFiles;
  DirectoryIndex Modules;
};

StackIndex BuildIndex(const model::Config& config, const Options& options) {
  StackIndex index;
  index.Stacks =
      templating::RenderStacks(config.Stacks, config.Variables, config.Hooks, config.Backend,
                               config.Default, config.TargetAttributes(options.Target));
  const templating::Stacks& stacks = index.Stacks;
  index.Wanted.resize(stacks.size(), true);
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    index.Directories.Add(stacks[i].Stack.Path, i);
    if (options.Stacks && !options.Stacks->contains(stacks[i].Stack.Name)) {
      index.Wanted[i] = false;
      continue;
    }
    for (const std::string& path :
         model::VariablePaths(stacks[i].Variables, stacks[i].Stack, stacks[i].Attributes)) {
      index.VariableFiles[model::CleanPath(path)].push_back(i);
    }
  }
  return index;
}

// The directories of the wanted stacks, each once, for their module blocks.
std::vector<std::string> StackDirectories(const StackIndex& index) {
  std::vector<std::string> dirs;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < index.Stacks.size(); ++i) {
    const std::string& path = index.Stacks[i].Stack.Path;
    if (index.Wanted[i] && seen.insert(path).second) dirs.push_back(path);
  }
  return dirs;
}

void IndexModules(StackIndex& index, ModuleReader& reader) {
  for (std::size_t i = 0; i < index.Stacks.size(); ++i) {
    if (!index.Wanted[i]) continue;
    for (const std::string& dir : reader.Modules(index.Stacks[i].Stack.Path)) {
      index.Modules.Add(dir, i);
    }
  }
}

// The changed paths, relative to the working directory, mapped onto the wanted stacks.
void MapFiles(const model::Config& config, const StackIndex& index,
              const std::vector<std::string>& paths,
              std::map<std::string, std::vector<std::string>>& changed) {
  const templating::Stacks& stacks = index.Stacks;
  for (const std::string& path : paths) {
    if (const auto* ids = index.Directories.Deepest(path)) {
      for (std::size_t id : *ids) {
        if (index.Wanted[id]) AddReason(changed, stacks[id].Stack.Name, "changed-files:" + path);
      }
    }
    if (auto it = index.VariableFiles.find(path); it != index.VariableFiles.end()) {
      for (std::size_t id : it->second) {
        AddReason(changed, stacks[id].Stack.Name, "variables:" + path);
      }
    }
  }

  if (!index.Modules.empty()) {
    for (const std::string& path : paths) {
      std::vector<std::size_t> ids = index.Modules.All(path);
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      for (std::size_t id : ids) AddReason(changed, stacks[id].Stack.Name, "module:" + path);
    }
  }

  for (std::size_t i = 0; i < config.Stacks.size(); ++i) {
    if (!index.Wanted[i]) continue;
    auto watch = config.Watch.find(config.Stacks[i].Name);
    if (watch == config.Watch.end()) continue;
    const std::vector<std::string> globs =
        templating::renderStrings(watch->second, stacks[i].Attributes);
    for (const std::string& path : paths) {
      for (const std::string& glob : globs) {
        if (GlobMatch(glob, path)) {
          AddReason(changed, stacks[i].Stack.Name, "watch:" + path);
          break;
        }
      }
    }
  }
}

// What git says has changed: the merge base and the paths, relative to the working directory.
struct GitSide {
  Revisions Found;
  std::set<std::string> Paths;
  bool ConfigChanged = false;
  bool ConfigAdded = false;
};

// The paths, relative to the working directory, that git is asked about; none: the whole tree.
using Pathspecs = std::optional<std::vector<std::string>>;

Result<std::unique_ptr<GitRun>> StartUntracked(const Options& options, const Pathspecs& only) {
  std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard",
                                   "-z",       "--full-name", "--"};
  if (only) {
    args.insert(args.end(), only->begin(), only->end());
  } else {
    args.push_back(":/");
  }
  return GitRun::Start(args, options.Dir);
}

// The tracked files that differ from the merge base `found`, and the untracked files that
// `untracked_run` (if any) lists.
Result<GitSide> ReadChanges(const Options& options, Revisions found, GitRun* untracked_run,
                            const Pathspecs& only, const sync::Context& ctx) {
  GitSide side;
  side.Found = std::move(found);
  // Tracked files against the merge base: with the work tree, or with HEAD alone. Renames are
  // split into a deletion and an addition, so that both places count.
  std::vector<std::string> diff_args = {"diff",          "--name-status",    "-z",
                                        "--no-renames",  "--no-relative",    "--no-ext-diff",
                                        "--no-textconv", side.Found.MergeBase};
  if (!options.Uncommitted) diff_args.push_back("HEAD");
  diff_args.push_back("--");
  if (only) diff_args.insert(diff_args.end(), only->begin(), only->end());
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [diff_run, diff_start_err] = GitRun::Start(diff_args, options.Dir);
  if (diff_start_err) return {{}, diff_start_err};
  auto [diff, diff_err] = diff_run->Wait(ctx);
  if (diff_err) return {{}, diff_err};
  if (diff.Code != 0) return {{}, GitFailed("diff", diff)};

  const std::string& prefix = side.Found.Prefix;
  const std::string config_path = prefix + std::string(model::kConfigFile);
  for (const FileChange& change : ParseNameStatus(diff.Out)) {
    if (change.Path == config_path) {
      side.ConfigChanged = true;
      side.ConfigAdded = change.Status == 'A';
    }
    side.Paths.insert(FromTop(change.Path, prefix));
  }
  if (untracked_run) {
    auto [untracked, untracked_err] = untracked_run->Wait(ctx);
    if (untracked_err) return {{}, untracked_err};
    if (untracked.Code != 0) return {{}, GitFailed("ls-files", untracked)};
    for (const std::string& path : SplitNul(untracked.Out)) {
      if (path == config_path) {
        side.ConfigChanged = true;
        side.ConfigAdded = true;
      }
      side.Paths.insert(FromTop(path, prefix));
    }
  }
  return {std::move(side), {}};
}

// The git side of a detection that walks the whole work tree: the merge base, then the tracked
// files that differ from it, the untracked files listed meanwhile since they need no merge base.
Result<GitSide> AskGit(const Options& options, const sync::Context& ctx) {
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [find_run, find_start_err] = StartFindBase(options);
  if (find_start_err) return {{}, find_start_err};
  std::unique_ptr<GitRun> untracked_run;
  if (options.Uncommitted) {
    auto [run, start_err] = StartUntracked(options, std::nullopt);
    if (start_err) return {{}, start_err};
    untracked_run = std::move(run);
  }
  auto [revisions, err] = FindBase(*find_run, options, ctx);
  if (err) return {{}, err};
  return ReadChanges(options, std::move(revisions), untracked_run.get(), std::nullopt, ctx);
}

Result<Revisions> AskBase(const Options& options, const sync::Context& ctx) {
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [find_run, find_start_err] = StartFindBase(options);
  if (find_start_err) return {{}, find_start_err};
  return FindBase(*find_run, options, ctx);
}

// Up to this many wanted stacks, and this many paths of theirs, git is given the paths: its
// walks of the whole work tree cost far more than matching a few hundred paths.
constexpr std::size_t kNarrowStacks = 64;
constexpr std::size_t kNarrowPathspecs = 512;

// Whether the wanted stacks are few and none has watch globs, so that git can be asked about
// their own paths instead of walking the whole work tree.
bool FewStacks(const model::Config& config, const Options& options, const StackIndex& index) {
  if (!options.Stacks) return false;
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < index.Stacks.size(); ++i) {
    if (!index.Wanted[i]) continue;
    if (++wanted > kNarrowStacks) return false;
    // A glob may match anywhere.
    if (auto watch = config.Watch.find(config.Stacks[i].Name);
        watch != config.Watch.end() && !watch->second.empty()) {
      return false;
    }
  }
  return true;
}

// Every path a change of the wanted stacks can come from: their folders, their local modules,
// their variable files and stratoweft.yml. None when one of them cannot be given to git as it
// is, or when there are too many.
Pathspecs NarrowPathspecs(const StackIndex& index, ModuleReader& reader) {
  std::set<std::string> paths = {std::string(model::kConfigFile)};
  for (std::size_t i = 0; i < index.Stacks.size(); ++i) {
    if (!index.Wanted[i]) continue;
    const std::string& dir = index.Stacks[i].Stack.Path;
    paths.insert(model::CleanPath(dir));
    for (const std::string& module : reader.Modules(dir)) paths.insert(module);
  }
  for (const auto& entry : index.VariableFiles) paths.insert(entry.first);
  if (paths.size() > kNarrowPathspecs) return std::nullopt;
  for (const std::string& path : paths) {
    if (!PlainPathspec(path)) return std::nullopt;
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

}  // namespace

struct Detection::GitWork {
  // The thread walks the work tree at once (Answer), or finds the merge base alone (Base) and
  // leaves the walk to Finish.
  bool WalkNow = false;
  bool Started = false;
  Result<GitSide> Answer;
  Result<Revisions> Base;
};

Detection::Detection(const Options& options, const sync::Context& ctx, bool walk_now)
    : git_(std::make_unique<GitWork>()) {
  std::tie(ctx_, cancel_) = sync::WithCancel(ctx);
  git_->WalkNow = walk_now;
  // git is waited for under the context, so that an interrupt ends the thread soon. A system
  // that refuses the thread leaves git to Finish.
  auto [thread, err] =
      sync::TryStartThread([work = git_.get(), options, ctx = ctx_, walk_now] {
        if (walk_now) {
          work->Answer = AskGit(options, ctx);
        } else {
          work->Base = AskBase(options, ctx);
        }
      });
  if (!err) {
    thread_ = std::move(thread);
    git_->Started = true;
  }
}

Detection::~Detection() {
  cancel_();
  if (thread_.Joinable()) thread_.Join();
}

Result<Changes> Detection::Finish(const model::Config& config, const Options& options) {
  StackIndex index = BuildIndex(config, options);
  ModuleReader reader(options.Dir);
  // A few stacks' folders are read here, so that git is asked about their paths alone; many
  // are read on other threads while git walks the work tree.
  Pathspecs only;
  bool modules_read = false;
  if (!git_->WalkNow && FewStacks(config, options, index)) {
    only = NarrowPathspecs(index, reader);
    modules_read = true;
  }
  std::optional<ModuleScan> scan;
  if (!modules_read) scan.emplace(options.Dir, StackDirectories(index), ctx_);

  Result<GitSide> answer;
  if (git_->WalkNow) {
    if (git_->Started) {
      thread_.Join();
      answer = std::move(git_->Answer);
    } else {
      answer = AskGit(options, ctx_);
    }
  } else {
    std::unique_ptr<GitRun> untracked_run;
    Error start_err;
    if (options.Uncommitted && !ctx_.Canceled()) {
      auto started = StartUntracked(options, only);
      untracked_run = std::move(started.value);
      start_err = started.err;
    }
    Result<Revisions> base;
    if (git_->Started) {
      thread_.Join();
      base = std::move(git_->Base);
    } else {
      base = AskBase(options, ctx_);
    }
    if (base.err) {
      answer.err = base.err;
    } else if (ctx_.Canceled()) {
      answer.err = ErrInterrupted;
    } else if (start_err) {
      answer.err = start_err;
    } else {
      answer = ReadChanges(options, std::move(base.value), untracked_run.get(), only, ctx_);
    }
  }
  auto [side, err] = std::move(answer);
  if (err) return {{}, err};
  const Revisions& revisions = side.Found;
  const sync::Context& ctx = ctx_;

  Changes result;
  result.Since.Ref = options.Ref;
  result.Since.Commit = revisions.MergeBase;
  result.Since.Short = revisions.MergeBase.substr(0, 7);
  result.Since.Uncommitted = options.Uncommitted;
  const bool config_added = side.ConfigAdded;
  const std::set<std::string>& paths = side.Paths;

  // The merge base's date, and its configuration when ours differs from it; git reads them
  // while the paths are mapped. show compares a commit with its parent even when it prints
  // nothing of the comparison (all of the tree for a first commit), so the date alone comes
  // from log, which does not.
  const bool read_base = side.ConfigChanged && !config_added;
  std::vector<std::string> show_args;
  if (read_base) {
    show_args = {"show",
                 "-s",
                 "--no-color",
                 "--format=%cI%x00",
                 revisions.MergeBase,
                 revisions.MergeBase + ":./" + std::string(model::kConfigFile)};
  } else {
    show_args = {"log", "-1", "--no-walk", "--no-color", "--format=%cI%x00", revisions.MergeBase};
  }
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [show_run, show_start_err] = GitRun::Start(show_args, options.Dir);
  if (show_start_err) return {{}, show_start_err};

  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (!Generated(path)) files.push_back(path);
  }
  // Module folders matter only to a path that counts; without one the reading is abandoned.
  if (modules_read) {
    IndexModules(index, reader);
  } else if (!files.empty()) {
    if (!scan->Finish(reader)) return {{}, ErrInterrupted};
    IndexModules(index, reader);
  }
  MapFiles(config, index, files, result.Changed);

  auto [show, show_err] = show_run->Wait(ctx);
  if (show_err) return {{}, show_err};
  if (show.Code != 0) return {{}, GitFailed(show_args.front(), show)};
  std::string_view shown = show.Out;
  const std::size_t nul = shown.find('\0');
  result.Since.Date = std::string(shown.substr(0, nul));
  shown = nul == std::string_view::npos ? std::string_view() : shown.substr(nul + 1);
  if (shown.starts_with('\n')) shown.remove_prefix(1);

  if (config_added) {
    for (const model::Stack& stack : config.Stacks) {
      AddReason(result.Changed, stack.Name, "config:added");
    }
  } else if (read_base) {
    auto [base, base_err] = model::ParseConfig(
        shown, fmt::format("{}:{}", result.Since.Short, model::kConfigFile), ".");
    if (base_err) {
      result.Warnings.push_back(
          Errorf("{} at {} cannot be read, so every stack counts as changed: {}",
                 model::kConfigFile, result.Since.Short, base_err));
      for (const model::Stack& stack : config.Stacks) {
        AddReason(result.Changed, stack.Name, "config:unreadable");
      }
    } else {
      StackDifference difference = CompareConfigs(base, config, options.Target, options.Action);
      for (auto& [name, reasons] : difference.Changed) {
        for (std::string& reason : reasons) AddReason(result.Changed, name, std::move(reason));
      }
      result.Removed = std::move(difference.Removed);
    }
  }
  if (options.Stacks) {
    std::erase_if(result.Changed,
                  [&](const auto& entry) { return !options.Stacks->contains(entry.first); });
  }
  return {std::move(result), {}};
}

Result<Changes> Detect(const model::Config& config, const Options& options,
                       const sync::Context& ctx) {
  // The configuration is known, so git can wait for it and walk only what the stacks need.
  Detection detection(options, ctx, /*walk_now=*/false);
  return detection.Finish(config, options);
}

}  // namespace stratoweft::changes
