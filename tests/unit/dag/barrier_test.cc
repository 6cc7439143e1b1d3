/*
 * Tests a per-run completion tracker made from a resolved graph. NewBarrier gives a fresh barrier
 * whose Ready hands out each vertex once, when all its predecessors are done. Wait returns a
 * signal that is set when a vertex is resolved. Fail marks a vertex failed and, in these tests,
 * skips each descendant not already done. The fixture builds one small graph and a new barrier per
 * test, so each test starts with four vertices pending. Two stress tests run one thread per vertex
 * and check that waits, completions and failures stay consistent across threads.
 */
#include "dag/barrier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "sync/context.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::dag {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Vertices a, b, d, e, then edges a->b, b->d, a->d: graph order a, e, b, d.
class BarrierTest : public ::testing::Test {
 protected:
  // AddEdge returns a falsy error on success. In graph order e comes before b: e is a root that is
  // already waiting, while b only becomes free once a is taken.
  BarrierTest() {
    Builder<std::string> b;
    for (const char* v : {"a", "b", "d", "e"}) b.AddVertex(v);
    EXPECT_FALSE(b.AddEdge("a", "b"));
    EXPECT_FALSE(b.AddEdge("b", "d"));
    EXPECT_FALSE(b.AddEdge("a", "d"));
    // Resolve returns a value and error pair, and only the graph is kept here.
    g_ = b.Resolve().value;
    barrier_ = g_->NewBarrier();
  }

  GraphPtr<std::string> g_;
  std::shared_ptr<Barrier<std::string>> barrier_;
};

// Ready hands out each ready vertex only once. The second call is empty because a and e were
// already taken, and b cannot be ready until a is done.
TEST_F(BarrierTest, StartsWithRootsReady) {
  ASSERT_THAT(g_->Vertices(), ElementsAre("a", "e", "b", "d"));
  EXPECT_EQ(barrier_->Pending(), 4u);
  EXPECT_THAT(barrier_->Ready(), ElementsAre("a", "e"));
  EXPECT_THAT(barrier_->Ready(), IsEmpty());
  EXPECT_TRUE(barrier_->HasVertex("d"));
  EXPECT_FALSE(barrier_->HasVertex("x"));
}

// Repeated Wait calls on a pending vertex return the same signal. d's signal stays unset after a
// and b finish because it tracks d itself. Once d is done, Wait returns a new, already-set signal
// rather than the old object.
TEST_F(BarrierTest, WaitSignalIsSharedAndSetWhenResolved) {
  auto d = barrier_->Wait("d");
  EXPECT_FALSE(d->IsSet());
  EXPECT_EQ(barrier_->Wait("d"), d);
  barrier_->Done("a");
  EXPECT_FALSE(d->IsSet());
  barrier_->Done("b");
  EXPECT_FALSE(d->IsSet());
  barrier_->Done("d");
  EXPECT_TRUE(d->IsSet());
  auto again = barrier_->Wait("d");
  EXPECT_TRUE(again->IsSet());
  EXPECT_NE(again, d);
}

// A vertex the graph does not hold gets an already-set signal, so a waiter never blocks on it.
// Done or Fail on it leaves every state and the pending count of 4 unchanged.
TEST_F(BarrierTest, UnknownVertexNeverBlocksAndIsIgnored) {
  EXPECT_TRUE(barrier_->Wait("x")->IsSet());
  barrier_->Done("x");
  barrier_->Fail("x");
  EXPECT_FALSE(barrier_->IsDone("x"));
  EXPECT_FALSE(barrier_->IsFailed("x"));
  EXPECT_FALSE(barrier_->IsSkipped("x"));
  EXPECT_EQ(barrier_->Pending(), 4u);
}

// Done on a releases b at once, but d waits until b is done too. Pending ends at 2 because e was
// handed out by Ready but never marked done.
TEST_F(BarrierTest, DoneReleasesSuccessorsInOrder) {
  ASSERT_THAT(barrier_->Ready(), ElementsAre("a", "e"));
  barrier_->Done("a");
  EXPECT_THAT(barrier_->Ready(), ElementsAre("b"));
  EXPECT_TRUE(barrier_->IsDone("a"));
  barrier_->Done("b");
  EXPECT_THAT(barrier_->Ready(), ElementsAre("d"));
  EXPECT_EQ(barrier_->Pending(), 2u);
}

// Without an earlier Ready call e is still unclaimed, so it comes first, then b, newly freed by a.
// a itself is left out once it is done.
TEST_F(BarrierTest, ReadyLeavesOutResolvedVertices) {
  barrier_->Done("a");
  EXPECT_THAT(barrier_->Ready(), ElementsAre("e", "b"));
}

TEST_F(BarrierTest, SecondDoneChangesNothing) {
  barrier_->Done("a");
  barrier_->Done("a");
  barrier_->Done("b");
  // d waits for a and b: had a counted twice, d would be ready before b.
  EXPECT_FALSE(barrier_->IsDone("d"));
  // e was never handed out, and d only became ready once both a and b had finished. Pending counts
  // just e and d.
  EXPECT_THAT(barrier_->Ready(), ElementsAre("e", "d"));
  EXPECT_EQ(barrier_->Pending(), 2u);
}

// Failing a resolves a as failed and resolves b and d, both reached from a, as skipped, which sets
// all three signals. e is unrelated and is the one vertex still pending.
TEST_F(BarrierTest, FailSkipsDescendantsAndSetsTheirSignals) {
  auto a = barrier_->Wait("a");
  auto b = barrier_->Wait("b");
  auto d = barrier_->Wait("d");
  auto e = barrier_->Wait("e");
  barrier_->Fail("a");
  EXPECT_TRUE(a->IsSet());
  EXPECT_TRUE(b->IsSet());
  EXPECT_TRUE(d->IsSet());
  EXPECT_FALSE(e->IsSet());
  EXPECT_TRUE(barrier_->IsFailed("a"));
  EXPECT_TRUE(barrier_->IsSkipped("b"));
  EXPECT_TRUE(barrier_->IsSkipped("d"));
  EXPECT_EQ(barrier_->Pending(), 1u);
  EXPECT_THAT(barrier_->Failed(), ElementsAre("a"));
  EXPECT_THAT(barrier_->Skipped(), ElementsAre("b", "d"));

  // A skipped vertex ignores later Done or Fail: b stays skipped rather than done, d does not join
  // Failed, and only e remains for Ready.
  barrier_->Done("b");
  barrier_->Fail("d");
  EXPECT_TRUE(barrier_->IsSkipped("b"));
  EXPECT_FALSE(barrier_->IsDone("b"));
  EXPECT_THAT(barrier_->Failed(), ElementsAre("a"));
  EXPECT_THAT(barrier_->Ready(), ElementsAre("e"));
}

TEST_F(BarrierTest, DoneVertexShieldsItsOwnPathOnly) {
  // Done is accepted here before b's predecessor a has finished.
  barrier_->Done("b");  // out of order: a is not done yet
  barrier_->Fail("a");
  // Failing a afterwards skips d through the direct a->d edge, but b keeps its done state.
  EXPECT_TRUE(barrier_->IsDone("b"));
  EXPECT_TRUE(barrier_->IsSkipped("d"));  // still reached through a->d
  EXPECT_THAT(barrier_->Skipped(), ElementsAre("d"));
  EXPECT_EQ(barrier_->Pending(), 1u);
}

// Each thread waits for its predecessors through the barrier, records that it ran, and marks
// itself done; every vertex must see all its predecessors done before it ran.
TEST(BarrierStressTest, ManyWaitersSeeAPredecessorOrder) {
  // Six layers of twelve give 72 vertices. Vertex l-i depends on i and (7i+3) mod 12 of layer l-1;
  // for example 1-2 depends on 0-2 and 0-5. The two never coincide, since 6i mod 12 is 0 or 6 and
  // never 9.
  constexpr int kLayers = 6;
  constexpr int kWidth = 12;
  Builder<std::string> b;
  for (int l = 1; l < kLayers; ++l) {
    for (int i = 0; i < kWidth; ++i) {
      // Each vertex depends on two vertices of the layer above.
      for (int j : {i, (i * 7 + 3) % kWidth}) {
        ASSERT_FALSE(b.AddEdge(fmt::format("{}-{}", l - 1, j), fmt::format("{}-{}", l, i)));
      }
    }
  }
  auto g = b.Resolve().value;
  // Each of the eight rounds uses a fresh barrier on the same resolved graph, so no completion
  // state carries over between rounds.
  for (int round = 0; round < 8; ++round) {
    auto barrier = g->NewBarrier();
    auto vertices = g->Vertices();
    std::atomic<int> violations{0};
    {
      // This inner scope ends the vector's life before violations and Pending are read.
      std::vector<sync::Thread> threads;
      for (std::size_t k = 0; k < vertices.size(); ++k) {
        // Start in reverse graph order so that most threads really wait.
        const std::string v = vertices[vertices.size() - 1 - k];
        threads.push_back(sync::StartThread([&, v] {
          // Wait blocks on each predecessor's signal. Once every Wait returns, IsDone must hold
          // for all of them; otherwise a signal was set before its vertex was marked done.
          for (const auto& p : g->Predecessors(v).value) barrier->Wait(p)->Wait();
          for (const auto& p : g->Predecessors(v).value) {
            if (!barrier->IsDone(p)) ++violations;
          }
          // Marking itself done sets the signal that this vertex's successors are blocked on.
          barrier->Done(v);
        }));
      }
    }
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(barrier->Pending(), 0u);
  }
}

// The twenty middle vertices race. Those with i % 7 == 3 (m3, m10, m17) fail and the rest finish.
// Whatever order the threads run in, leaf ends skipped, and Failed lists the three in m order, not
// in finishing order.
TEST(BarrierStressTest, ConcurrentFailAndDoneKeepStatesDisjoint) {
  // A chain of fans: root -> m0..m19 -> leaf, plus side vertices.
  Builder<std::string> b;
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(b.AddEdge("root", fmt::format("m{}", i)));
    ASSERT_FALSE(b.AddEdge(fmt::format("m{}", i), "leaf"));
  }
  auto g = b.Resolve().value;
  for (int round = 0; round < 50; ++round) {
    auto barrier = g->NewBarrier();
    // root is done up front, so every m vertex is already free and no thread waits.
    barrier->Done("root");
    auto leaf = barrier->Wait("leaf");
    {
      std::vector<sync::Thread> threads;
      for (int i = 0; i < 20; ++i) {
        threads.push_back(sync::StartThread([&, i] {
          const std::string v = fmt::format("m{}", i);
          if (i % 7 == 3) {
            barrier->Fail(v);
          } else {
            barrier->Done(v);
          }
          // Ready runs at the same time as Done and Fail from other threads; its result is
          // ignored.
          barrier->Ready();
        }));
      }
    }
    // The first Fail that skips leaf sets its signal, so this returns even though leaf is never
    // marked done.
    leaf->Wait();
    EXPECT_TRUE(barrier->IsSkipped("leaf"));
    EXPECT_EQ(barrier->Pending(), 0u);
    EXPECT_THAT(barrier->Failed(), ElementsAre("m3", "m10", "m17"));
    EXPECT_THAT(barrier->Skipped(), ElementsAre("leaf"));
  }
}

}  // namespace
}  // namespace stratoweft::dag
