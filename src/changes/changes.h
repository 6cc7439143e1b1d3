#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/config.h"
#include "sync/context.h"
#include "sync/thread.h"

// Which stacks changed since a git revision, with the reasons, through the git command line: at
// most four git processes per call, whatever the number of stacks or changed files.
namespace stratoweft::changes {

struct Options {
  // The revision to compare with; the comparison starts at its merge base with HEAD.
  std::string Ref;
  // Uncommitted changes and untracked files count too.
  bool Uncommitted = true;
  // The target the stacks are rendered for (empty: none) and the action whose hooks count
  // (empty: any).
  std::string Target;
  std::string Action;
  // Where git runs and stratoweft.yml is. The configuration's stack paths are relative to it,
  // as ReadConfig(".") gives them when it is the working directory.
  std::string Dir = ".";
  // When given, only these stacks' changes are looked for: Changed names no others, and no
  // other stack's folder is read for module blocks. A selection that is narrowed to the changed
  // stacks needs no more than the stacks it chose.
  std::optional<std::set<std::string>> Stacks;
};

// The revision the changes are counted from.
struct Base {
  std::string Ref;
  std::string Commit;
  // The first seven characters of Commit.
  std::string Short;
  // The merge base's committer date, strict ISO 8601.
  std::string Date;
  bool Uncommitted = true;
};

struct Changes {
  Base Since;
  // Each changed stack of the configuration with its reasons: "changed-files:PATH",
  // "variables:PATH", "module:PATH", "watch:PATH" and the "config:..." reasons of
  // CompareConfigs, in that order.
  std::map<std::string, std::vector<std::string>> Changed;
  // Stacks of the base's configuration that the working configuration no longer has.
  std::vector<std::string> Removed;
  // What the caller should say without failing: a base configuration that cannot be read.
  std::vector<Error> Warnings;
};

// A detection whose git side starts before the configuration is read, since it needs nothing
// from it: the merge base, and with `walk_now` the tracked and untracked changes of the whole
// work tree, are found while the caller reads stratoweft.yml and builds the graph. Without
// `walk_now` the walks wait for Finish, which asks git about the chosen stacks' own paths when
// Options::Stacks names only a few: far cheaper than a walk of a large work tree.
class Detection {
 public:
  // Starts git for the Ref, Uncommitted and Dir of `options` under `ctx`.
  Detection(const Options& options, const sync::Context& ctx, bool walk_now);
  Detection(const Detection&) = delete;
  Detection& operator=(const Detection&) = delete;
  // Stops git where it is, when nobody finished the detection.
  ~Detection();

  // Reads the stacks of `config` for the Target, Action and Stacks of `options` (its Ref,
  // Uncommitted and Dir are those begun with), waits for git and tells what changed, as Detect
  // does. Call once.
  Result<Changes> Finish(const model::Config& config, const Options& options);

 private:
  struct GitWork;

  sync::Context ctx_;
  sync::CancelFunc cancel_;
  std::unique_ptr<GitWork> git_;
  sync::Thread thread_;
};

// Compares the work tree (or HEAD, without Uncommitted) with the merge base of `options.Ref`
// and HEAD. The errors: not a git work tree, an unknown revision, no merge base (with the hint
// for a shallow clone), git failing otherwise, each with git's own text; ErrInterrupted when
// `ctx` is cancelled, with git stopped.
Result<Changes> Detect(const model::Config& config, const Options& options,
                       const sync::Context& ctx);

}  // namespace stratoweft::changes
