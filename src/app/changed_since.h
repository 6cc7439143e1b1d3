#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/selection.h"
#include "changes/changes.h"
#include "model/config.h"
#include "model/stack_selection.h"
#include "sync/context.h"

// --changed-since in a command's flow: change detection, its reports, and the narrowed
// selection.
namespace stratoweft::app {

struct ChangeRequest {
  std::string Ref;
  bool Uncommitted = true;
  bool Dependants = false;
  bool Dependencies = false;
  // The command's orientation, as Selection takes it.
  bool Transpose = false;
  bool Reverse = false;
  // The target the stacks are rendered for and the action whose hooks count (empty: any).
  std::string Target;
  std::string Action;
  // The destroy command a removed stack needs, up to the stack's name ("stratoweft destroy" or
  // "stratoweft destroy prod").
  std::string DestroyCommand;
  // The detection BeginChanges started for this request, if any.
  std::shared_ptr<changes::Detection> Begun;
};

// Starts git for --changed-since `ref` (nothing when it is empty) before the configuration is
// read; SelectChangedStacks takes it through ChangeRequest::Begun. When `criteria` choose every
// stack, git walks the whole work tree at once; else the walk waits for the chosen stacks, whose
// own paths may be all git needs to look at.
std::shared_ptr<changes::Detection> BeginChanges(const std::string& ref, bool uncommitted,
                                                 const model::StackSelection& criteria,
                                                 const sync::Context& ctx);

struct ChangedRun {
  // The exit code when the flow ends here (failures 3; an empty selection 0), else -1.
  int Code = -1;
  Selected Selection;
  changes::Changes Changes;
};

// Detects the changes, prints the warnings of an unreadable base configuration and of removed
// stacks on `err`, and narrows `matched` (the stacks the names and tags chose, without
// prerequisites, in configuration order). A failure is reported on `err` with code 3; when no
// stack is left, "no stacks changed since REF (merge base SHORT)" goes to `out` and the code
// is 0.
ChangedRun SelectChangedStacks(const model::Config& config, const model::Stacks& matched,
                               const ChangeRequest& request, std::FILE* out, std::FILE* err,
                               const sync::Context& ctx);

// The dry-run note of a detection: "changed since REF: merge base SHORT of DATE, with
// uncommitted changes", and one "removed since REF: NAME" per removed stack.
std::vector<std::string> ChangeNotes(const changes::Changes& changes);

// Settles --dependencies after parsing: under --changed-since it is off unless the command line
// gave it, since re-running unchanged prerequisites would apply their drift as a side effect.
void ChangedSinceDefaults(const std::string& changed_since, bool dependencies_given,
                          bool& dependencies);

}  // namespace stratoweft::app
