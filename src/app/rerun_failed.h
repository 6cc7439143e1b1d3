#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/selection.h"
#include "model/config.h"
#include "report/record.h"
#include "report/rerun.h"

// --rerun-failed in a command's flow: the earlier report, the stacks it leaves to run, and what
// the new run's record says of the others.
namespace stratoweft::app {

struct RerunCheck {
  // 3 when the report cannot be used (reported on `err`), else -1.
  int Code = -1;
  report::Rerun Rerun;
};

// Reads and checks the report at `request.Shown` against the configuration; every finding is
// one entry of an "input validation has failed" report.
RerunCheck CheckRerun(const report::RerunRequest& request, const model::Config& config,
                      std::FILE* err);

// The stacks of `matched` (chosen by names and tags, in configuration order) that the earlier
// run left to do.
model::Stacks StacksToRerun(const model::Stacks& matched, const report::Rerun& rerun);

// --rerun-failed without --changed-since: `matched` narrowed to what the earlier run left, then
// with `dependencies` every stack those need; in configuration order, reversed with `reverse`,
// with the graph of the whole configuration, transposed with `transpose`. Because holds
// "rerun:STATUS" or "dependency-of:NAME".
Selected SelectRerun(const model::Config& config, const model::Stacks& matched,
                     const report::Rerun& rerun, bool dependencies, bool transpose, bool reverse);

// When the earlier run left nothing among `matched`: prints why on `out` ("nothing to rerun:
// every stack in PATH succeeded") and returns true.
bool NothingToRerun(const model::Stacks& matched, const report::Rerun& rerun,
                    const std::string& shown, std::FILE* out);

// The record's side of a rerun: which run it repeats and the earlier successes, which get no
// job and are listed as previously succeeded.
void NoteRerun(report::Meta& meta, const report::Rerun& rerun, const std::string& shown);

// The dry-run note: "rerun of ID from PATH: succeeded then, not run again: a, b", the names
// in configuration order.
std::string RerunNote(const report::Rerun& rerun, const std::string& shown,
                      const model::Config& config, const model::Stacks& selected);

// Settles --dependencies after parsing: with --rerun-failed it is off unless the command line
// gave it, since the prerequisites of a failed stack mostly succeeded and would run again.
void RerunFailedDefaults(const std::string& rerun_failed, bool dependencies_given,
                         bool& dependencies);

}  // namespace stratoweft::app
