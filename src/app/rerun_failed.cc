/*
 * Turns a --rerun-failed report into this run's choices. It covers the dependency default, loading
 * the report and exiting with 3 when it is unusable, and keeping only stacks the report marks to
 * do again. It also prints the two nothing-to-rerun messages and writes the notes for the record
 * and the console. The report's Again set decides what runs, and its Succeeded set feeds both the
 * record's previously succeeded stacks and the console note.
 */
#include "app/rerun_failed.h"

#include <fmt/format.h>

#include <set>

#include "app/flow_support.h"

namespace stratoweft::app {

void RerunFailedDefaults(const std::string& rerun_failed, bool dependencies_given,
                         bool& dependencies) {
  // Only an explicitly given --dependencies stays on during a rerun. Without --rerun-failed the
  // value is left untouched.
  if (!rerun_failed.empty() && !dependencies_given) dependencies = false;
}

RerunCheck CheckRerun(const report::RerunRequest& request, const model::Config& config,
                      std::FILE* err) {
  RerunCheck check;
  check.Rerun = report::LoadRerun(request.Shown, request, config.Stacks);
  // Code is set only when loading produced errors, and then always to 3 after the errors are
  // printed.
  if (!check.Rerun.Errors.empty()) {
    check.Code = Report(err, "input validation has failed", check.Rerun.Errors, 3);
  }
  return check;
}

model::Stacks StacksToRerun(const model::Stacks& matched, const report::Rerun& rerun) {
  model::Stacks out;
  for (const model::Stack& stack : matched) {
    // Keeps the matched order and drops every stack that Again does not name.
    if (rerun.Again.contains(stack.Name)) out.push_back(stack);
  }
  return out;
}

Selected SelectRerun(const model::Config& config, const model::Stacks& matched,
                     const report::Rerun& rerun, bool dependencies, bool transpose, bool reverse) {
  // The stacks left to do play the part of changed stacks; dependants are a --changed-since
  // notion and stay out.
  return SelectChanged(config, matched, rerun.Again, /*dependants=*/false, dependencies, transpose,
                       reverse);
}

bool NothingToRerun(const model::Stacks& matched, const report::Rerun& rerun,
                    const std::string& shown, std::FILE* out) {
  // An empty Again is tested first, so it gets the "every stack succeeded" message even when
  // nothing matched either. Both messages flush the output and return true; otherwise nothing is
  // printed.
  if (rerun.Again.empty()) {
    fmt::print(out, "nothing to rerun: every stack in {} succeeded\n", shown);
  } else if (StacksToRerun(matched, rerun).empty()) {
    fmt::print(out, "nothing to rerun: none of the selected stacks failed in {}\n", shown);
  } else {
    return false;
  }
  std::fflush(out);
  return true;
}

void NoteRerun(report::Meta& meta, const report::Rerun& rerun, const std::string& shown) {
  meta.RerunOf = report::RerunOf{rerun.ExecutionId, shown};
  meta.PreviouslySucceeded = rerun.Succeeded;
}

std::string RerunNote(const report::Rerun& rerun, const std::string& shown,
                      const model::Config& config, const model::Stacks& selected) {
  std::set<std::string> chosen;
  for (const model::Stack& s : selected) chosen.insert(s.Name);
  std::vector<std::string> earlier;
  for (const model::Stack& s : config.Stacks) {
    // Configuration order: earlier successes that this selection does not run again.
    if (rerun.Succeeded.contains(s.Name) && !chosen.contains(s.Name)) earlier.push_back(s.Name);
  }
  // Example with two such stacks: "rerun of ID from PATH: succeeded then, not run again: net, db".
  // Without any, the text ends after PATH.
  if (earlier.empty()) return fmt::format("rerun of {} from {}", rerun.ExecutionId, shown);
  return fmt::format("rerun of {} from {}: succeeded then, not run again: {}", rerun.ExecutionId,
                     shown, fmt::join(earlier, ", "));
}

}  // namespace stratoweft::app
