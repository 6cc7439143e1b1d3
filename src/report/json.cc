// The only file besides the reader of earlier reports that includes the JSON library.
#include <nlohmann/json.hpp>

#include "report/render.h"

namespace stratoweft::report {
namespace {

using Json = nlohmann::ordered_json;

// Captured output can end in the middle of a character, and terraform output may hold invalid
// bytes; the JSON must stay valid UTF-8 all the same.
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

// At most this many bytes of a stack's error output go into the report.
constexpr std::size_t kOutputTail = 4096;

// Text, When, Exit and Log write null for an absent value, so every key is present in each stack
// object.
Json Text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json When(const std::optional<Time>& t, std::chrono::seconds offset) {
  return t ? Json(FormatTime(*t, offset)) : Json(nullptr);
}

Json Exit(const std::optional<int>& code) { return code ? Json(*code) : Json(nullptr); }

// An empty log name, made when artefacts are off, is written as null.
Json Log(const std::string& name) { return name.empty() ? Json(nullptr) : Json(name); }

// The last `limit` bytes, starting at a line when one starts close enough.
std::string Tail(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t from = s.size() - limit;
  // Never start inside a UTF-8 sequence.
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
  return s.substr(from);
}

Json Stack(const StackRecord& s, std::chrono::seconds offset) {
  // ordered_json keeps keys in insertion order, so the order of these assignments is the order of
  // keys in the report.
  Json j;
  j["name"] = s.Name;
  j["path"] = s.Path;
  j["tags"] = s.Tags;
  j["disabled"] = s.Disabled;
  j["selected_because"] = s.SelectedBecause;
  j["needs"] = s.Needs;
  j["deleted"] = s.Deleted;
  j["status"] = s.Status;
  j["reason"] = Text(s.Reason);
  j["started_at"] = When(s.StartedAt, offset);
  j["finished_at"] = When(s.FinishedAt, offset);
  j["duration_ms"] = s.DurationMs;
  j["waited_ms"] = s.WaitedMs;
  j["from_execution_id"] = Text(s.FromExecutionId);
  Json tries = Json::array();
  for (const Try& t : s.Tries) {
    Json jt;
    jt["number"] = t.Number;
    jt["started_at"] = FormatTime(t.StartedAt, offset);
    jt["finished_at"] = When(t.FinishedAt, offset);
    jt["exit_code"] = Exit(t.ExitCode);
    jt["result"] = t.Result;
    jt["log"] = Log(t.Log);
    tries.push_back(std::move(jt));
  }
  j["tries"] = std::move(tries);
  Json hooks = Json::array();
  for (const HookRun& h : s.Hooks) {
    Json jh;
    jh["name"] = h.Name;
    jh["phase"] = h.Phase;
    jh["result"] = h.Result;
    jh["exit_code"] = Exit(h.ExitCode);
    jh["duration_ms"] = h.DurationMs;
    jh["log"] = Log(h.Log);
    hooks.push_back(std::move(jh));
  }
  j["hooks"] = std::move(hooks);
  if (s.Changes) {
    const Changes& c = *s.Changes;
    Json jc;
    jc["summary"] = c.Summary;
    jc["has_changes"] = c.HasChanges;
    jc["add"] = c.Add;
    jc["change"] = c.Change;
    jc["destroy"] = c.Destroy;
    jc["import"] = c.Import;
    jc["outputs_changed"] = c.OutputsChanged;
    jc["kind"] = c.Kind;
    j["changes"] = std::move(jc);
  } else {
    j["changes"] = nullptr;
  }
  if (s.Error) {
    Json je;
    je["message"] = s.Error->Message;
    je["type"] = s.Error->Type;
    // Only the error output is included, and only as its tail.
    je["output_tail"] = Tail(s.Error->Output, kOutputTail);
    j["error"] = std::move(je);
  } else {
    j["error"] = nullptr;
  }
  return j;
}

}  // namespace

std::string RenderJson(const RunRecord& record) {
  const Meta& m = record.Meta;
  const std::chrono::seconds offset = m.UtcOffset;
  Json j;
  j["format_version"] = 1;
  j["tool"] = {{"name", "stratoweft"}, {"version", m.ToolVersion}, {"commit", m.ToolCommit}};
  j["execution_id"] = m.ExecutionId;
  j["command"] = m.Command;
  j["action"] = m.Action;
  j["target"] = m.Target;
  j["arguments"] = m.Arguments;
  Json sel;
  sel["stacks"] = m.Stacks;
  sel["any_tags"] = m.AnyTags;
  sel["all_tags"] = m.AllTags;
  sel["dependencies"] = m.Dependencies;
  sel["dependants"] = m.Dependants;
  if (m.ChangedSince) {
    sel["changed_since"] = {{"ref", m.ChangedSince->Ref},
                            {"merge_base", m.ChangedSince->MergeBase},
                            {"merge_base_time", m.ChangedSince->MergeBaseTime},
                            {"uncommitted", m.ChangedSince->Uncommitted}};
  } else {
    sel["changed_since"] = nullptr;
  }
  if (m.RerunOf) {
    sel["rerun_of"] = {{"execution_id", m.RerunOf->ExecutionId}, {"path", m.RerunOf->Path}};
  } else {
    sel["rerun_of"] = nullptr;
  }
  j["selection"] = std::move(sel);
  j["concurrency"] = m.Concurrency;
  j["ordered"] = m.Ordered;
  j["retries"] = m.Retries;
  j["detailed_exitcode"] = m.DetailedExitcode;
  j["drift"] = m.Drift;
  j["started_at"] = FormatTime(m.StartedAt, offset);
  j["finished_at"] = FormatTime(m.FinishedAt, offset);
  // The run's duration comes from the meta times, not from the stacks.
  j["duration_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(m.FinishedAt - m.StartedAt).count();
  j["outcome"] = record.Outcome;
  j["exit_code"] = m.ExitCode;
  j["interrupted"] = m.Interrupted;
  Json errors = Json::array();
  // Each error is written with its message, its warning flag and the messages of its causes.
  for (const model::Error& e : m.Errors) {
    Json texts = Json::array();
    for (const Error& cause : e.Errors) texts.push_back(cause.Message());
    errors.push_back({{"message", e.Message}, {"warning", e.Warning}, {"errors", texts}});
  }
  j["errors"] = std::move(errors);
  const Totals& t = record.Totals;
  j["totals"] = {{"stacks", t.Stacks},
                 {"succeeded", t.Succeeded},
                 {"failed", t.Failed},
                 {"aborted", t.Aborted},
                 {"not_started", t.NotStarted},
                 {"disabled", t.Disabled},
                 {"previously_succeeded", t.PreviouslySucceeded},
                 {"with_changes", t.WithChanges},
                 {"add", t.Add},
                 {"change", t.Change},
                 {"destroy", t.Destroy}};
  j["timing"] = {{"critical_path_ms", record.Timing.CriticalPathMs},
                 {"critical_path", record.Timing.CriticalPath},
                 {"work_ms", record.Timing.WorkMs},
                 {"lower_bound_ms", record.Timing.LowerBoundMs}};
  Json stacks = Json::array();
  // Stacks keep the record's order.
  for (const StackRecord& s : record.Stacks) stacks.push_back(Stack(s, offset));
  j["stacks"] = std::move(stacks);
  // Two-space indent, non-ASCII left as it is, and invalid UTF-8 replaced by U+FFFD instead of
  // throwing; the text ends with a newline.
  return j.dump(2, ' ', false, kReplace) + "\n";
}

}  // namespace stratoweft::report
