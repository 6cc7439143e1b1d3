// The run record from the events a run kept: what each stack's events mean for its status, tries,
// hooks and changes, and the run's totals, timing and outcome.
#include "report/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/stacks.h"

namespace stratoweft::report {
namespace {

using console::EventType;
using namespace std::chrono_literals;

// A fixed start instant; every event time below is an offset from it, so durations and formatted
// times are exact.
const Time kStart = Time(std::chrono::seconds(1781695800));

// One event of stack `stack` at `at` after the start; a hook's when `hook` is given.
console::Event Ev(const std::string& stack, EventType type, std::chrono::milliseconds at,
                  std::optional<int> exit = std::nullopt, std::string output = "",
                  std::string hook = "", std::string phase = "before") {
  // Events without a hook carry the Terraform action "plan" and count as tries; a hook event
  // instead stores a Hook under the phase key, "before" or "after".
  console::Event e;
  e.Time = kStart + at;
  e.Type = type;
  e.Context.emplace(std::string(console::kContextStack), testing::MakeStack(stack));
  if (hook.empty()) {
    e.Context.emplace(std::string(console::kContextTerraform), model::Action("plan"));
  } else {
    model::Hook h;
    h.Name = hook;
    e.Context.emplace(phase, h);
  }
  // The message is filled but never checked by these tests.
  e.Message = fmt::format("{} {}", stack, static_cast<int>(type));
  e.ExitCode = exit;
  e.Output = std::move(output);
  return e;
}

// The run spans ten seconds from kStart with two concurrent slots; tests override fields such as
// Needs and ExitCode as they need.
Meta BaseMeta() {
  Meta m;
  m.ExecutionId = "1781695800";
  m.Command = "plan";
  m.Action = "plan";
  m.Concurrency = 2;
  m.StartedAt = kStart;
  m.FinishedAt = kStart + 10s;
  return m;
}

struct StackCase {
  std::string name;
  console::Events events;
  std::string status;
  std::vector<std::string> tries;  // result:exit per try
  std::string error_type;          // empty: none
  std::string hooks;               // name/phase/result per hook
};

// Appends each try as result:exit, with "-" when the try has no exit code.
std::string TriesOf(const StackRecord& s, std::vector<std::string>* out) {
  for (const Try& t : s.Tries) {
    out->push_back(t.Result + ":" + (t.ExitCode ? std::to_string(*t.ExitCode) : "-"));
  }
  return {};
}

TEST(RecordTest, StackStatusTriesAndErrorFromItsEvents) {
  // Traced: a Failed event after an Error adds no third try; a Failed event with no earlier Error
  // is itself the try, of error type "start"; Aborting adds no try; an after hook failing turns a
  // successful try into a failed stack.
  const StackCase cases[] = {
      {"success at the first try",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Success, 5ms, 0)},
       "succeeded",
       {"success:0"},
       "",
       ""},
      {"success at the second try",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Error, 5ms, 1),
        Ev("a", EventType::Started, 6ms), Ev("a", EventType::Success, 9ms, 0)},
       "succeeded",
       {"error:1", "success:0"},
       "",
       ""},
      {"tries used up: the last try's exit status",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Error, 5ms, 1),
        Ev("a", EventType::Started, 6ms), Ev("a", EventType::Error, 9ms, 3),
        Ev("a", EventType::Failed, 9ms, 3)},
       "failed",
       {"error:1", "error:3"},
       "terraform",
       ""},
      {"could not start",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Failed, 1ms, std::nullopt, "no log")},
       "failed",
       {"failed:-"},
       "start",
       ""},
      {"aborted while running",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Aborting, 3ms),
        Ev("a", EventType::Aborted, 4ms, std::nullopt, "Interrupt received.")},
       "aborted",
       {"aborted:-"},
       "aborted",
       ""},
      {"before hook failed",
       {Ev("a", EventType::Started, 0ms, {}, "", "lint"),
        Ev("a", EventType::Failed, 2ms, 2, "bad style", "lint")},
       "failed",
       {},
       "hook",
       "lint/before/failed"},
      {"after hook failed after a good try",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Success, 5ms, 0),
        Ev("a", EventType::Started, 6ms, {}, "", "note", "after"),
        Ev("a", EventType::Failed, 7ms, 1, "", "note", "after")},
       "failed",
       {"success:0"},
       "hook",
       "note/after/failed"},
      {"hooks pass around the try",
       {Ev("a", EventType::Started, 0ms, {}, "", "lint"),
        Ev("a", EventType::Success, 1ms, 0, "", "lint"), Ev("a", EventType::Started, 2ms),
        Ev("a", EventType::Success, 5ms, 0),
        Ev("a", EventType::Started, 6ms, {}, "", "note", "after"),
        Ev("a", EventType::Success, 8ms, 0, "", "note", "after")},
       "succeeded",
       {"success:0"},
       "",
       "lint/before/success note/after/success"},
      {"no events", {}, "not_started", {}, "", ""},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has the single stack "a", with no run needs.
    const RunRecord r = BuildRunRecord(c.events, {testing::MakeStack("a")}, BaseMeta());
    ASSERT_EQ(r.Stacks.size(), 1u);
    const StackRecord& s = r.Stacks[0];
    EXPECT_EQ(s.Status, c.status);
    std::vector<std::string> tries;
    TriesOf(s, &tries);
    EXPECT_EQ(tries, c.tries);
    // A stack without an error compares as the empty type.
    EXPECT_EQ(s.Error ? s.Error->Type : "", c.error_type);
    std::string hooks;
    for (const HookRun& h : s.Hooks) {
      // Hook runs are joined with single spaces in the order the record keeps them.
      hooks += (hooks.empty() ? "" : " ") + h.Name + "/" + h.Phase + "/" + h.Result;
    }
    EXPECT_EQ(hooks, c.hooks);
  }
}

TEST(RecordTest, TheFinalTryAloneGivesTheChanges) {
  // An earlier try printed a plan with more to add; only the last one counts.
  const console::Events events = {
      Ev("a", EventType::Started, 0ms),
      Ev("a", EventType::Error, 5ms, 1, "Plan: 5 to add, 0 to change, 0 to destroy.\n"),
      Ev("a", EventType::Started, 6ms),
      Ev("a", EventType::Success, 9ms, 0, "Plan: 1 to add, 2 to change, 3 to destroy.\n")};
  // The failed first try's plan of 5 to add must not reach the stack's changes or the totals.
  const RunRecord r = BuildRunRecord(events, {testing::MakeStack("a")}, BaseMeta());
  ASSERT_TRUE(r.Stacks[0].Changes.has_value());
  EXPECT_EQ(r.Stacks[0].Changes->Add, 1);
  EXPECT_EQ(r.Totals.Add, 1);
  EXPECT_EQ(r.Totals.Change, 2);
  EXPECT_EQ(r.Totals.Destroy, 3);
  EXPECT_EQ(r.Totals.WithChanges, 1);
  // A successful run in which a stack has changes gets its own outcome.
  EXPECT_EQ(r.Outcome, "succeeded_with_changes");
}

TEST(RecordTest, ParseChangesReadsEverySummaryForm) {
  struct Case {
    std::string name;
    std::string output;
    std::string action;
    std::optional<Changes> want;
  };
  // Changes fields in order: summary, whether there are changes, add, change, destroy, import,
  // whether outputs change, and the kind.
  const auto C = [](std::string summary, bool has, long add, long change, long destroy, long import,
                    bool outputs, std::string kind) {
    return std::optional<Changes>(
        Changes{std::move(summary), has, add, change, destroy, import, outputs, std::move(kind)});
  };
  // Colour codes and surrounding newlines are dropped from the summary; actions alone or "No
  // changes." keep a summary with no changes; outputs alone get the made-up summary "Changes to
  // Outputs."; text with no summary gives nothing.
  const Case cases[] = {
      {"plan, coloured as terraform prints it",
       "\n\033[1mPlan:\033[0m 1 to add, 0 to change, 2 to destroy.\n\033[0m", "plan",
       C("Plan: 1 to add, 0 to change, 2 to destroy.", true, 1, 0, 2, 0, false, "plan")},
      {"plan with imports", "Plan: 4 to import, 0 to add, 0 to change, 0 to destroy.\n", "plan",
       C("Plan: 4 to import, 0 to add, 0 to change, 0 to destroy.", true, 0, 0, 0, 4, false,
         "plan")},
      {"plan with actions, nothing else",
       "Plan: 0 to add, 0 to change, 0 to destroy. Actions: 1 to invoke.\n", "plan",
       C("Plan: 0 to add, 0 to change, 0 to destroy. Actions: 1 to invoke.", false, 0, 0, 0, 0,
         false, "plan")},
      {"no changes", "\nNo changes. Your infrastructure matches the configuration.\n\n", "plan",
       C("No changes. Your infrastructure matches the configuration.", false, 0, 0, 0, 0, false,
         "plan")},
      {"outputs only: no Plan line", "\nChanges to Outputs:\n  ~ greeting = \"a\" -> \"b\"\n",
       "plan", C("Changes to Outputs.", true, 0, 0, 0, 0, true, "plan")},
      {"outputs beside resources",
       "Plan: 1 to add, 0 to change, 0 to destroy.\n\nChanges to Outputs:\n  + x = 1\n", "plan",
       C("Plan: 1 to add, 0 to change, 0 to destroy.", true, 1, 0, 0, 0, true, "plan")},
      {"apply",
       "\033[0m\033[1m\033[32m\nApply complete! Resources: 1 added, 2 changed, 0 destroyed.\n",
       "apply",
       C("Apply complete! Resources: 1 added, 2 changed, 0 destroyed.", true, 1, 2, 0, 0, false,
         "apply")},
      {"destroy", "Destroy complete! Resources: 3 destroyed.\n", "destroy",
       C("Destroy complete! Resources: 3 destroyed.", true, 0, 0, 3, 0, false, "destroy")},
      {"nothing to read", "Success! The configuration is valid.\n", "validate", std::nullopt},
      {"a mention inside a sentence is no summary", "see Plan: below\n", "plan", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseChanges(c.output, c.action, false), c.want);
  }
}

TEST(RecordTest, CriticalPathFollowsTheRunsEdges) {
  // net (100 ms) -> app (300 ms); db (250 ms) alone: the chain is longer than any one stack.
  console::Events events = {
      Ev("net", EventType::Started, 0ms),      Ev("db", EventType::Started, 0ms),
      Ev("net", EventType::Success, 100ms, 0), Ev("app", EventType::Started, 100ms),
      Ev("db", EventType::Success, 250ms, 0),  Ev("app", EventType::Success, 400ms, 0)};
  // Net runs 0–100 ms, app 100–400 ms after net, db 0–250 ms: the net-app chain takes 400 ms, and
  // work is 100 + 300 + 250 = 650 ms.
  Meta meta = BaseMeta();
  meta.Concurrency = 1;
  meta.Needs = {{"app", {"net"}}};
  const RunRecord r = BuildRunRecord(
      events, {testing::MakeStack("net"), testing::MakeStack("db"), testing::MakeStack("app")},
      meta);
  EXPECT_EQ(r.Timing.CriticalPath, (std::vector<std::string>{"net", "app"}));
  EXPECT_EQ(r.Timing.CriticalPathMs, 400);
  EXPECT_EQ(r.Timing.WorkMs, 650);
  // One slot: the work itself is the bound.
  EXPECT_EQ(r.Timing.LowerBoundMs, 650);
  // Stacks keep the order passed in, so index 2 is app, which started 100 ms after the run began.
  EXPECT_EQ(r.Stacks[2].WaitedMs, 100);
}

TEST(RecordTest, OutcomeAndNotStartedReasons) {
  struct Case {
    std::string name;
    console::Events events;
    int code;
    bool interrupted;
    bool invalid;
    std::string outcome;
    std::string reason_b;
  };
  // With b needing a, b's reason follows from a's failure, from the interrupt or from invalid
  // input; the last case fails with exit code 0.
  const Case cases[] = {
      {"a fails, b never starts",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Error, 1ms, 1),
        Ev("a", EventType::Failed, 1ms, 1)},
       6,
       false,
       false,
       "failed",
       "stopped: a failed"},
      {"interrupted",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Aborted, 1ms)},
       6,
       true,
       false,
       "interrupted",
       "interrupted before it started"},
      {"invalid input", {}, 3, false, true, "invalid", "not started"},
      {"ignored failures still fail the record",
       {Ev("a", EventType::Started, 0ms), Ev("a", EventType::Failed, 1ms, 1)},
       0,
       false,
       false,
       "failed",
       "stopped: a failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meta meta = BaseMeta();
    meta.ExitCode = c.code;
    meta.Interrupted = c.interrupted;
    meta.Invalid = c.invalid;
    // b needs a, which is what gives b its not-started reason.
    meta.Needs = {{"b", {"a"}}};
    const RunRecord r =
        BuildRunRecord(c.events, {testing::MakeStack("a"), testing::MakeStack("b")}, meta);
    EXPECT_EQ(r.Outcome, c.outcome);
    // A stack without a reason compares as the empty string.
    EXPECT_EQ(r.Stacks[1].Reason.value_or(""), c.reason_b);
  }
}

TEST(RecordTest, DisabledAndPreviouslySucceededStacksHaveNoTries) {
  Meta meta = BaseMeta();
  // Maps the stack "old" to the execution that last succeeded with it.
  meta.PreviouslySucceeded = {{"old", "1781600000"}};
  const RunRecord r =
      BuildRunRecord({}, {testing::MakeStack("off", true), testing::MakeStack("old")}, meta);
  EXPECT_EQ(r.Stacks[0].Status, "disabled");
  EXPECT_EQ(r.Stacks[1].Status, "previously_succeeded");
  EXPECT_EQ(r.Stacks[1].FromExecutionId, "1781600000");
  EXPECT_EQ(r.Totals.Disabled, 1);
  EXPECT_EQ(r.Totals.PreviouslySucceeded, 1);
  // Disabled and previously succeeded stacks still leave the run as succeeded.
  EXPECT_EQ(r.Outcome, "succeeded");
}

TEST(RecordTest, FormatTimeHasMillisecondsAndTheOffset) {
  struct Case {
    std::chrono::milliseconds after;
    std::chrono::seconds offset;
    std::string want;
  };
  // The offset moves the clock time and is written as a signed hours:minutes suffix, two hours
  // later for +02:00, with Z for zero; milliseconds always take three digits.
  const Case cases[] = {
      {0ms, 0s, "2026-06-17T11:30:00.000Z"},
      {120ms, 2h, "2026-06-17T13:30:00.120+02:00"},
      {5ms, -std::chrono::seconds(5 * 3600 + 1800), "2026-06-17T06:00:00.005-05:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTime(kStart + c.after, c.offset), c.want);
  }
}

}  // namespace
}  // namespace stratoweft::report
