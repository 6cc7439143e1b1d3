#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output/colour.h"
#include "pipeline/run/run.h"
#include "pipeline/terraform/glyphs.h"

namespace stratoweft::run {
namespace {

using console::EventType;
using std::chrono::seconds;

// 2026-12-15 14:03:09 UTC and 2026-11-30 23:59:59 UTC; the renderers see them in UTC.
const tf::Time kDecember = tf::Time(seconds(1797343389));
const tf::Time kNovember = tf::Time(seconds(1796083199));

class FixedClock final : public tf::WallClock {
 public:
  explicit FixedClock(tf::Time now) : now_(now) {}
  tf::Time Now() const override { return now_; }
  std::tm Local(tf::Time t) const override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
  }

 private:
  tf::Time now_;
};

model::Stack S(std::string name, bool disabled = false) {
  model::Stack s;
  s.Name = std::move(name);
  s.Path = s.Name;
  s.Disabled = disabled;
  return s;
}

// An event of `stack` at `ago` seconds before `now`.
console::Event Ev(EventType et, const std::string& stack, int ago, tf::Time now = kDecember) {
  console::Event e = consoleEvent(et, S(stack), "");
  e.Time = now - seconds(ago);
  return e;
}

const std::string kWait(tf::kGlyphNotStarted), kRun(tf::kGlyphCommand),
    kSanta(tf::kGlyphRunningFestive), kOk(tf::kGlyphSuccess), kTree(tf::kGlyphSuccessFestive),
    kFail(tf::kGlyphFailed), kFire(tf::kGlyphError), kSiren(tf::kGlyphAborted);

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
    tf::State st;
    st.Append(c.events);
    EXPECT_EQ(sprintStack(st.Stack("net"), c.christmas, kDecember), c.want) << c.what;
  }
}

TEST(RunSprintTable, WholeTextWithMinimumAndWideNames) {
  tf::State st;
  st.Append({Ev(EventType::Started, "net", 9), Ev(EventType::Started, "app", 20),
             Ev(EventType::Success, "app", 4)});
  const std::string narrow =
      sprintTable(st, {S("net"), S("app"), S("old", true)}, false, kDecember);
  EXPECT_EQ(narrow, " " + kRun + " net              started 00m 09s ago\n" +    //
                        " " + kOk + " app              success in 00m 16s\n" +  //
                        " " + kWait + " old              not started\n" +       //
                        "\n");

  // A 20-character name widens every row to 20.
  const std::string wide = sprintTable(st, {S("net"), S("twenty-characters-xy")}, false, kDecember);
  EXPECT_EQ(wide, " " + kRun + " net                   started 00m 09s ago\n" +  //
                      " " + kWait + " twenty-characters-xy  not started\n" +    //
                      "\n");
  EXPECT_EQ(std::string("twenty-characters-xy").size(), 20u);
}

TEST(RunSprintUpdate, MessagesThenTableWhenVerboseOrCheckpoint) {
  FixedClock clock(kDecember);
  tf::State st;
  console::Update u;
  u.Events = {Ev(EventType::Started, "net", 2)};
  u.Messages = {"net running"};
  st.Append(u.Events);
  const model::Stacks stacks = {S("net")};
  const std::string bold = output::Colour(output::Attribute::kBold).Sprint("net running");
  const std::string line = "14:03:09 > " + bold + "\n\n";
  const std::string table = " " + kRun + " net              started 00m 02s ago\n\n";

  EXPECT_EQ(sprintUpdate(st, u, stacks, false, false, clock), line);
  EXPECT_EQ(sprintUpdate(st, u, stacks, true, false, clock), line + table);
  u.Checkpoint = true;
  EXPECT_EQ(sprintUpdate(st, u, stacks, false, false, clock), line + table);
}

TEST(RunSprintUpdate, OutputIsPrintedBesideItsMargin) {
  FixedClock clock(kDecember);
  console::Update u;
  u.Output = std::make_shared<output::StringReader>("hello\n");
  u.Margin = {"net"};
  const std::string text = sprintUpdate(tf::State(), u, {S("net")}, false, false, clock);
  EXPECT_THAT(text, ::testing::HasSubstr("hello"));
  EXPECT_THAT(text, ::testing::HasSubstr("net"));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n"));
}

TEST(RunStream, FestiveOnlyInDecember) {
  for (const auto& [now, running] : {std::pair{kDecember, kSanta}, std::pair{kNovember, kRun}}) {
    FixedClock clock(now);
    auto updates = sync::MakeChannel<console::Update>(2);
    console::Update first;
    first.Events = {Ev(EventType::Started, "net", 1, now)};
    console::Update last;
    last.Checkpoint = true;
    ASSERT_TRUE(updates->Send(first));
    ASSERT_TRUE(updates->Send(last));
    updates->Close();
    output::StringWriter out;
    console::Events all = stream(false, {S("net")}, out, updates, clock);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(out.str(), "\n\n " + running + " net              started 00m 01s ago\n\n");
  }
}

}  // namespace
}  // namespace stratoweft::run
