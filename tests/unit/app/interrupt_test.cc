#include "app/interrupt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "support/deadline.h"

namespace stratoweft::app {
namespace {

// The signals the tests send are blocked before main, as the program blocks its own before any
// thread exists: a thread started without the block would die of a signal meant for sigwait.
const bool kTestSignalsBlocked = [] {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

using stratoweft::testing::Eventually;
using stratoweft::testing::kEventDeadline;

// True while `signal_number` waits, undelivered, for the process.
bool Pending(int signal_number) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal_number) == 1;
}

// Each test uses its own signal: the waiting thread lives as long as the process, as it does in
// the program.
sigset_t BlockOnly(int signal_number) {
  EXPECT_TRUE(kTestSignalsBlocked);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  return set;
}

TEST(ContextWithSignalsTest, FirstSignalCancelsLaterOnesChangeNothing) {
  const sigset_t set = BlockOnly(SIGUSR1);
  const sync::Context ctx = ContextWithSignals(set);
  EXPECT_FALSE(ctx.Canceled());

  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_TRUE(ctx.Done()->WaitFor(kEventDeadline)) << "the signal did not cancel the context";
  EXPECT_TRUE(ctx.Err().Is(sync::ErrCanceled)) << ctx.Err().Message();

  // Further signals are taken by the same thread and dropped; the process goes on. Each must
  // have left the pending set, or nobody took it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    EXPECT_TRUE(Eventually([] { return !Pending(SIGUSR1); }))
        << "a later signal stayed pending: nothing waits for it any more";
  }
  EXPECT_TRUE(ctx.Canceled());
  EXPECT_TRUE(ctx.Err().Is(sync::ErrCanceled));
}

TEST(ContextWithSignalsTest, SignalThatArrivedBeforeTheContextStillCancelsIt) {
  const sigset_t set = BlockOnly(SIGUSR2);
  // Pending for the process while nobody waits for it yet.
  ASSERT_EQ(::kill(::getpid(), SIGUSR2), 0);
  ASSERT_TRUE(Pending(SIGUSR2));
  const sync::Context ctx = ContextWithSignals(set);
  ASSERT_TRUE(ctx.Done()->WaitFor(kEventDeadline)) << "the pending signal did not cancel the context";
  EXPECT_TRUE(ctx.Canceled());
}

TEST(BlockInterruptsTest, BlocksInterruptAndTerminateAndReturnsThePreviousMask) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  const sigset_t previous = BlockInterrupts();
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGINT), 1);
  EXPECT_EQ(sigismember(&now, SIGTERM), 1);
  EXPECT_EQ(sigismember(&previous, SIGINT), sigismember(&before, SIGINT));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace stratoweft::app
