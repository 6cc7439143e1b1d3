/*
 * Keeps the record of one command's run and writes the requested report files when the run ends. A
 * flow builds a RunReports from its --report flags, or from the environment default when there are
 * none. It calls Check before any work, describes the stacks with Selection or Stacks and, on a
 * rerun, Earlier, then marks the start of work with Working and hands over events. The constructor
 * passes printed_ to CollectReports. Check on failure, Finish and the destructor pass nullptr, so
 * the errors reported in between end up in the record. The program's arguments are kept in one
 * process-wide value that every record copies.
 */
#include "app/report_flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>

#include "app/build_info.h"
#include "app/flow_support.h"
#include "dag/graph.h"
#include "execute/id.h"
#include "report/render.h"

namespace stratoweft::app {
namespace {

Strings& Arguments() {
  // A function-local static, created on first use, so it exists before any caller reads or writes
  // it.
  static Strings arguments;
  return arguments;
}

std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // tm_gmtoff is the local offset east of UTC in seconds: UTC+2 gives 7200. If localtime_r fails,
  // the zero-initialised tm leaves the offset at 0.
  localtime_r(&secs, &local);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace

void SetCommandArguments(Strings arguments) { Arguments() = std::move(arguments); }
const Strings& CommandArguments() { return Arguments(); }

void NoteChangedSince(report::Meta& meta, const changes::Base& since) {
  // An empty commit means the base is not known yet, and the record then carries no ChangedSince
  // at all.
  if (since.Commit.empty()) return;
  meta.ChangedSince = report::ChangedSince{since.Ref, since.Commit, since.Date, since.Uncommitted};
}

std::map<std::string, std::vector<std::string>> SelectionReasons(
    const model::Config& config, const Selected& selected, const model::StackSelection& criteria,
    bool dependencies, bool reverse) {
  // Lists every criterion each selected stack matched, in a fixed order. Example: AnyTags {prod}
  // and a stack tagged net and prod gives "tag:prod". A stack that matched nothing gets
  // "dependency", or "dependant" when reversed, only if dependencies were added. Otherwise its
  // entry stays present but empty, because operator[] creates it.
  std::map<std::string, std::vector<std::string>> because;
  std::set<std::string> chosen;
  for (const model::Stack& s : selected.Stacks) chosen.insert(s.Name);
  for (const model::Stack& stack : config.Stacks) {
    if (!chosen.contains(stack.Name)) continue;
    std::vector<std::string>& reasons = because[stack.Name];
    if (criteria.MatchAny()) reasons.push_back("all-stacks");
    if (criteria.MatchNames(stack)) reasons.push_back("name");
    for (const std::string& tag : stack.Tags) {
      if (std::find(criteria.AnyTags.begin(), criteria.AnyTags.end(), tag) !=
          criteria.AnyTags.end()) {
        reasons.push_back("tag:" + tag);
      }
    }
    if (criteria.MatchAllTags(stack)) {
      std::string all;
      // The required tags are joined with commas: AllTags {a,b} gives "all-tags:a,b".
      for (const std::string& tag : criteria.AllTags) all += (all.empty() ? "" : ",") + tag;
      reasons.push_back("all-tags:" + all);
    }
    if (reasons.empty() && dependencies) reasons.push_back(reverse ? "dependant" : "dependency");
  }
  return because;
}

RunReports::RunReports(std::string command, std::string action, const Strings& flags,
                       std::int64_t markdown_limit)
    : entries_(report::ReportEntries(flags, std::getenv(report::kReportEnv.data()))),
      markdown_limit_(markdown_limit) {
  // The start time and its local offset are taken once, when the object is built, not when work
  // begins.
  meta_.StartedAt = std::chrono::system_clock::now();
  meta_.UtcOffset = LocalOffset(meta_.StartedAt);
  meta_.ToolVersion = std::string(version());
  meta_.ToolCommit = buildInfo().revision;
  meta_.ExecutionId = execute::ID();
  meta_.Command = std::move(command);
  meta_.Action = std::move(action);
  // Copies whatever SetCommandArguments stored, so the arguments must be set before any RunReports
  // is constructed.
  meta_.Arguments = CommandArguments();
  CollectReports(&printed_);
}

RunReports::~RunReports() { CollectReports(nullptr); }

int RunReports::Check(std::FILE* err) {
  report::ParsedReports parsed = report::ParseReports(entries_);
  std::vector<Error> errs = std::move(parsed.Errors);
  // The limit is checked here, not in the constructor, so its error is reported together with any
  // parse errors.
  if (markdown_limit_ < 1) {
    errs.push_back(Errorf("markdown-limit must be at least 1, not {}", markdown_limit_));
  }
  // Paths are checked only when parsing and the limit are both fine. A check failure replaces the
  // empty list.
  if (errs.empty()) errs = report::CheckPaths(parsed.Files);
  if (!errs.empty()) {
    // Nothing can be written where nothing was understood; this failure leaves no report.
    CollectReports(nullptr);
    return Report(err, "input validation has failed", errs, 1);
  }
  // files_ stays empty until Check succeeds, so Finish writes nothing for a flow that failed Check
  // or never called it.
  files_ = std::move(parsed.Files);
  return 0;
}

void RunReports::Selection(const model::Config& config, const Selected& selected,
                           const model::StackSelection& criteria, bool dependencies, bool reverse,
                           bool ordered) {
  stacks_ = selected.Stacks;
  // Reasons supplied by the selection win. They are derived here only when the selection left
  // Because empty.
  meta_.Because = selected.Because.empty()
                      ? SelectionReasons(config, selected, criteria, dependencies, reverse)
                      : selected.Because;
  // Cleared first so that an unordered run, or a second call, never keeps needs from an earlier
  // selection.
  meta_.Needs.clear();
  // Only an ordered run waits along the graph; elsewhere the edges schedule nothing.
  if (!ordered || selected.Graph == nullptr) return;
  // Disabled stacks are left out, so no stack is ever recorded as waiting for one.
  std::set<std::string> chosen;
  for (const model::Stack& s : selected.Stacks) {
    if (!s.Disabled) chosen.insert(s.Name);
  }
  for (const model::Stack& s : selected.Stacks) {
    auto preds = selected.Graph->Predecessors(s.Name);
    // A stack the graph cannot answer for is skipped, not reported.
    if (preds.err) continue;
    for (const std::string& p : preds.value) {
      if (chosen.contains(p)) meta_.Needs[s.Name].push_back(p);
    }
  }
}

void RunReports::Stacks(const model::Stacks& stacks) {
  stacks_ = stacks;
  meta_.Because.clear();
}

void RunReports::Earlier(const model::Config& config, bool reverse, bool alone) {
  std::set<std::string> chosen;
  for (const model::Stack& s : stacks_) chosen.insert(s.Name);
  // A stack of this run that never started has no events either; it must not pass for an
  // earlier success.
  std::erase_if(meta_.PreviouslySucceeded,
                [&](const auto& entry) { return chosen.contains(entry.first); });
  model::Stacks merged;
  for (const model::Stack& s : config.Stacks) {
    if (chosen.contains(s.Name) || meta_.PreviouslySucceeded.contains(s.Name)) {
      merged.push_back(s);
    }
  }
  // Merged in configuration order, then reversed for destroy, so previous successes appear in
  // display order among this run's stacks.
  if (reverse) std::reverse(merged.begin(), merged.end());
  stacks_ = std::move(merged);
  earlier_alone_ = alone;
}

report::RunRecord RunReports::Record(int code, bool interrupted) const {
  report::Meta meta = meta_;
  meta.FinishedAt = std::chrono::system_clock::now();
  meta.ExitCode = code;
  meta.Interrupted = interrupted;
  // Invalid means the run failed before Working was called. Example: an early exit with code 3 is
  // invalid, while code 0 never is.
  meta.Invalid = !working_ && code != 0;
  meta.Errors = printed_;
  // An early exit has no selection to show: the record then lists no stacks.
  const bool listed = working_ || (earlier_alone_ && code == 0);
  return report::BuildRunRecord(events_, listed ? stacks_ : model::Stacks{}, meta);
}

int RunReports::Finish(int code, const sync::Context* ctx, std::FILE* err) {
  // Collection stops before the record is built. That keeps report-writing errors, reported below,
  // out of the record they would be written into.
  CollectReports(nullptr);
  if (files_.empty()) return code;
  // The run counts as interrupted only when a context was given and it was canceled.
  const report::RunRecord record = Record(code, ctx != nullptr && ctx->Canceled());
  for (const report::ReportFile& f : files_) {
    const std::string text =
        report::RenderFile(f, record, static_cast<std::size_t>(markdown_limit_));
    if (Error e = report::WriteAtomically(f.Path, text)) {
      // A failed write is reported, but the other files are still attempted and the exit code
      // stays unchanged.
      Report(err, fmt::format("could not write report {}", f.Path), {e}, code);
    }
  }
  return code;
}

}  // namespace stratoweft::app
