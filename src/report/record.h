#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/event.h"
#include "model/error.h"
#include "model/stack.h"

// The record of one run, built once from the events the pipelines kept, and the pure renderers
// that turn it into the report files CI reads (JSON, JUnit XML, Markdown).
namespace stratoweft::report {

using Time = std::chrono::system_clock::time_point;

// One try of a stack's main command (a Terraform action, init, or run's command).
struct Try {
  int Number = 0;
  Time StartedAt{};
  std::optional<Time> FinishedAt;
  std::optional<int> ExitCode;
  // "success", "error" (another try may follow), "failed" (could not be prepared or started)
  // or "aborted".
  std::string Result;
  // The log file's name; empty without --artefacts.
  std::string Log;
  // The captured output without colour; kept for the renderers that show it, never in JSON.
  std::string Output;
};

struct HookRun {
  std::string Name;
  std::string Phase;   // "before" or "after"
  std::string Result;  // "success", "failed" or "aborted"
  std::optional<int> ExitCode;
  long long DurationMs = 0;
  std::string Log;
  std::string Output;
};

// What terraform's summary lines of the stack's final try say.
struct Changes {
  std::string Summary;
  bool HasChanges = false;
  long Add = 0;
  long Change = 0;
  long Destroy = 0;
  long Import = 0;
  bool OutputsChanged = false;
  // "plan", "drift", "apply" or "destroy".
  std::string Kind;
  friend bool operator==(const Changes&, const Changes&) = default;
};

struct StackError {
  std::string Message;
  // "terraform", "hook", "start", "aborted" or "command".
  std::string Type;
  // The failed try's (or hook's) output without colour; renderers cut it to their own size.
  std::string Output;
};

struct StackRecord {
  std::string Name;
  std::string Path;
  std::vector<std::string> Tags;
  bool Disabled = false;
  std::vector<std::string> SelectedBecause;
  // The stacks of this run that must finish first, in the run's orientation.
  std::vector<std::string> Needs;
  bool Deleted = false;
  // "succeeded", "failed", "aborted", "disabled", "not_started" or "previously_succeeded".
  std::string Status;
  std::optional<std::string> Reason;
  std::optional<Time> StartedAt;
  std::optional<Time> FinishedAt;
  long long DurationMs = 0;
  long long WaitedMs = 0;
  std::vector<Try> Tries;
  std::vector<HookRun> Hooks;
  std::optional<report::Changes> Changes;
  std::optional<StackError> Error;
  // For previously_succeeded: the run that succeeded.
  std::optional<std::string> FromExecutionId;
};

// The captured output of the stack's last try; empty when it never ran.
inline std::string LastOutput(const StackRecord& s) {
  return s.Tries.empty() ? "" : s.Tries.back().Output;
}

// Filled by --changed-since; absent otherwise.
struct ChangedSince {
  std::string Ref;
  std::string MergeBase;
  std::string MergeBaseTime;
  bool Uncommitted = false;
};

struct RerunOf {
  std::string ExecutionId;
  std::string Path;
};

// What the run was asked to do and how it ended, as the flow knows it.
struct Meta {
  std::string ToolVersion;
  std::string ToolCommit;
  std::string ExecutionId;
  std::string Command;
  std::string Action;
  std::string Target;
  std::vector<std::string> Arguments;
  std::vector<std::string> Stacks;
  std::vector<std::string> AnyTags;
  std::vector<std::string> AllTags;
  bool Dependencies = false;
  bool Dependants = false;
  std::optional<report::ChangedSince> ChangedSince;
  std::optional<report::RerunOf> RerunOf;
  long Concurrency = 0;
  bool Ordered = false;
  long Retries = 0;
  bool DetailedExitcode = false;
  bool Drift = false;
  bool Artefacts = false;
  Time StartedAt{};
  Time FinishedAt{};
  // The local zone's offset from UTC, applied to every time of the report.
  std::chrono::seconds UtcOffset{0};
  int ExitCode = 0;
  bool Interrupted = false;
  // The run ended before any stack could start: input, configuration or preflight.
  bool Invalid = false;
  // The reports the flow printed, in order.
  std::vector<model::Error> Errors;
  // Per selected stack, why it is in the run and what it waits for.
  std::map<std::string, std::vector<std::string>> Because;
  std::map<std::string, std::vector<std::string>> Needs;
  // Stacks that succeeded in the run being repeated and have no job now, by name.
  std::map<std::string, std::string> PreviouslySucceeded;
};

struct Totals {
  long Stacks = 0;
  long Succeeded = 0;
  long Failed = 0;
  long Aborted = 0;
  long NotStarted = 0;
  long Disabled = 0;
  long PreviouslySucceeded = 0;
  long WithChanges = 0;
  long Add = 0;
  long Change = 0;
  long Destroy = 0;
};

struct Timing {
  long long CriticalPathMs = 0;
  std::vector<std::string> CriticalPath;
  long long WorkMs = 0;
  long long LowerBoundMs = 0;
};

struct RunRecord {
  report::Meta Meta;
  // "succeeded", "succeeded_with_changes", "failed", "interrupted" or "invalid".
  std::string Outcome;
  report::Totals Totals;
  report::Timing Timing;
  std::vector<StackRecord> Stacks;
};

// The record of a run over `stacks` (the selection, in display order, disabled ones included)
// from every event the run kept. Pure: every time comes from the events and `meta`.
RunRecord BuildRunRecord(const console::Events& events, const model::Stacks& stacks,
                         const Meta& meta);

// What the summary lines of one output say; none when it has none. `kind` names the
// command ("plan", "apply", "destroy"); `drift` marks a refresh-only plan.
std::optional<Changes> ParseChanges(std::string_view output, std::string_view action, bool drift);

// An RFC 3339 time with milliseconds and the offset, "2026-06-17T13:30:00.120+02:00".
std::string FormatTime(Time t, std::chrono::seconds offset);

}  // namespace stratoweft::report
