/*
 * Checks Signal as a latch that is set once, stays set and wakes every waiter. It also checks
 * Stop, whose Do raises it once however many threads call it, and Thread, which starts tasks and
 * joins them on move assignment and destruction.
 */
#include "sync/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "sync/stop.h"
#include "sync/thread.h"

namespace stratoweft::sync {
namespace {

using std::chrono::milliseconds;

TEST(SignalTest, StartsUnsetAndStaysSetAfterRepeatedSets) {
  auto signal = NewSignal();
  EXPECT_FALSE(signal->IsSet());
  // WaitFor reports false when the time runs out with the signal unset, and true on a set signal
  // even with a zero wait.
  EXPECT_FALSE(signal->WaitFor(milliseconds(1)));
  signal->Set();
  signal->Set();
  EXPECT_TRUE(signal->IsSet());
  signal->Wait();  // returns at once
  EXPECT_TRUE(signal->WaitFor(milliseconds(0)));
  EXPECT_TRUE(NewSetSignal()->IsSet());
}

TEST(SignalTest, SetWakesEveryWaiterAndLaterWaitersReturnAtOnce) {
  auto signal = NewSignal();
  std::atomic<int> woken{0};
  std::vector<Thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.push_back(StartThread([&] {
      signal->Wait();
      woken.fetch_add(1);
    }));
  }
  // No waiter can get past Wait before Set, so the count is zero however many threads have
  // started.
  EXPECT_EQ(woken.load(), 0);
  signal->Set();
  for (auto& t : threads) t.Join();
  EXPECT_EQ(woken.load(), 16);
  signal->Wait();
}

TEST(SignalTest, ConcurrentSetsAndWaitsOnManySignals) {
  constexpr int kSignals = 64;
  std::vector<std::shared_ptr<Signal>> signals;
  for (int i = 0; i < kSignals; ++i) signals.push_back(NewSignal());
  std::vector<Thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(StartThread([&] {
      for (auto& s : signals) s->Wait();
    }));
  }
  for (int t = 0; t < 2; ++t) {
    // Two setters race over every signal; each signal must still end set exactly once.
    threads.push_back(StartThread([&] {
      for (auto& s : signals) s->Set();
    }));
  }
  for (auto& t : threads) t.Join();
  for (auto& s : signals) EXPECT_TRUE(s->IsSet());
}

TEST(StopTest, RaisedOnceWhateverTheNumberOfCallers) {
  auto stop = NewStop();
  auto chan = stop->Chan();
  EXPECT_FALSE(stop->Raised());
  EXPECT_FALSE(chan->IsSet());
  std::vector<Thread> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(StartThread([&] { stop->Do(); }));
  for (auto& t : threads) t.Join();
  stop->Do();
  EXPECT_TRUE(stop->Raised());
  EXPECT_TRUE(chan->IsSet());
  // Chan returns the same signal before and after raising, so a holder taken early sees the raise.
  EXPECT_EQ(stop->Chan(), chan);
}

TEST(ThreadTest, RunsThousandsOfSmallStackThreadsAtOnce) {
  // One task thread per stack is the model; this many must start with small stacks. ThreadSanitizer
  // makes each start cost more the more threads are alive, so it gets fewer.
#if defined(__SANITIZE_THREAD__)
  constexpr int kThreads = 200;
#else
  constexpr int kThreads = 1000;
#endif
  auto go = NewSignal();
  std::atomic<int> done{0};
  std::vector<Thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    auto [thread, err] = TryStartThread([&] {
      go->Wait();
      done.fetch_add(1);
    });
    ASSERT_FALSE(err) << err.Message();
    threads.push_back(std::move(thread));
  }
  // Every thread is alive at this point, since none can finish before go is set.
  go->Set();
  for (auto& t : threads) t.Join();
  EXPECT_EQ(done.load(), kThreads);
}

TEST(ThreadTest, MoveAssignmentAndDestructorJoin) {
  std::atomic<int> runs{0};
  {
    Thread t = StartThread([&] { runs.fetch_add(1); });
    EXPECT_TRUE(t.Joinable());
    // Move assignment onto a joinable Thread joins the thread it held first.
    t = StartThread([&] { runs.fetch_add(1); });  // joins the first one
    Thread moved = std::move(t);
    EXPECT_FALSE(t.Joinable());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.Joinable());
  }
  // On leaving the scope, the destructor of moved joined the second thread, so both runs have
  // happened by here.
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace stratoweft::sync
