/*
 * Carries --changed-since through a command's flow. ChangedSinceDefaults settles --dependencies
 * after parsing. BeginChanges may start git detection before the configuration is read and hands
 * it over through ChangeRequest::Begun. SelectChangedStacks then finishes or runs that detection,
 * limited to the matched stack names, and reports warnings and removed stacks. It narrows the
 * selection through SelectChanged and sets an exit code when the flow should stop. ChangeNotes
 * formats the same detection for dry-run output.
 */
#include "app/changed_since.h"

#include <fmt/format.h>

#include "app/flow_support.h"
#include "changes/git.h"

namespace stratoweft::app {

void ChangedSinceDefaults(const std::string& changed_since, bool dependencies_given,
                          bool& dependencies) {
  // Example: "--changed-since main" without -d sets dependencies false, while "--changed-since
  // main -d" keeps the user's true; an empty ref changes nothing.
  if (!changed_since.empty() && !dependencies_given) dependencies = false;
}

std::shared_ptr<changes::Detection> BeginChanges(const std::string& ref, bool uncommitted,
                                                 const model::StackSelection& criteria,
                                                 const sync::Context& ctx) {
  // A null result tells SelectChangedStacks to run changes::Detect itself.
  if (ref.empty()) return nullptr;
  changes::Options options;
  options.Ref = ref;
  options.Uncommitted = uncommitted;
  return std::make_shared<changes::Detection>(options, ctx, /*walk_now=*/criteria.MatchAny());
}

ChangedRun SelectChangedStacks(const model::Config& config, const model::Stacks& matched,
                               const ChangeRequest& request, std::FILE* out, std::FILE* err,
                               const sync::Context& ctx) {
  ChangedRun run;
  changes::Options options;
  options.Ref = request.Ref;
  options.Uncommitted = request.Uncommitted;
  options.Target = request.Target;
  options.Action = request.Action;
  // Only the chosen stacks can be narrowed to the changed ones; the rest join, if at all, as
  // dependants or prerequisites, whatever their own changes.
  options.Stacks.emplace();
  for (const model::Stack& stack : matched) options.Stacks->insert(stack.Name);
  // An early detection is finished with the now-loaded config; otherwise detection runs here
  // synchronously with the same options.
  auto [found, detect_err] = request.Begun ? request.Begun->Finish(config, options)
                                           : changes::Detect(config, options, ctx);
  // Any error after cancellation is reported as an interruption, without its own text, so a
  // cancelled run gives the same message either way.
  if (detect_err.Is(changes::ErrInterrupted) || (detect_err && ctx.Canceled())) {
    run.Code = Report(err, "change detection was interrupted", {}, 3);
    return run;
  }
  if (detect_err) {
    run.Code = Report(err, "change detection has failed", {detect_err}, 3);
    return run;
  }
  run.Changes = std::move(found);
  const changes::Changes& changes = run.Changes;
  if (!changes.Warnings.empty()) {
    // Warnings use code 0 and never end the flow; Report's return value is ignored here.
    Report(err, "change detection has produced warnings", changes.Warnings, 0, Severity::kWarning);
  }
  if (!changes.Removed.empty()) {
    std::vector<Error> removed;
    for (const std::string& name : changes.Removed) {
      // Example: stack "net", ref "main", DestroyCommand "stratoweft destroy" gives "net was
      // removed since main; run "stratoweft destroy -s net" on main before merging".
      removed.push_back(Errorf("{} was removed since {}; run \"{} -s {}\" on {} before merging",
                               name, changes.Since.Ref, request.DestroyCommand, name,
                               changes.Since.Ref));
    }
    Report(err, fmt::format("stacks were removed since {}", changes.Since.Ref), removed, 0,
           Severity::kWarning);
  }

  run.Selection = SelectChanged(config, matched, changes.Changed, request.Dependants,
                                request.Dependencies, request.Transpose, request.Reverse);
  if (run.Selection.Err) {
    run.Code = Report(err, "could not build dependency graph", {run.Selection.Err}, 4);
    return run;
  }
  // Code 0 tells the caller to stop successfully; otherwise Code stays -1 and the narrowed
  // selection is run.
  if (run.Selection.Stacks.empty()) {
    fmt::print(out, "no stacks changed since {} (merge base {})\n", changes.Since.Ref,
               changes.Since.Short);
    std::fflush(out);
    run.Code = 0;
  }
  return run;
}

std::vector<std::string> ChangeNotes(const changes::Changes& changes) {
  std::vector<std::string> notes;
  // The first note always comes first; removed stacks follow in the order detection listed them.
  notes.push_back(fmt::format(
      "changed since {}: merge base {} of {}, {}", changes.Since.Ref, changes.Since.Short,
      changes.Since.Date,
      changes.Since.Uncommitted ? "uncommitted changes included" : "committed changes only"));
  for (const std::string& name : changes.Removed) {
    notes.push_back(fmt::format("removed since {}: {} (not run)", changes.Since.Ref, name));
  }
  return notes;
}

}  // namespace stratoweft::app
