/*
 * Tests the text shown while a run is in progress. sprintStack picks a glyph and a status line
 * from one stack's events in a pipeline::State. sprintTable lays out one row per stack with the
 * names padded to a shared width. sprintUpdate prints timestamped messages and adds the table only
 * when verbose or on a checkpoint. stream reads updates from a channel until it is closed, writes
 * them out and returns the events it saw. FixedClock pins "now" and converts times in UTC, so the
 * expected strings do not depend on when or where the tests run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output/colour.h"
#include "pipeline/run/run.h"
#include "support/stacks.h"

namespace stratoweft::run {
namespace {

using console::EventType;
using std::chrono::seconds;
using stratoweft::testing::MakeStack;

// 2026-12-15 14:03:09 UTC and 2026-11-30 23:59:59 UTC; the renderers see them in UTC.
const pipeline::Time kDecember = pipeline::Time(seconds(1797343389));
const pipeline::Time kNovember = pipeline::Time(seconds(1796083199));

// A WallClock whose time never moves, so durations such as "started 00m 05s ago" are exact.
class FixedClock final : public pipeline::WallClock {
 public:
  explicit FixedClock(pipeline::Time now) : now_(now) {}
  pipeline::Time Now() const override { return now_; }
  // Uses gmtime_r rather than the host's local zone, so rendered clock times are in UTC.
  std::tm Local(pipeline::Time t) const override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
  }

 private:
  pipeline::Time now_;
};

// An event of `stack` at `ago` seconds before `now`.
console::Event Ev(EventType et, const std::string& stack, int ago, pipeline::Time now = kDecember) {
  // Builds the event with empty output, then overwrites its time so durations can be counted back
  // from `now`.
  console::Event e = consoleEvent(et, MakeStack(stack), "");
  e.Time = now - seconds(ago);
  return e;
}

// When festive, Santa replaces the runner and the tree replaces the tick; the other glyphs stay as
// they are.
const std::string kWait = "🕑", kRun = "🏃", kSanta = "🎅", kOk = "✅", kTree = "🎄", kFail = "❌",
                  kFire = "🔥", kSiren = "🚨";

// Durations are mm:ss: a start 65 s ago shows "01m 05s", and a success 18 s ago after a start 30 s
// ago shows "success in 00m 12s".
TEST(RunSprintStack, StatusByEvents) {
  struct Case {
    const char* what;
    console::Events events;
    bool christmas;
    StackStatus want;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, false, {kWait, "not started"}},
      {"running", {Ev(EventType::Started, "net", 65)}, false, {kRun, "started 01m 05s ago"}},
      {"running, festive",
       {Ev(EventType::Started, "net", 5)},
       true,
       {kSanta, "started 00m 05s ago"}},
      {"success",
       {Ev(EventType::Started, "net", 30), Ev(EventType::Success, "net", 18)},
       false,
       {kOk, "success in 00m 12s"}},
      {"success, festive",
       {Ev(EventType::Started, "net", 30), Ev(EventType::Success, "net", 18)},
       true,
       {kTree, "success in 00m 12s"}},
      {"failed keeps its glyph when festive",
       {Ev(EventType::Started, "net", 3), Ev(EventType::Failed, "net", 1)},
       true,
       {kFail, "failed"}},
      {"aborting",
       {Ev(EventType::Started, "net", 3), Ev(EventType::Aborting, "net", 1)},
       false,
       {kFire, "aborting"}},
      {"aborted",
       {Ev(EventType::Started, "net", 3), Ev(EventType::Aborting, "net", 2),
        Ev(EventType::Aborted, "net", 1)},
       true,
       {kSiren, "aborted"}},
      {"error changes nothing",
       {Ev(EventType::Started, "net", 7), Ev(EventType::Error, "net", 1)},
       false,
       {kRun, "started 00m 07s ago"}},
  };
  for (const Case& c : cases) {
    pipeline::State st;
    st.Append(c.events);
    // With no events, the state's entry for "net" still renders as waiting and "not started".
    EXPECT_EQ(sprintStack(st.Stack("net"), c.christmas, kDecember), c.want) << c.what;
  }
}

TEST(RunSprintTable, WholeTextWithMinimumAndWideNames) {
  pipeline::State st;
  // app started 20 s ago and succeeded 4 s ago, so its row reads "success in 00m 16s".
  st.Append({Ev(EventType::Started, "net", 9), Ev(EventType::Started, "app", 20),
             Ev(EventType::Success, "app", 4)});
  // The disabled "old" stack still gets a row and, with no events, shows as not started.
  const std::string narrow = sprintTable(
      st, {MakeStack("net"), MakeStack("app"), MakeStack("old", true)}, false, kDecember);
  EXPECT_EQ(narrow, " " + kRun + " net              started 00m 09s ago\n" +    //
                        " " + kOk + " app              success in 00m 16s\n" +  //
                        " " + kWait + " old              not started\n" +       //
                        "\n");

  // A 20-character name widens every row to 20.
  const std::string wide =
      sprintTable(st, {MakeStack("net"), MakeStack("twenty-characters-xy")}, false, kDecember);
  // Names pad to the widest name followed by two spaces, and the table ends with an extra blank
  // line.
  EXPECT_EQ(wide, " " + kRun + " net                   started 00m 09s ago\n" +  //
                      " " + kWait + " twenty-characters-xy  not started\n" +     //
                      "\n");
  EXPECT_EQ(std::string("twenty-characters-xy").size(), 20u);
}

// Each message line is the clock's UTC time, " > ", the bold message and a blank line; the table
// follows only when the first bool is true or the update is a checkpoint.
TEST(RunSprintUpdate, MessagesThenTableWhenVerboseOrCheckpoint) {
  FixedClock clock(kDecember);
  pipeline::State st;
  console::Update u;
  u.Events = {Ev(EventType::Started, "net", 2)};
  u.Messages = {"net running"};
  st.Append(u.Events);
  const model::Stacks stacks = {MakeStack("net")};
  const std::string bold = output::Colour(output::Attribute::kBold).Sprint("net running");
  const std::string line = "14:03:09 > " + bold + "\n\n";
  const std::string table = " " + kRun + " net              started 00m 02s ago\n\n";

  EXPECT_EQ(sprintUpdate(st, u, stacks, false, false, clock), line);
  EXPECT_EQ(sprintUpdate(st, u, stacks, true, false, clock), line + table);
  u.Checkpoint = true;
  EXPECT_EQ(sprintUpdate(st, u, stacks, false, false, clock), line + table);
}

// Output text is written beside its margin, and the block still ends with a blank line.
TEST(RunSprintUpdate, OutputIsPrintedBesideItsMargin) {
  FixedClock clock(kDecember);
  console::Update u;
  u.Output = std::make_shared<const std::string>("hello\n");
  u.Margin = {"net"};
  const std::string text =
      sprintUpdate(pipeline::State(), u, {MakeStack("net")}, false, false, clock);
  EXPECT_THAT(text, ::testing::HasSubstr("hello"));
  EXPECT_THAT(text, ::testing::HasSubstr("net"));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n"));
}

// The same started event shows Santa under the December clock and the plain runner under the
// November one.
TEST(RunStream, FestiveOnlyInDecember) {
  for (const auto& [now, running] : {std::pair{kDecember, kSanta}, std::pair{kNovember, kRun}}) {
    FixedClock clock(now);
    // Both updates fit in the channel's buffer of two, so the sends succeed before anyone reads;
    // closing lets stream return.
    auto updates = sync::MakeChannel<console::Update>(2);
    console::Update first;
    first.Events = {Ev(EventType::Started, "net", 1, now)};
    console::Update last;
    last.Checkpoint = true;
    ASSERT_TRUE(updates->Send(first));
    ASSERT_TRUE(updates->Send(last));
    updates->Close();
    output::StringWriter out;
    console::Events all = stream(false, {MakeStack("net")}, out, updates, clock);
    // stream returns the events it saw: the one Started event, not the checkpoint.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(out.str(), "\n\n " + running + " net              started 00m 01s ago\n\n");
  }
}

}  // namespace
}  // namespace stratoweft::run
