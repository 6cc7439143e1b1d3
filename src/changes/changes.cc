#include "changes/changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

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
Result<Revisions> FindBase(const Options& options, const sync::Context& ctx) {
  auto [out, err] =
      RunGit({"rev-parse", "--show-prefix", "--is-shallow-repository", options.Ref + "...HEAD"},
             options.Dir, ctx);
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
  ModuleReader reader(options.Dir);
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    index.Directories.Add(stacks[i].Stack.Path, i);
    for (const std::string& path :
         model::VariablePaths(stacks[i].Variables, stacks[i].Stack, stacks[i].Attributes)) {
      index.VariableFiles[model::CleanPath(path)].push_back(i);
    }
    for (const std::string& dir : reader.Modules(stacks[i].Stack.Path)) index.Modules.Add(dir, i);
  }
  return index;
}

// The changed paths, relative to the working directory, mapped onto the stacks.
void MapFiles(const model::Config& config, const StackIndex& index,
              const std::vector<std::string>& paths,
              std::map<std::string, std::vector<std::string>>& changed) {
  const templating::Stacks& stacks = index.Stacks;
  for (const std::string& path : paths) {
    if (const auto* ids = index.Directories.Deepest(path)) {
      for (std::size_t id : *ids) {
        AddReason(changed, stacks[id].Stack.Name, "changed-files:" + path);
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

}  // namespace

Result<Changes> Detect(const model::Config& config, const Options& options,
                       const sync::Context& ctx) {
  auto [revisions, err] = FindBase(options, ctx);
  if (err) return {{}, err};

  Changes result;
  result.Since.Ref = options.Ref;
  result.Since.Commit = revisions.MergeBase;
  result.Since.Short = revisions.MergeBase.substr(0, 7);
  result.Since.Uncommitted = options.Uncommitted;

  // Tracked files against the merge base: with the work tree, or with HEAD alone. Renames are
  // split into a deletion and an addition, so that both places count. The untracked files are
  // listed at the same time, and the stacks are indexed while both walk the work tree.
  std::vector<std::string> diff_args = {"diff",          "--name-status",    "-z",
                                        "--no-renames",  "--no-relative",    "--no-ext-diff",
                                        "--no-textconv", revisions.MergeBase};
  if (!options.Uncommitted) diff_args.push_back("HEAD");
  diff_args.push_back("--");
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [diff_run, diff_start_err] = GitRun::Start(diff_args, options.Dir);
  if (diff_start_err) return {{}, diff_start_err};
  std::unique_ptr<GitRun> untracked_run;
  if (options.Uncommitted) {
    auto [run, start_err] = GitRun::Start(
        {"ls-files", "--others", "--exclude-standard", "-z", "--full-name", "--", ":/"},
        options.Dir);
    if (start_err) return {{}, start_err};
    untracked_run = std::move(run);
  }
  const StackIndex index = BuildIndex(config, options);

  auto [diff, diff_err] = diff_run->Wait(ctx);
  if (diff_err) return {{}, diff_err};
  if (diff.Code != 0) return {{}, GitFailed("diff", diff)};

  const std::string config_path = revisions.Prefix + std::string(model::kConfigFile);
  bool config_changed = false;
  bool config_added = false;
  std::set<std::string> paths;
  for (const FileChange& change : ParseNameStatus(diff.Out)) {
    if (change.Path == config_path) {
      config_changed = true;
      config_added = change.Status == 'A';
    }
    paths.insert(FromTop(change.Path, revisions.Prefix));
  }
  if (untracked_run) {
    auto [untracked, untracked_err] = untracked_run->Wait(ctx);
    if (untracked_err) return {{}, untracked_err};
    if (untracked.Code != 0) return {{}, GitFailed("ls-files", untracked)};
    for (const std::string& path : SplitNul(untracked.Out)) {
      if (path == config_path) {
        config_changed = true;
        config_added = true;
      }
      paths.insert(FromTop(path, revisions.Prefix));
    }
  }

  // The merge base's date, and its configuration when ours differs from it.
  const bool read_base = config_changed && !config_added;
  std::vector<std::string> show_args = {"show", "-s", "--no-color", "--format=%cI%x00",
                                        revisions.MergeBase};
  if (read_base) show_args.push_back(revisions.MergeBase + ":./" + std::string(model::kConfigFile));
  auto [show, show_err] = RunGit(show_args, options.Dir, ctx);
  if (show_err) return {{}, show_err};
  if (show.Code != 0) return {{}, GitFailed("show", show)};
  std::string_view shown = show.Out;
  const std::size_t nul = shown.find('\0');
  result.Since.Date = std::string(shown.substr(0, nul));
  shown = nul == std::string_view::npos ? std::string_view() : shown.substr(nul + 1);
  if (shown.starts_with('\n')) shown.remove_prefix(1);

  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (!Generated(path)) files.push_back(path);
  }
  MapFiles(config, index, files, result.Changed);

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
  return {std::move(result), {}};
}

}  // namespace stratoweft::changes
