#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/inputs.h"
#include "app/selection.h"
#include "changes/changes.h"
#include "console/event.h"
#include "model/config.h"
#include "model/stack_selection.h"
#include "report/files.h"
#include "report/record.h"
#include "report/render.h"
#include "sync/context.h"

// The run record a flow keeps when reports were asked for, and their writing at every ending.
namespace stratoweft::app {

// The program's arguments after its name, for the record; set once by the entry.
void SetCommandArguments(Strings arguments);
const Strings& CommandArguments();

// Everything a flow learns for the record of its run. Without requested reports it still
// collects (cheaply) but writes nothing, and nothing it does is visible.
class RunReports {
 public:
  // `flags`: the command's --report values; STRATOWEFT_REPORT stands in when there are none.
  RunReports(std::string command, std::string action, const Strings& flags,
             std::int64_t markdown_limit = report::kMarkdownLimit);
  ~RunReports();
  RunReports(const RunReports&) = delete;
  RunReports& operator=(const RunReports&) = delete;

  // Before any work: the requested reports must be well formed and their files creatable.
  // Prints "input validation has failed" and returns 1 when not; 0 otherwise.
  int Check(std::FILE* err);

  report::Meta& Meta() { return meta_; }

  // The selection: its stacks, why each is there and, in ordered runs, what each waits for.
  void Selection(const model::Config& config, const Selected& selected,
                 const model::StackSelection& criteria, bool dependencies, bool reverse,
                 bool ordered);
  // The stacks of a run that has no graph (init).
  void Stacks(const model::Stacks& stacks);
  // With --rerun-failed, after Selection or Stacks: the earlier run's successes that this run
  // does not repeat join the record as previously succeeded, in display order (`reverse`).
  // `alone`: the run ends with nothing to rerun, and the record lists them all the same.
  void Earlier(const model::Config& config, bool reverse, bool alone = false);
  // The work began (pulls or the pipeline): a failure from here on is no longer "invalid".
  void Working() { working_ = true; }
  void Events(console::Events events) { events_ = std::move(events); }

  // Builds the record with the flow's exit `code` and writes every requested report. A file
  // that cannot be written is reported on `err`; the code is returned unchanged.
  int Finish(int code, const sync::Context* ctx, std::FILE* err);

  // The record as Finish would build it now.
  report::RunRecord Record(int code, bool interrupted) const;

 private:
  report::Meta meta_;
  std::vector<report::ReportFile> files_;
  Strings entries_;
  std::int64_t markdown_limit_;
  model::Stacks stacks_;
  console::Events events_;
  bool working_ = false;
  bool earlier_alone_ = false;
  std::vector<model::Error> printed_;
};

// The base a --changed-since run counted its changes from, once it is known.
void NoteChangedSince(report::Meta& meta, const changes::Base& since);

// The reasons the selection itself knows, for selections that leave Because empty.
std::map<std::string, std::vector<std::string>> SelectionReasons(
    const model::Config& config, const Selected& selected, const model::StackSelection& criteria,
    bool dependencies, bool reverse);

}  // namespace stratoweft::app
