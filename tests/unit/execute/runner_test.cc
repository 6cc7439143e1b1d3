/*
 * Tests Runner, which runs RunnerFunc jobs at the same time under a shared context and returns
 * their failures in the order they arrive. The first failure cancels the context for the rest. An
 * error that only reports cancellation is left out, and a thrown exception becomes a failure.
 * NewStop gives a one-time flag that can be raised from many jobs.
 */
#include "execute/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "sync/signal.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::execute {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Blocks until the runner's context is cancelled.
void AwaitCancel(const sync::Context& ctx) { sync::WaitAny(sync::OnDone(ctx)); }

// With no jobs the result is an empty list.
TEST(RunnerTest, NoJobsNoErrors) { EXPECT_THAT(Runner(sync::Background(), {}), IsEmpty()); }

TEST(RunnerTest, SuccessfulJobsAllRunAndReportNothing) {
  std::atomic<int> ran{0};
  std::vector<RunnerFunc> jobs;
  for (int i = 0; i < 50; ++i) {
    jobs.push_back([&](const sync::Context& ctx) {
      ++ran;
      EXPECT_FALSE(ctx.Canceled());
      return Error();
    });
  }
  EXPECT_THAT(Runner(sync::Background(), std::move(jobs)), IsEmpty());
  EXPECT_EQ(ran.load(), 50);
}

TEST(RunnerTest, FirstFailureCancelsTheOthersAndOnlyRealFailuresAreCollected) {
  const Error first = Error::New("first failed");
  const Error second = Error::New("second failed after the cancellation");
  // `second` may only fail once `first` has arrived, which fixes the order of arrival.
  std::vector<RunnerFunc> jobs = {
      [&](const sync::Context& ctx) {
        AwaitCancel(ctx);
        return second;
      },
      [&](const sync::Context& ctx) {
        // Merely reports the cancellation it saw: not a failure of its own.
        AwaitCancel(ctx);
        return ctx.Err();
      },
      [&](const sync::Context&) { return first; },
      [&](const sync::Context& ctx) {
        AwaitCancel(ctx);
        return Error();
      },
  };
  std::vector<Error> got = Runner(sync::Background(), std::move(jobs));
  ASSERT_EQ(got.size(), 2u);
  // The result follows arrival order, not job order: job 2's error comes first.
  EXPECT_EQ(got[0], first);
  // Job 2's ctx.Err() and job 4's empty Error are both left out.
  EXPECT_EQ(got[1], second);
}

TEST(RunnerTest, CancelledParentReachesEveryJobAndItsReasonIsNotAFailure) {
  auto [parent, cancel_parent] = sync::WithCancel(sync::Background());
  const Error interrupted = Error::New("interrupted");
  std::atomic<int> started{0};
  auto all_started = sync::NewSignal();
  std::vector<RunnerFunc> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back([&](const sync::Context& ctx) {
      // The third job to start sets the signal, so the cancel happens while all three are running.
      if (++started == 3) all_started->Set();
      AwaitCancel(ctx);
      return ctx.Err();
    });
  }
  sync::Thread canceller = sync::StartThread([&, cancel = cancel_parent] {
    all_started->Wait();
    cancel(interrupted);
  });
  // Each job returns the parent's reason, which counts as cancellation and not as failure.
  EXPECT_THAT(Runner(parent, std::move(jobs)), IsEmpty());
  canceller.Join();
  EXPECT_EQ(parent.Err(), interrupted);
}

TEST(RunnerTest, ExceptionsBecomeFailures) {
  std::vector<RunnerFunc> jobs = {
      [](const sync::Context&) -> Error { throw std::runtime_error("boom"); }};
  std::vector<Error> got = Runner(sync::Background(), std::move(jobs));
  ASSERT_EQ(got.size(), 1u);
  // The exception's text is wrapped with the prefix "job failed: ".
  EXPECT_EQ(got[0].Message(), "job failed: boom");
}

TEST(StopTest, DoTwiceOrConcurrentlyRaisesOnce) {
  auto stop = NewStop();
  EXPECT_FALSE(stop->Raised());
  std::vector<RunnerFunc> jobs;
  for (int i = 0; i < 8; ++i) {
    jobs.push_back([stop](const sync::Context&) {
      stop->Do();
      // A repeated Do, or Do called from many jobs at once, leaves the stop raised with no error.
      stop->Do();
      return Error();
    });
  }
  EXPECT_THAT(Runner(sync::Background(), std::move(jobs)), IsEmpty());
  EXPECT_TRUE(stop->Raised());
  EXPECT_TRUE(stop->Chan()->IsSet());
}

}  // namespace
}  // namespace stratoweft::execute
