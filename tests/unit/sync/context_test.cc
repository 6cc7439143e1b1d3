/*
 * Checks the cancellation tree made by WithCancel. A cancel function resolves its context once and
 * keeps the first cause given. The result reaches every descendant but never a parent or a
 * sibling, and copies of a context or of its cancel function act on one shared node. The stress
 * test derives and cancels contexts on several threads while the root is cancelled under them.
 */
#include "sync/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "sync/thread.h"

namespace stratoweft::sync {
namespace {

TEST(ContextTest, BackgroundIsNeverCanceled) {
  Context background = Background();
  EXPECT_FALSE(background.Err());
  EXPECT_FALSE(background.Canceled());
  EXPECT_FALSE(background.Done()->IsSet());
  // A default-constructed Context hands out the same Done signal as Background, so both refer to
  // one signal that is never set.
  EXPECT_EQ(Context().Done(), background.Done());
}

TEST(ContextTest, CancelWithoutCauseReportsErrCanceled) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Canceled());
  cancel();
  EXPECT_TRUE(ctx.Canceled());
  EXPECT_TRUE(ctx.Done()->IsSet());
  EXPECT_EQ(ctx.Err(), ErrCanceled);
  EXPECT_EQ(ctx.Err().Message(), "context canceled");
}

TEST(ContextTest, FirstCancelDecidesTheReason) {
  Error interrupted = Error::New("interrupted");
  auto [ctx, cancel] = WithCancel(Background());
  cancel(interrupted);
  // Once the context is resolved, later calls with or without a cause leave the first cause in
  // place.
  cancel();
  cancel(Error::New("later"));
  EXPECT_EQ(ctx.Err(), interrupted);

  auto [other, cancel_other] = WithCancel(Background());
  cancel_other(Error());  // an empty cause means no particular cause
  EXPECT_EQ(other.Err(), ErrCanceled);
}

TEST(ContextTest, CancellationReachesDescendantsOnly) {
  auto [root, cancel_root] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(root);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(root);

  Error cause = Error::New("stop now");
  // Cancelling the middle node reaches the grandchild below it, but neither the root above nor the
  // sibling beside it.
  cancel_child(cause);
  EXPECT_EQ(child.Err(), cause);
  EXPECT_EQ(grandchild.Err(), cause);
  EXPECT_TRUE(grandchild.Done()->IsSet());
  EXPECT_FALSE(root.Err());
  EXPECT_FALSE(sibling.Err());

  cancel_root();
  EXPECT_EQ(sibling.Err(), ErrCanceled);
  EXPECT_EQ(child.Err(), cause);  // resolved states never change
  cancel_grandchild();
  cancel_sibling();
}

TEST(ContextTest, ChildOfCanceledParentStartsCanceledWithItsReason) {
  Error cause = Error::New("interrupt");
  auto [parent, cancel] = WithCancel(Background());
  cancel(cause);
  // Deriving from a parent that is already resolved yields a context cancelled from the start with
  // the parent's cause, which its own cancel function cannot replace.
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Canceled());
  EXPECT_EQ(child.Err(), cause);
  cancel_child();
  EXPECT_EQ(child.Err(), cause);
}

TEST(ContextTest, CopiesShareOneNode) {
  auto [ctx, cancel] = WithCancel(Background());
  Context copy = ctx;
  CancelFunc cancel_copy = cancel;
  cancel_copy();
  EXPECT_EQ(copy.Err(), ErrCanceled);
  EXPECT_EQ(ctx.Done(), copy.Done());
  CancelFunc{}();  // a default cancel function does nothing
}

TEST(ContextTest, WaitAnyWakesOnCancellationFromAnotherThread) {
  auto [root, cancel] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(root);
  auto never = NewSignal();
  int fired = -1;
  Error seen;
  // The thread holds its own copy of the child and only the root is cancelled, so it wakes through
  // propagation. Index 1 names OnDone, since never is never set.
  Thread waiter = StartThread([&, ctx = child] {
    fired = WaitAny(OnSignal(never), OnDone(ctx));
    seen = ctx.Err();
  });
  cancel();
  waiter.Join();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(seen, ErrCanceled);
  cancel_child();
}

TEST(ContextStressTest, ConcurrentDerivationAndCancellation) {
  // Contexts are derived (and some cancelled) while the root is cancelled under them. Once the
  // root's signal fires, every context that was not cancelled on its own reports its reason.
  for (int round = 0; round < 10; ++round) {
    auto [root, cancel_root] = WithCancel(Background());
    Error cause = Error::New("root gone");
    auto halfway = NewSignal();
    std::atomic<int> wrong{0};
    std::vector<Thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.push_back(StartThread([&, t, root = root] {
        std::vector<Context> kept;
        for (int i = 0; i < 60; ++i) {
          // The main thread cancels the root only after some thread reaches its 21st derivation,
          // so the rest of the derivations overlap the cancellation.
          if (i == 20) halfway->Set();
          auto [child, cancel_child] = WithCancel(root);
          auto [grandchild, cancel_grandchild] = WithCancel(child);
          // When i + t is a multiple of 3 the child is cancelled on its own. The grandchild may
          // then hold ErrCanceled from the child, or cause if the root's cancellation got there
          // first.
          if ((i + t) % 3 == 0) {
            cancel_child();
            if (grandchild.Err() != ErrCanceled && grandchild.Err() != cause) wrong.fetch_add(1);
          } else {
            kept.push_back(grandchild);
          }
        }
        // Checking only after the root's signal fires also covers grandchildren derived after the
        // root was cancelled, which start resolved with its cause.
        root.Done()->Wait();
        for (const Context& ctx : kept) {
          if (ctx.Err() != cause || !ctx.Done()->IsSet()) wrong.fetch_add(1);
        }
      }));
    }
    halfway->Wait();
    cancel_root(cause);
    for (auto& t : threads) t.Join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(root.Err(), cause);
  }
}

}  // namespace
}  // namespace stratoweft::sync
