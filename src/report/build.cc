/*
 * Turns the console events of a run into a RunRecord for the reports. BuildRunRecord walks the
 * stacks in configuration order and gathers each stack's events by the stack named in their
 * context. FromEvents folds those events into tries, hook runs, a status and at most one error,
 * and HookTimes then adds hook durations. Change counts are parsed from the output of the last
 * successful try. Not-started reasons, totals, the critical path and the outcome are derived from
 * the finished stack records, so those steps run only after every stack is built.
 */
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iterator>
#include <set>
#include <string_view>

#include "output/ansi.h"
#include "report/record.h"

namespace stratoweft::report {
namespace {

using console::EventType;

// Whole milliseconds from `from` to `to`, truncated toward zero; negative when `to` is earlier.
long long Millis(Time from, Time to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The hook an event is about and its phase, or none for the stack's main command.
const model::Hook* HookOf(const console::Event& e, std::string* phase) {
  // The before context is checked first, so an event carrying both is reported as a before hook;
  // `phase` is written only when a hook is found.
  for (std::string_view p : {console::kContextBefore, console::kContextAfter}) {
    auto it = e.Context.find(p);
    if (it == e.Context.end()) continue;
    if (const auto* hook = std::get_if<model::Hook>(&it->second)) {
      *phase = std::string(p);
      return hook;
    }
  }
  return nullptr;
}

// An empty name means no log file, which the JSON report writes as null. For stack net on try 2 of
// action plan the name is stratoweft--<execution id>--plan--net--2.txt.
std::string LogName(const Meta& meta, std::string_view stack, int number) {
  if (!meta.Artefacts) return {};
  // init and run keep one log per stack; the Terraform actions one per try.
  if (meta.Command == "init" || meta.Command == "run") {
    return fmt::format("stratoweft--{}--{}--{}.txt", meta.ExecutionId, meta.Command, stack);
  }
  return fmt::format("stratoweft--{}--{}--{}--{}.txt", meta.ExecutionId, meta.Action, stack,
                     number);
}

std::string HookLogName(const Meta& meta, std::string_view stack, std::string_view phase,
                        std::string_view hook) {
  if (!meta.Artefacts) return {};
  return fmt::format("stratoweft--{}--{}--{}--{}--{}.txt", meta.ExecutionId, meta.Action, stack,
                     phase, hook);
}

// Fills tries, hooks, times and the outcome of one stack that has events.
void FromEvents(StackRecord& r, const std::vector<const console::Event*>& events,
                const Meta& meta) {
  // Error type of a failed main command: command for the run command, terraform for every other.
  const std::string main_type = meta.Command == "run" ? "command" : "terraform";
  std::optional<Try> open;
  bool succeeded = false;
  // Finishes the open try with the end event's time, exit code and ANSI-free output and moves it
  // into Tries; an end event without an open try adds nothing.
  auto close = [&](const console::Event& e, std::string result) {
    if (!open) return;
    open->FinishedAt = e.Time;
    open->ExitCode = e.ExitCode;
    open->Result = std::move(result);
    open->Output = output::StripAnsi(e.Output);
    r.Tries.push_back(std::move(*open));
    open.reset();
  };
  // Only the first failure or abort sets the stack's status and error; later ones are ignored.
  auto fail = [&](std::string status, const console::Event& e, std::string type, std::string out) {
    if (r.Error) return;
    r.Status = std::move(status);
    r.Error = StackError{e.Message, std::move(type), std::move(out)};
  };
  // Events are taken in the given order, so StartedAt is the first event's time and FinishedAt the
  // last's, hook events included.
  for (const console::Event* e : events) {
    if (!r.StartedAt) r.StartedAt = e->Time;
    r.FinishedAt = e->Time;
    std::string phase;
    // Hook events are handled apart and never open or close a try.
    if (const model::Hook* hook = HookOf(*e, &phase)) {
      switch (e->Type) {
        case EventType::Started:
          r.Hooks.push_back({hook->Name, phase, "", std::nullopt, 0,
                             HookLogName(meta, r.Name, phase, hook->Name), ""});
          break;
        case EventType::Success:
        case EventType::Failed:
        case EventType::Error:
        case EventType::Aborted: {
          // A hook that could not start sends Failed without Started.
          if (r.Hooks.empty() || r.Hooks.back().Name != hook->Name ||
              r.Hooks.back().Phase != phase || !r.Hooks.back().Result.empty()) {
            // A new record is also needed when the last one belongs to another hook or phase or
            // already has a result, so each end event closes exactly one hook record.
            r.Hooks.push_back({hook->Name, phase, "", std::nullopt, 0,
                               HookLogName(meta, r.Name, phase, hook->Name), ""});
          }
          HookRun& h = r.Hooks.back();
          h.Result = e->Type == EventType::Success   ? "success"
                     : e->Type == EventType::Aborted ? "aborted"
                                                     : "failed";
          h.ExitCode = e->ExitCode;
          h.Output = output::StripAnsi(e->Output);
          // The duration is filled in afterwards by HookTimes.
          h.DurationMs = 0;
          if (e->Type == EventType::Aborted) {
            fail("aborted", *e, "aborted", h.Output);
          } else if (e->Type != EventType::Success) {
            // A failed hook with an exit code ran and failed (type hook); one without an exit code
            // never started (type start).
            fail("failed", *e, e->ExitCode ? "hook" : "start", h.Output);
          }
          break;
        }
        case EventType::Aborting:
          break;
      }
      continue;
    }
    switch (e->Type) {
      case EventType::Started:
        open = Try{};
        // Tries are numbered from 1 in the order they start.
        open->Number = static_cast<int>(r.Tries.size()) + 1;
        open->StartedAt = e->Time;
        open->Log = LogName(meta, r.Name, open->Number);
        break;
      case EventType::Success:
        close(*e, "success");
        succeeded = true;
        break;
      case EventType::Error:
        close(*e, "error");
        break;
      case EventType::Failed:
        if (open) {
          // The try ended the stack itself: it could not start, or (run, init) it failed
          // without retries.
          const bool ran = e->ExitCode.has_value();
          // close must run before fail so that Tries.back() is this try. With an exit code the
          // command ran, so the try is error and the stack error gets the main type; without one
          // it could not start, so the try is failed and the type is start.
          close(*e, ran ? "error" : "failed");
          fail("failed", *e, ran ? main_type : "start", r.Tries.back().Output);
        } else {
          // With no open try the failure follows tries already closed, as after the last retry,
          // and takes the last try's output when there is one.
          fail("failed", *e, main_type, r.Tries.empty() ? "" : r.Tries.back().Output);
        }
        break;
      case EventType::Aborting:
        break;
      case EventType::Aborted:
        close(*e, "aborted");
        fail("aborted", *e, "aborted", r.Tries.empty() ? "" : r.Tries.back().Output);
        break;
    }
  }
  // A recorded failure keeps its status; otherwise one main Success makes the stack succeeded, and
  // a stack without one, including one with no events at all, counts as not started.
  if (r.Error) return;
  r.Status = succeeded ? "succeeded" : "not_started";
}

// Hook durations: the time between a hook's Started and its end, matched in order.
void HookTimes(StackRecord& r, const std::vector<const console::Event*>& events) {
  // `next` walks the hook records in the order FromEvents appended them; each end event other than
  // Aborting advances it by one, matching the one record FromEvents created or closed for that
  // event.
  std::size_t next = 0;
  std::optional<Time> started;
  for (const console::Event* e : events) {
    std::string phase;
    if (HookOf(*e, &phase) == nullptr) continue;
    if (e->Type == EventType::Started) {
      started = e->Time;
    } else if (e->Type != EventType::Aborting && next < r.Hooks.size()) {
      // An end without a preceding Started, such as a hook that could not start, keeps duration 0.
      if (started) r.Hooks[next].DurationMs = Millis(*started, e->Time);
      started.reset();
      ++next;
    }
  }
}

// The count in front of `word` in a summary line ("3 to add"), or 0 when the line has none.
long Number(const std::string& line, std::string_view word) {
  // The leading space makes the needle match only a phrase that follows a number, as in '3 to
  // add'.
  const std::string needle = " " + std::string(word);
  for (std::size_t at = line.find(needle); at != std::string::npos;
       at = line.find(needle, at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
    // The loop above walked back over the digits right before the space. No digits means this
    // match has no count, and a run of more than 15 digits is skipped rather than handed to stol;
    // the search then goes on to the next match. 'Plan: 12 to add' with 'to add' gives 12.
    if (begin == at || at - begin > 15) continue;
    return std::stol(line.substr(begin, at - begin));
  }
  return 0;
}

std::string Trim(std::string_view s) {
  // Trailing carriage returns are dropped too, so CRLF lines still match the prefixes in
  // ParseChanges.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// The longest chain through `needs`, weighted by each stack's duration; ties go to the stack
// first in configuration order.
void CriticalPath(RunRecord& record) {
  std::map<std::string, const StackRecord*> by_name;
  for (const StackRecord& s : record.Stacks) by_name[s.Name] = &s;
  // For each stack already weighed, the heaviest chain ending at it and the need it came through;
  // weigh fills it depth first, so each stack is weighed once.
  std::map<std::string, std::pair<long long, std::string>> best;  // weight, previous
  std::function<long long(const StackRecord&, std::set<std::string>&)> weigh =
      [&](const StackRecord& s, std::set<std::string>& path) -> long long {
    if (auto it = best.find(s.Name); it != best.end()) return it->second.first;
    // `path` holds the stacks on the current descent; a need already on it is skipped, so a cycle
    // in needs cannot recurse forever. Unknown needs are skipped as well.
    path.insert(s.Name);
    long long top = 0;
    std::string prev;
    for (const std::string& need : s.Needs) {
      auto it = by_name.find(need);
      if (it == by_name.end() || path.count(need) != 0) continue;
      const long long w = weigh(*it->second, path);
      // Strict greater keeps the first need in needs order on a tie.
      if (w > top) {
        top = w;
        prev = need;
      }
    }
    path.erase(s.Name);
    // For A (10 ms), B needing A (20 ms) and C needing A (5 ms): A weighs 10, B 30 via A, C 15 via
    // A.
    best[s.Name] = {top + s.DurationMs, prev};
    return top + s.DurationMs;
  };
  // If every weight is 0, no end is chosen; the path stays empty and its time 0.
  const StackRecord* end = nullptr;
  long long top = 0;
  for (const StackRecord& s : record.Stacks) {
    std::set<std::string> path;
    const long long w = weigh(s, path);
    // Strict greater makes the first stack in configuration order win a tie.
    if (w > top) {
      top = w;
      end = &s;
    }
  }
  record.Timing.CriticalPathMs = top;
  // Follows the previous links back from the end, inserting at the front, so the chain reads from
  // its first stack; the example above gives A, B with 30 ms.
  for (std::string at = end ? end->Name : ""; !at.empty(); at = best[at].second) {
    record.Timing.CriticalPath.insert(record.Timing.CriticalPath.begin(), at);
  }
}

std::string NotStartedReason(const RunRecord& record, const StackRecord& s) {
  // An interrupted run explains every not-started stack the same way.
  if (record.Meta.Interrupted) return "interrupted before it started";
  std::set<std::string> seen;
  std::vector<std::string> todo = s.Needs;
  std::map<std::string, const StackRecord*> by_name;
  for (const StackRecord& other : record.Stacks) by_name[other.Name] = &other;
  // Walks the needs transitively, each name once, and names the first failed or aborted dependency
  // met; `seen` also stops cycles.
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    auto it = by_name.find(name);
    if (it == by_name.end()) continue;
    if (it->second->Status == "failed" || it->second->Status == "aborted") {
      return fmt::format("stopped: {} failed", name);
    }
    todo.insert(todo.end(), it->second->Needs.begin(), it->second->Needs.end());
  }
  // When no dependency failed, the first failed or aborted stack in configuration order is named
  // instead.
  for (const StackRecord& other : record.Stacks) {
    if (other.Status == "failed" || other.Status == "aborted") {
      return fmt::format("stopped: {} failed", other.Name);
    }
  }
  return "not started";
}

}  // namespace

// Shifts t by offset and splits it with gmtime_r, so the fields are the wall clock at that offset,
// in ISO 8601 with milliseconds.
std::string FormatTime(Time t, std::chrono::seconds offset) {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() +
      offset.count() * 1000;
  long long secs = ms / 1000;
  long long frac = ms % 1000;
  // Floor division for times before the epoch: -1500 ms gives secs -2 and frac 500, that is
  // 1969-12-31T23:59:58.500Z.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  const std::time_t as_time = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&as_time, &tm);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  if (offset.count() == 0) return out + "Z";
  // The offset prints as signed hours and minutes; leftover seconds are dropped. -19800 s gives
  // -05:30.
  const long long minutes = (offset.count() < 0 ? -offset.count() : offset.count()) / 60;
  fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", offset.count() < 0 ? '-' : '+',
                 minutes / 60, minutes % 60);
  return out;
}

// Each recognised summary line replaces the earlier one, so the last in the text wins.
std::optional<Changes> ParseChanges(std::string_view text, std::string_view action, bool drift) {
  const std::string plain = output::StripAnsi(text);
  std::optional<Changes> found;
  bool outputs = false;
  std::string_view rest = plain;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // When nl is npos, substr takes the rest as the last line.
    const std::string line = Trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    Changes c;
    c.Kind = drift ? "drift" : std::string(action);
    if (line.rfind("Plan: ", 0) == 0) {
      c.Summary = line;
      c.Add = Number(line, "to add");
      c.Change = Number(line, "to change");
      c.Destroy = Number(line, "to destroy");
      c.Import = Number(line, "to import");
      // 'Plan: 3 to add, 0 to change, 1 to destroy.' gives add 3, change 0, destroy 1, import 0
      // and HasChanges true.
      c.HasChanges = c.Add + c.Change + c.Destroy + c.Import > 0;
    } else if (line.rfind("No changes.", 0) == 0) {
      c.Summary = line;
    } else if (line.rfind("Apply complete! Resources:", 0) == 0) {
      c.Summary = line;
      c.Add = Number(line, "added");
      c.Change = Number(line, "changed");
      c.Destroy = Number(line, "destroyed");
      c.Import = Number(line, "imported");
      c.HasChanges = c.Add + c.Change + c.Destroy + c.Import > 0;
    } else if (line.rfind("Destroy complete! Resources:", 0) == 0) {
      c.Summary = line;
      c.Destroy = Number(line, "destroyed");
      c.HasChanges = c.Destroy > 0;
    } else {
      // Every other line is skipped; only the outputs heading is remembered.
      if (line == "Changes to Outputs:") outputs = true;
      continue;
    }
    found = c;
  }
  // Output changes alone count as changes; with no summary line a record is made just for them.
  if (outputs) {
    if (!found) {
      found = Changes{};
      found->Kind = drift ? "drift" : std::string(action);
      found->Summary = "Changes to Outputs.";
    }
    found->OutputsChanged = true;
    found->HasChanges = true;
  }
  return found;
}

RunRecord BuildRunRecord(const console::Events& events, const model::Stacks& stacks,
                         const Meta& meta) {
  RunRecord record;
  record.Meta = meta;
  // Stacks are recorded in the order of `stacks`, which is the configuration order the tie rules
  // and the fallback reason rely on.
  for (const model::Stack& stack : stacks) {
    StackRecord r;
    r.Name = stack.Name;
    r.Path = stack.Path;
    r.Tags.assign(stack.Tags.begin(), stack.Tags.end());
    r.Disabled = stack.Disabled;
    if (auto it = meta.Because.find(stack.Name); it != meta.Because.end()) {
      r.SelectedBecause = it->second;
    }
    if (auto it = meta.Needs.find(stack.Name); it != meta.Needs.end()) r.Needs = it->second;
    std::vector<const console::Event*> mine;
    // Every event is scanned for each stack and matched by the name of the stack in its context;
    // events without a stack context belong to no stack.
    for (const console::Event& e : events) {
      auto it = e.Context.find(console::kContextStack);
      if (it == e.Context.end()) continue;
      const auto* s = std::get_if<model::Stack>(&it->second);
      if (s != nullptr && s->Name == stack.Name) mine.push_back(&e);
    }
    // Disabled wins over everything. A stack without events in this run is taken from an earlier
    // execution when meta lists it. Every other stack, even one with no events, goes through
    // FromEvents.
    if (stack.Disabled) {
      r.Status = "disabled";
    } else if (mine.empty() && meta.PreviouslySucceeded.count(stack.Name) != 0) {
      r.Status = "previously_succeeded";
      r.FromExecutionId = meta.PreviouslySucceeded.at(stack.Name);
    } else {
      FromEvents(r, mine, meta);
      HookTimes(r, mine);
    }
    // Duration and wait need both times; the wait is measured from the run's start and never goes
    // below 0.
    if (r.StartedAt && r.FinishedAt) {
      r.DurationMs = Millis(*r.StartedAt, *r.FinishedAt);
      r.WaitedMs = std::max(0LL, Millis(meta.StartedAt, *r.StartedAt));
    }
    // The counts come from the final successful try alone, never from earlier tries.
    for (auto t = r.Tries.rbegin(); t != r.Tries.rend(); ++t) {
      if (t->Result != "success") continue;
      r.Changes = ParseChanges(t->Output, meta.Action, meta.Drift);
      // With detailed exit codes, terraform's exit code sets HasChanges: 2 means changes and any
      // other code none. A change record is created when the text gave none.
      if (meta.DetailedExitcode && t->ExitCode) {
        if (!r.Changes) {
          r.Changes = Changes{};
          r.Changes->Kind = meta.Drift ? "drift" : meta.Action;
        }
        // terraform's own verdict beats what its text seems to say.
        r.Changes->HasChanges = *t->ExitCode == 2;
      }
      // Only the last successful try is used.
      break;
    }
    record.Stacks.push_back(std::move(r));
  }
  // Reasons are set in a second pass because NotStartedReason reads the status of every stack,
  // including stacks later in the list.
  for (StackRecord& r : record.Stacks) {
    if (r.Status == "not_started") r.Reason = NotStartedReason(record, r);
  }

  Totals& t = record.Totals;
  for (const StackRecord& r : record.Stacks) {
    ++t.Stacks;
    if (r.Status == "succeeded") ++t.Succeeded;
    if (r.Status == "failed") ++t.Failed;
    if (r.Status == "aborted") ++t.Aborted;
    if (r.Status == "not_started") ++t.NotStarted;
    if (r.Status == "disabled") ++t.Disabled;
    if (r.Status == "previously_succeeded") ++t.PreviouslySucceeded;
    // Only stacks with changes add to the add, change and destroy totals.
    if (r.Changes && r.Changes->HasChanges) {
      ++t.WithChanges;
      t.Add += r.Changes->Add;
      t.Change += r.Changes->Change;
      t.Destroy += r.Changes->Destroy;
    }
    record.Timing.WorkMs += r.DurationMs;
  }
  CriticalPath(record);
  // A concurrency below 1 is treated as 1, so the division is defined.
  const long concurrency = std::max(1L, meta.Concurrency);
  // No schedule is shorter than the critical path or than all work spread over the slots: 900 ms
  // of work on 4 slots with a 400 ms critical path gives 400 ms.
  record.Timing.LowerBoundMs =
      std::max(record.Timing.CriticalPathMs, record.Timing.WorkMs / concurrency);

  // Checked in this order: invalid, then interrupted, then failures or the exit code, then
  // changes.
  if (meta.Invalid) {
    record.Outcome = "invalid";
  } else if (meta.Interrupted) {
    record.Outcome = "interrupted";
  } else if (t.Failed + t.Aborted > 0 || (meta.ExitCode != 0 && meta.ExitCode != 7)) {
    record.Outcome = "failed";
  } else if (t.WithChanges > 0) {
    record.Outcome = "succeeded_with_changes";
  } else {
    record.Outcome = "succeeded";
  }
  return record;
}

}  // namespace stratoweft::report
