/*
 * Tests console::Updates, a loop that reads events from one channel and sends Update batches on
 * another. Quick events gather until a buffer of quiet passes. An event carrying output first
 * flushes the pending batch and then goes out alone. Checkpoints follow a fixed period grid.
 * Closing the event channel flushes what is pending and ends with a summary. Most tests drive time
 * with ManualClock through UpdatesTest, which counts the loop's wakeups so time moves only while
 * the loop waits. The issues and steady-clock tests read from a consumer thread instead.
 */
#include "console/updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "console/clock.h"
#include "support/manual_clock.h"

namespace stratoweft::console {
namespace {

using namespace std::chrono_literals;
using stratoweft::testing::ManualClock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A margin is set only when there is output, so every output event carries ("network", "apply").
Event OutEv(EventType type, std::string message, std::string output = "") {
  Event e;
  e.Type = type;
  e.Message = std::move(message);
  e.Output = std::move(output);
  if (!e.Output.empty()) e.Margin = {"network", "apply"};
  return e;
}

std::vector<std::string> MessagesOf(const Events& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.Message);
  return out;
}

// Drives the loop step by step with a manual clock. Every action that wakes the loop is counted,
// so Settle() knows when the loop is back in its wait with its deadlines set, and time can be
// moved without racing it.
class UpdatesTest : public ::testing::Test {
 protected:
  void Start(std::chrono::nanoseconds checkpoints, std::chrono::nanoseconds buffer = 100ms) {
    updates_ = Updates(events_, checkpoints, buffer, clock_);
    // The loop's first wait counts as one. Each later event or fired deadline adds one more.
    waits_ = 1;
    Settle();
  }
  // Hands an event to the loop (which wakes once for it).
  void Post(Event e) {
    ASSERT_TRUE(events_->Send(std::move(e)));
    ++waits_;
  }
  void Settle() { clock_->AwaitWaits(waits_); }
  // Moves time; every deadline reached wakes the loop once (tests never let two fall together).
  int Advance(std::chrono::nanoseconds d) {
    const int fired = clock_->Advance(d);
    // Each deadline that fires wakes the loop once, so one more wait must be reached before Settle
    // returns.
    waits_ += static_cast<std::size_t>(fired);
    return fired;
  }
  Update Next() {
    std::optional<Update> u = updates_->Receive();
    // On a closed queue the failure is recorded and an empty Update is returned, so the test goes
    // on to its remaining checks.
    EXPECT_TRUE(u.has_value()) << "update queue closed early";
    return u ? std::move(*u) : Update{};
  }
  // Closes the event queue and returns the updates that follow.
  std::vector<Update> Finish() {
    events_->Close();
    std::vector<Update> out;
    while (std::optional<Update> u = updates_->Receive()) out.push_back(std::move(*u));
    return out;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<sync::Channel<Event>> events_ = sync::MakeChannel<Event>(0);
  std::shared_ptr<sync::Channel<Update>> updates_;
  std::size_t waits_ = 0;
};

TEST_F(UpdatesTest, NoEventsGiveOnlyTheSummary) {
  // A period of zero means no checkpoints, so only batches and the summary appear.
  Start(0s);
  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0].Messages, ElementsAre("All done here in 00m 00s!"));
  // The closing summary is marked as a checkpoint and carries no events or output.
  EXPECT_TRUE(rest[0].Checkpoint);
  EXPECT_THAT(rest[0].Events, IsEmpty());
  EXPECT_EQ(rest[0].Output, nullptr);
}

TEST_F(UpdatesTest, QuickEventsGoOutTogetherOnceTheBufferHasPassed) {
  Start(0s);
  Post(OutEv(EventType::Started, "a"));
  Settle();
  // Each event restarts the 100 ms buffer. After "c" arrives at 60 ms, 99 ms pass without a send
  // and the next millisecond fires, so the batch waits for quiet after its last event, not after
  // its first.
  EXPECT_EQ(Advance(30ms), 0);
  Post(OutEv(EventType::Started, "b"));
  Settle();
  EXPECT_EQ(Advance(30ms), 0);
  Post(OutEv(EventType::Success, "c"));
  Settle();
  EXPECT_EQ(Advance(99ms), 0) << "sent before 100 ms of quiet";
  EXPECT_EQ(Advance(1ms), 1);
  Update u = Next();
  EXPECT_THAT(u.Messages, ElementsAre("a", "b", "c"));
  EXPECT_THAT(MessagesOf(u.Events), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(u.Checkpoint);
  EXPECT_EQ(u.Output, nullptr);
  // After sending, the loop waits again, and that wait was counted when its deadline fired.
  Settle();

  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0].Messages, ElementsAre("All done here in 00m 00s!"));
}

TEST_F(UpdatesTest, SteadyTrickleGrowsTheBatchUntilTheQueueCloses) {
  Start(0s);
  for (const char* m : {"a", "b", "c", "d"}) {
    Post(OutEv(EventType::Started, m));
    Settle();
    // The 50 ms gaps stay under the buffer, so nothing is sent until Close flushes all four
    // together.
    EXPECT_EQ(Advance(50ms), 0);
  }
  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_THAT(rest[0].Messages, ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(rest[1].Messages, ElementsAre("All done here in 00m 00s!"));
}

TEST_F(UpdatesTest, OutputEventFlushesThePendingBatchFirst) {
  Start(0s);
  Post(OutEv(EventType::Started, "a"));
  Settle();
  Post(OutEv(EventType::Started, "b"));
  Settle();
  // No Settle here: the output event makes the loop send the pending batch and then the output
  // update straight away, with no timer involved.
  Post(OutEv(EventType::Success, "network applied", "Apply complete!\n"));

  Update batch = Next();
  EXPECT_THAT(batch.Messages, ElementsAre("a", "b"));
  EXPECT_EQ(batch.Output, nullptr);

  Update out = Next();
  EXPECT_THAT(out.Messages, ElementsAre("network applied"));
  ASSERT_EQ(out.Events.size(), 1u);
  EXPECT_EQ(out.Events[0].Type, EventType::Success);
  ASSERT_NE(out.Output, nullptr);
  EXPECT_EQ(*out.Output, "Apply complete!\n");
  EXPECT_THAT(out.Margin, ElementsAre("network", "apply"));
  // The event itself stays whole: the history of a run is read from the events.
  EXPECT_EQ(out.Events[0].Output, "Apply complete!\n");
  EXPECT_THAT(out.Events[0].Margin, ElementsAre("network", "apply"));
  EXPECT_FALSE(out.Checkpoint);
  Settle();

  // Nothing is pending, so no timer runs.
  EXPECT_EQ(Advance(1h), 0);
  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 1u);
  // The summary time is the clock's time since Start: 1 h shows as "60m 00s".
  EXPECT_THAT(rest[0].Messages, ElementsAre("All done here in 60m 00s!"));
}

TEST_F(UpdatesTest, CheckpointsComeEveryPeriod) {
  Start(30s);
  EXPECT_EQ(Advance(29s), 0);
  // The first tick comes one full period after Start and is labelled with the elapsed time.
  EXPECT_EQ(Advance(1s), 1);
  Update first = Next();
  EXPECT_THAT(first.Messages, ElementsAre("Checkpoint at 00m 30s"));
  EXPECT_TRUE(first.Checkpoint);
  EXPECT_THAT(first.Events, IsEmpty());
  Settle();
  EXPECT_EQ(Advance(30s), 1);
  EXPECT_THAT(Next().Messages, ElementsAre("Checkpoint at 01m 00s"));
  Settle();
  EXPECT_EQ(Advance(15s), 0);
  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0].Messages, ElementsAre("All done here in 01m 15s!"));
}

TEST_F(UpdatesTest, MissedTicksAreDroppedNotBunched) {
  Start(30s);
  // The loop sleeps through three periods: one checkpoint, then the grid goes on.
  EXPECT_EQ(Advance(95s), 1);
  // The label is the actual time, 95 s, while the next tick returns to the grid at 120 s, which
  // comes 25 s later.
  EXPECT_THAT(Next().Messages, ElementsAre("Checkpoint at 01m 35s"));
  Settle();
  EXPECT_EQ(Advance(24s), 0);
  EXPECT_EQ(Advance(1s), 1);
  EXPECT_THAT(Next().Messages, ElementsAre("Checkpoint at 02m 00s"));
  Settle();
  Finish();
}

TEST_F(UpdatesTest, CheckpointRestartsTheBatchTimer) {
  Start(30s);
  EXPECT_EQ(Advance(29950ms), 0);
  Post(OutEv(EventType::Started, "a"));
  Settle();
  EXPECT_EQ(Advance(50ms), 1);  // the tick, 50 ms into the batch
  EXPECT_THAT(Next().Messages, ElementsAre("Checkpoint at 00m 30s"));
  Settle();
  EXPECT_EQ(Advance(99ms), 0);  // 149 ms after the event, but only 99 after the tick
  EXPECT_EQ(Advance(1ms), 1);
  EXPECT_THAT(Next().Messages, ElementsAre("a"));
  Settle();
  Finish();
}

class NoCheckpointsTest : public UpdatesTest,
                          public ::testing::WithParamInterface<std::chrono::nanoseconds> {};

TEST_P(NoCheckpointsTest, ZeroOrLessGivesNone) {
  Start(GetParam());
  // With a period of zero or less, ten minutes pass without a tick, and the summary still reports
  // the elapsed time.
  EXPECT_EQ(Advance(10min), 0);
  std::vector<Update> rest = Finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0].Messages, ElementsAre("All done here in 10m 00s!"));
}

INSTANTIATE_TEST_SUITE_P(Periods, NoCheckpointsTest, ::testing::Values(0s, -30s));

struct IssuesCase {
  const char* name;
  std::vector<Event> events;
  const char* summary;
};

class IssuesTest : public ::testing::TestWithParam<IssuesCase> {};

// Order and content do not depend on time here, so the stream is read by a consumer thread while
// the events go in, as the pipelines do it.
TEST_P(IssuesTest, SummaryTellsWhetherAnythingWentWrong) {
  // The clock is never advanced, so every summary here reads "00m 00s".
  auto clock = std::make_shared<ManualClock>();
  auto events = sync::MakeChannel<Event>(0);
  auto updates = Updates(events, 0s, 100ms, clock);
  std::vector<Update> got;
  std::thread consumer([&] {
    while (std::optional<Update> u = updates->Receive()) got.push_back(std::move(*u));
  });
  for (const Event& e : GetParam().events) ASSERT_TRUE(events->Send(e));
  events->Close();
  consumer.join();

  ASSERT_FALSE(got.empty());
  EXPECT_THAT(got.back().Messages, ElementsAre(GetParam().summary));
  // Every event is reported exactly once, in order.
  std::vector<std::string> reported;
  for (const Update& u : got) {
    for (const Event& e : u.Events) reported.push_back(e.Message);
  }
  EXPECT_EQ(reported, MessagesOf(Events(GetParam().events.begin(), GetParam().events.end())));
}

constexpr const char* kAllDone = "All done here in 00m 00s!";
constexpr const char* kIssues = "Done, with issues, after 00m 00s!";

// Only Failed or Aborted events turn the summary into the issues text, whether they arrive batched
// or with output. Error and Aborting alone leave "All done". A failure batched before an output
// event still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, IssuesTest,
    ::testing::Values(
        IssuesCase{"none", {}, kAllDone},
        IssuesCase{
            "success", {OutEv(EventType::Started, "s"), OutEv(EventType::Success, "ok")}, kAllDone},
        IssuesCase{
            "failed", {OutEv(EventType::Started, "s"), OutEv(EventType::Failed, "f")}, kIssues},
        IssuesCase{"failed_with_output", {OutEv(EventType::Failed, "f", "boom\n")}, kIssues},
        IssuesCase{
            "aborted", {OutEv(EventType::Aborting, "a"), OutEv(EventType::Aborted, "b")}, kIssues},
        IssuesCase{"aborted_with_output", {OutEv(EventType::Aborted, "b", "^C\n")}, kIssues},
        IssuesCase{"error_and_aborting_alone",
                   {OutEv(EventType::Error, "e", "try 1\n"), OutEv(EventType::Error, "e"),
                    OutEv(EventType::Aborting, "a")},
                   kAllDone},
        IssuesCase{"failure_in_batch_before_output",
                   {OutEv(EventType::Failed, "f"), OutEv(EventType::Success, "ok", "fine\n")},
                   kIssues}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UpdatesSteadyClockTest, RunsOnTheMachineClockWithoutWaitingForTimers) {
  // A buffer far longer than the test: only the queue closing can flush the batch.
  auto events = sync::MakeChannel<Event>(0);
  // Without a clock argument the loop uses the machine clock.
  auto updates = Updates(events, 0s, 1h);
  std::thread producer([&] {
    events->Send(OutEv(EventType::Started, "a"));
    events->Send(OutEv(EventType::Success, "b", "out\n"));
    events->Send(OutEv(EventType::Started, "c"));
    events->Close();
  });
  std::vector<std::vector<std::string>> messages;
  while (std::optional<Update> u = updates->Receive()) messages.push_back(u->Messages);
  producer.join();
  // Expected updates: "a" flushed by the output event, "b" alone with its output, "c" flushed by
  // Close, then the summary. Real time passes, so only the start of the summary text is fixed.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[0], ElementsAre("a"));
  EXPECT_THAT(messages[1], ElementsAre("b"));
  EXPECT_THAT(messages[2], ElementsAre("c"));
  EXPECT_THAT(messages[3][0], ::testing::StartsWith("All done here in 00m 0"));
}

}  // namespace
}  // namespace stratoweft::console
