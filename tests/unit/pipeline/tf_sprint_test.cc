/*
 * Tests the terraform progress renderers: status rows per stack, hook summaries, the whole table,
 * console updates and resource summary lines, along with the event log that feeds them and the
 * event constructors. Each test appends events to a fresh State, with every event's time set a
 * given number of seconds before kNow. It then passes that State, a stack list and flags to a
 * sprint function and compares the exact text returned. FixedClock pins both the current time and
 * the local-time conversion, so an update's clock prefix is predictable. Status narrows the common
 * case to the single stack "net".
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output/colour.h"
#include "output/margin.h"
#include "pipeline/terraform/hooks.h"
#include "pipeline/terraform/pipeline.h"
#include "pipeline/terraform/sprint.h"
#include "support/stacks.h"

namespace stratoweft::tf {
namespace {

using console::EventType;
using std::chrono::seconds;
using stratoweft::testing::MakeStack;
using ::testing::IsEmpty;

// 2026-12-15 14:03:09 UTC; the renderers see it in UTC.
const Time kNow = Time(seconds(1797343389));

// WallClock whose Now is always kNow and whose Local converts with gmtime_r, so the HH:MM:SS
// prefix of an update does not depend on the host's time zone.
class FixedClock final : public WallClock {
 public:
  Time Now() const override { return kNow; }
  std::tm Local(Time t) const override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
  }
};

// Minimal hook with only a name and a one-entry Run, which is all hookEvent needs to build its
// message and margin.
model::Hook H(std::string name) {
  model::Hook h;
  h.Name = std::move(name);
  h.Run = {"true"};
  return h;
}

// Events at a time given as seconds before kNow.
console::Event Tf(EventType et, const std::string& stack, int ago, std::string output = "") {
  // terraformEvent sets its own time, so Time is overwritten afterwards to give each event a
  // controlled age; for example, ago=75 places the event 75 s before kNow.
  console::Event e = terraformEvent(et, MakeStack(stack), "plan", std::move(output));
  e.Time = kNow - seconds(ago);
  return e;
}
// Sets the exit status on an event; the cases use 2 on a Success (changes under
// -detailed-exitcode) and 0 (no changes).
console::Event WithExit(console::Event e, int code) {
  e.ExitCode = code;
  return e;
}
// Hook events always carry empty output, so they can never contribute to the resource summary.
console::Event Hk(EventType et, const std::string& stack, const std::string& hook,
                  const std::string& phase, int ago) {
  console::Event e = hookEvent(et, MakeStack(stack), H(hook), phase, "");
  e.Time = kNow - seconds(ago);
  return e;
}

// The second boolean passed to sprintStack stays false here; setting it true produces the disabled
// row checked at the end of RowsByEvents.
StackStatus Status(const console::Events& events, bool christmas = false, long tries = 1) {
  State st;
  st.Append(events);
  return sprintStack(st.Stack("net"), christmas, false, tries, kNow);
}

// Durations are measured from Started to the final event: Started 75 s ago and Success 10 s ago
// gives 65 s, rendered "01m 05s".
TEST(TfSprintStack, RowsByEvents) {
  struct Case {
    const char* what;
    console::Events events;
    bool christmas;
    long tries;
    StackStatus want;
  };
  // Only the success and running glyphs have festive variants; failure, abort and hook states keep
  // the same glyph on a festive run.
  const std::string ok = "✅", xmas_ok = "🎄", run = "🚀", xmas_run = "🎅", fail = "❌", fire = "🔥",
                    siren = "🚨", wait = "🕑", works = "🚧";
  // A second Started after an Error counts as try 2, shown as "(2/3)" when tries is 3; a trailing
  // Error with no later Started shows "error, retry?". Finished before hooks are summarised from
  // the first start to the last end: lint starts 20 s ago and fmt ends 11 s ago, giving "2 before
  // in 00m 09s". A failed after hook turns the glyph to the siren but keeps the success duration
  // of 30 − 20 = 10 s.
  const Case cases[] = {
      {"nothing yet", {}, false, 1, {wait, "not started", "", ""}},
      {"running",
       {Tf(EventType::Started, "net", 5)},
       false,
       1,
       {run, "started 00m 05s ago", "", ""}},
      {"second of three tries",
       {Tf(EventType::Started, "net", 30), Tf(EventType::Error, "net", 20),
        Tf(EventType::Started, "net", 4)},
       false,
       3,
       {run, "started 00m 04s ago (2/3)", "", ""}},
      {"retry pending",
       {Tf(EventType::Started, "net", 30), Tf(EventType::Error, "net", 20)},
       false,
       3,
       {fire, "error, retry?", "", ""}},
      {"success",
       {Tf(EventType::Started, "net", 75), Tf(EventType::Success, "net", 10)},
       false,
       1,
       {ok, "success in 01m 05s", "", ""}},
      {"success with changes under -detailed-exitcode",
       {Tf(EventType::Started, "net", 75), WithExit(Tf(EventType::Success, "net", 10), 2)},
       false,
       1,
       {ok, "success in 01m 05s, changes", "", ""}},
      {"success without changes says nothing more",
       {Tf(EventType::Started, "net", 75), WithExit(Tf(EventType::Success, "net", 10), 0)},
       false,
       1,
       {ok, "success in 01m 05s", "", ""}},
      {"festive running",
       {Tf(EventType::Started, "net", 1)},
       true,
       1,
       {xmas_run, "started 00m 01s ago", "", ""}},
      {"festive success",
       {Tf(EventType::Started, "net", 3), Tf(EventType::Success, "net", 1)},
       true,
       1,
       {xmas_ok, "success in 00m 02s", "", ""}},
      {"festive failure keeps its glyph",
       {Tf(EventType::Started, "net", 3), Tf(EventType::Error, "net", 2),
        Tf(EventType::Failed, "net", 1)},
       true,
       1,
       {fail, "failed", "", ""}},
      {"aborting",
       {Tf(EventType::Started, "net", 3), Tf(EventType::Aborting, "net", 1)},
       true,
       1,
       {fire, "aborting", "", ""}},
      {"aborted",
       {Tf(EventType::Started, "net", 3), Tf(EventType::Aborting, "net", 2),
        Tf(EventType::Aborted, "net", 1)},
       false,
       1,
       {siren, "aborted", "", ""}},
      {"before hook running",
       {Hk(EventType::Started, "net", "lint", "before", 3)},
       false,
       1,
       {works, "running before hooks", "lint started 00m 03s ago", ""}},
      {"before hooks done, try not started",
       {Hk(EventType::Started, "net", "lint", "before", 20),
        Hk(EventType::Success, "net", "lint", "before", 15),
        Hk(EventType::Started, "net", "fmt", "before", 15),
        Hk(EventType::Success, "net", "fmt", "before", 11)},
       false,
       1,
       {works, "not started", "2 before in 00m 09s", ""}},
      {"second before hook failed",
       {Hk(EventType::Started, "net", "lint", "before", 20),
        Hk(EventType::Success, "net", "lint", "before", 15),
        Hk(EventType::Started, "net", "tfsec", "before", 15),
        Hk(EventType::Failed, "net", "tfsec", "before", 11)},
       false,
       1,
       {fail, "not started", "tfsec failed", ""}},
      {"before hook aborted keeps its start line",
       {Hk(EventType::Started, "net", "lint", "before", 20),
        Hk(EventType::Aborting, "net", "lint", "before", 2),
        Hk(EventType::Aborted, "net", "lint", "before", 1)},
       false,
       1,
       {works, "running before hooks", "lint started 00m 20s ago", ""}},
      {"after hook running",
       {Tf(EventType::Started, "net", 30), Tf(EventType::Success, "net", 20),
        Hk(EventType::Started, "net", "notify", "after", 2)},
       false,
       1,
       {ok, "running after hooks", "", "notify started 00m 02s ago"}},
      {"after hook failed",
       {Tf(EventType::Started, "net", 30), Tf(EventType::Success, "net", 20),
        Hk(EventType::Started, "net", "notify", "after", 2),
        Hk(EventType::Failed, "net", "notify", "after", 1)},
       false,
       1,
       {siren, "success in 00m 10s", "", "notify failed"}},
  };
  for (const Case& c : cases) {
    // The case name is streamed so a failing row identifies itself.
    EXPECT_EQ(Status(c.events, c.christmas, c.tries), c.want) << c.what;
  }
  // An empty State with the disabled flag set renders the no-entry row before any event, even on a
  // festive run.
  State none;
  EXPECT_EQ(sprintStack(none.Stack("x"), true, true, 1, kNow),
            (StackStatus{"⛔", "disabled", "", ""}));
}

// A lone Failed with no Started still names the hook. The first flag of HooksStatus is set in both
// checks here, while the second is set only for the failure.
TEST(TfSprintHooks, FailureWithoutStartAndPhaseText) {
  // A hook that could not be prepared sends Failed alone.
  State st;
  st.Append({Hk(EventType::Failed, "net", "lint", "after", 1)});
  EXPECT_EQ(sprintHooks(st.Stack("net"), "after", kNow), (HooksStatus{"lint failed", true, true}));
  State two;
  two.Append({Hk(EventType::Started, "net", "a", "after", 10),
              Hk(EventType::Success, "net", "a", "after", 9)});
  // One hook running from 10 s to 9 s before kNow gives a count of 1 and a duration of "00m 01s".
  EXPECT_EQ(sprintHooks(two.Stack("net"), "after", kNow),
            (HooksStatus{"1 after in 00m 01s", true, false}));
}

// In these results the name column is 30 characters wide for short names and grows to 40 for a
// 40-character name, followed by two spaces. The status and both hook columns are each 30 wide,
// joined by single spaces, and the table ends with a blank line.
TEST(TfSprintTable, WholeTableText) {
  State st;
  st.Append({Tf(EventType::Started, "network", 12), Tf(EventType::Success, "network", 2),
             Tf(EventType::Started, "app", 3)});
  model::Stacks stacks = {MakeStack("network"), MakeStack("app"), MakeStack("legacy", true)};
  const std::string pad30(30, ' ');
  // The arguments after the stacks are: not festive, show disabled stacks, one try, and the
  // reference time.
  EXPECT_EQ(sprintTable(st, stacks, false, true, 1, kNow),
            " ✅ network                         success in 00m 10s             " + pad30 + " " +
                pad30 +
                "\n"
                " 🚀 app                             started 00m 03s ago            " +
                pad30 + " " + pad30 +
                "\n"
                " ⛔ legacy                          disabled                       " +
                pad30 + " " + pad30 + "\n\n");
  // Without show-disabled the disabled stack has no row, but still counts for the width.
  model::Stacks wide = {MakeStack("app"), MakeStack(std::string(40, 'w'), true)};
  // The expected row is built with fmt so that the 40-wide name column follows the hidden disabled
  // stack's name length.
  EXPECT_EQ(
      sprintTable(st, wide, false, false, 1, kNow),
      fmt::format(" 🚀 {:<40}  {:<30} {:<30} {:<30}\n\n", "app", "started 00m 03s ago", "", ""));
}

TEST(TfSprintUpdate, PartsOfAnUpdate) {
  FixedClock clock;
  State st;
  model::Stacks stacks = {MakeStack("net"), MakeStack("old", true)};
  const std::string bold_on = "\x1b[1m", bold_off = "\x1b[22m";
  // Messages are wrapped in bold escapes only when colour is enabled in the test environment, so
  // the expected text is built both ways from this flag.
  const bool colour = output::Colour(output::Attribute::kBold).enabled();

  console::Update empty;
  // An update with neither output nor messages still produces a single newline.
  EXPECT_EQ(sprintUpdate(st, empty, stacks, false, false, 1, clock), "\n");

  console::Update raw;
  raw.Output = std::make_shared<const std::string>("line one\nline two");
  // Raw output with no margin is copied as is; one newline ends its last line and a second
  // separates it from what follows.
  EXPECT_EQ(sprintUpdate(st, raw, stacks, false, false, 1, clock), "line one\nline two\n\n");

  console::Update margined;
  margined.Output = std::make_shared<const std::string>("a\nb\n");
  margined.Margin = {"lint", "before", "net"};
  margined.Messages = {"lint before net completed"};
  // The expected margined text comes from output::Margin run on the same input, so this checks
  // that sprintUpdate routes output through it, not the margin's exact format.
  output::StringWriter want_margin;
  output::StringReader again("a\nb\n");
  output::Margin(want_margin, again, margined.Margin);
  const std::string message =
      colour ? bold_on + "lint before net completed" + bold_off : "lint before net completed";
  // Messages follow the output, each prefixed by the clock's HH:MM:SS and " > ".
  EXPECT_EQ(sprintUpdate(st, margined, stacks, false, false, 1, clock),
            want_margin.str() + "\n14:03:09 > " + message + "\n\n");

  // Verbose tables leave disabled stacks out; checkpoint tables list them.
  console::Update batch;
  batch.Messages = {"one", "two"};
  // With the verbose flag (the fourth argument) set, the messages are followed by a table from
  // which disabled stacks are left out.
  std::string verbose = sprintUpdate(st, batch, stacks, true, false, 1, clock);
  EXPECT_THAT(verbose, ::testing::HasSubstr(" 🕑 net"));
  EXPECT_THAT(verbose, ::testing::Not(::testing::HasSubstr("old")));
  EXPECT_THAT(verbose, ::testing::StartsWith("14:03:09 > "));
  console::Update checkpoint;
  checkpoint.Messages = {"Checkpoint at 01m 00s"};
  checkpoint.Checkpoint = true;
  // A checkpoint prints its message and then exactly the text sprintTable gives with show-disabled
  // on, so the disabled stack "old" appears.
  std::string table = sprintUpdate(st, checkpoint, stacks, false, false, 1, clock);
  EXPECT_EQ(table, "14:03:09 > " +
                       (colour ? bold_on + "Checkpoint at 01m 00s" + bold_off
                               : std::string("Checkpoint at 01m 00s")) +
                       "\n\n" + sprintTable(st, stacks, false, true, 1, kNow));
  EXPECT_THAT(table, ::testing::HasSubstr(" ⛔ old"));
}

// Only the last "Plan:" line of each try counts. The errored first try gives its one line with
// ANSI codes stripped, and the second try's two plan lines reduce to "3 to add". A stripped "No
// changes." line counts as well, while "quiet", which has neither kind of line, gives nothing.
TEST(TfSprintResources, LastSummaryLinePerTry) {
  State st;
  st.Append({
      Tf(EventType::Started, "network", 9),
      Tf(EventType::Error, "network", 8,
         "\x1b[1mPlan:\x1b[0m 2 to add, 0 to change, 0 to destroy.\nError: boom\n"),
      Tf(EventType::Started, "network", 7),
      Tf(EventType::Success, "network", 6,
         "Refreshing...\nPlan: 1 to add, 0 to change, 0 to destroy.\n"
         "Plan: 3 to add, 0 to change, 0 to destroy.\n"),
      Tf(EventType::Success, "app", 6,
         "\x1b[0m\x1b[1m\x1b[32mNo changes.\x1b[0m\x1b[1m Your infrastructure matches.\x1b[0m\n"),
      Tf(EventType::Success, "quiet", 6, "Success! The configuration is valid.\n"),
      Hk(EventType::Success, "app", "lint", "after", 1),
  });
  // Hook output never counts, even when it looks like a plan line.
  console::Event hook = hookEvent(EventType::Success, MakeStack("app"), H("x"), "after",
                                  "Plan: 9 to add, 0 to change, 0 to destroy.\n");
  st.Append({hook});
  model::Stacks stacks = {MakeStack("quiet"), MakeStack("network"), MakeStack("app")};
  // Lines follow the order of the stacks list, each prefixed by the stack name padded to 30.
  EXPECT_EQ(sprintResources(st, stacks),
            fmt::format("{:<30} Plan: 2 to add, 0 to change, 0 to destroy.\n"
                        "{:<30} Plan: 3 to add, 0 to change, 0 to destroy.\n"
                        "{:<30} No changes. Your infrastructure matches.\n",
                        "network", "network", "app"));
  State empty;
  // With no events the result is an empty string, with no header.
  EXPECT_THAT(sprintResources(empty, stacks), IsEmpty());
}

// Events are indexed per stack in append order across Append calls, and an unknown stack yields an
// empty list. Here only the single Failed event ends up in Errors, carrying the same message.
TEST(TfState, IndexKeepsOrderPerStack) {
  State st;
  st.Append({Tf(EventType::Started, "a", 3), Tf(EventType::Started, "b", 3)});
  st.Append({Tf(EventType::Success, "a", 1), Tf(EventType::Failed, "b", 1)});
  ASSERT_EQ(st.Stack("a").size(), 2u);
  EXPECT_EQ(st.Stack("a")[1]->Type, EventType::Success);
  EXPECT_EQ(st.Stack("b")[1]->Message, "b has failed to plan!");
  EXPECT_THAT(st.Stack("c"), IsEmpty());
  ASSERT_EQ(st.Errors().size(), 1u);
  EXPECT_EQ(st.Errors()[0].Message(), "b has failed to plan!");
}

// Each event type has a terraform message built from the stack name and action. A terraform
// event's margin is just the stack name and its Context has two entries. A hook event's margin is
// hook, phase, stack, and its Context maps the phase name to the hook and "stack" to the stack.
TEST(TfEvents, MessagesAndContext) {
  struct Case {
    EventType et;
    const char* terraform;
    const char* hook;
  };
  const Case cases[] = {
      {EventType::Started, "planning network stack", "running lint before network"},
      {EventType::Failed, "network has failed to plan!", "lint before network has failed!"},
      {EventType::Success, "network stack planned!", "lint before network completed"},
      {EventType::Error, "network stack had an error", nullptr},
      {EventType::Aborting, "aborting network plan", "aborting lint before network"},
      {EventType::Aborted, "network plan aborted!", "lint before network was aborted!"},
  };
  for (const Case& c : cases) {
    console::Event t = terraformEvent(c.et, MakeStack("network"), "plan", "out");
    EXPECT_EQ(t.Message, c.terraform);
    EXPECT_EQ(t.Output, "out");
    EXPECT_THAT(t.Margin, ::testing::ElementsAre("network"));
    EXPECT_EQ(t.Context.size(), 2u);
    // This table gives Error no hook message, so for Error only the terraform event is checked.
    if (c.hook == nullptr) continue;
    console::Event h = hookEvent(c.et, MakeStack("network"), H("lint"), "before", "");
    EXPECT_EQ(h.Message, c.hook);
    EXPECT_THAT(h.Margin, ::testing::ElementsAre("lint", "before", "network"));
    EXPECT_EQ(std::get<model::Hook>(h.Context.at("before")).Name, "lint");
    EXPECT_EQ(std::get<model::Stack>(h.Context.at("stack")).Name, "network");
  }
}

TEST(TfEventsDeathTest, HookEventWithUnknownPhase) {
  // hookEvent accepts only "before" or "after" as the phase; any other value ends the process with
  // a message containing that text.
  EXPECT_DEATH(hookEvent(EventType::Started, MakeStack("n"), H("h"), "during", ""),
               "before or after");
}

}  // namespace
}  // namespace stratoweft::tf
