#include "dag/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dag/errors.h"
#include "dag/graph.h"

namespace stratoweft::dag {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;
using StringCycle = CycleError<std::string>;

GraphPtr<std::string> MustResolve(const Builder<std::string>& b) {
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

TEST(SentinelTest, MessagesAndIdentity) {
  EXPECT_EQ(ErrCycleDetected().Message(), "cycle detected in graph");
  EXPECT_EQ(ErrVertexNotFound().Message(), "vertex not found");
  EXPECT_EQ(ErrWalkStopped().Message(), "walk stopped before completion");
  EXPECT_TRUE(ErrCycleDetected() == ErrCycleDetected());
  EXPECT_FALSE(Error::New("cycle detected in graph").Is(ErrCycleDetected()));
}

TEST(CycleErrorTest, Message) {
  EXPECT_EQ(StringCycle{}.Message(), "cycle detected in graph");
  EXPECT_EQ((StringCycle{{"app", "db", "cache"}}.Message()),
            "cycle detected in graph involving: app, db, cache");
  Error err = StringCycle{{"a"}}.ToError();
  EXPECT_TRUE(err.Is(ErrCycleDetected()));
  ASSERT_NE(err.As<StringCycle>(), nullptr);
  EXPECT_THAT(err.As<StringCycle>()->Vertices, ElementsAre("a"));
}

TEST(BuilderTest, EmptyBuilderResolvesToEmptyGraph) {
  auto b = NewBuilder<std::string>();
  auto g = MustResolve(*b);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->NumVertices(), 0u);
  EXPECT_EQ(g->NumEdges(), 0u);
  EXPECT_THAT(g->Vertices(), IsEmpty());
  EXPECT_THAT(g->Roots(), IsEmpty());
  EXPECT_THAT(g->Waves(), IsEmpty());
}

TEST(BuilderTest, SelfLoopIsRefusedAndAddsNothing) {
  Builder<std::string> b;
  Error err = b.AddEdge("app", "app");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cycle detected in graph: self-loop at app");
  EXPECT_TRUE(err.Is(ErrCycleDetected()));
  EXPECT_FALSE(b.HasVertex("app"));
  EXPECT_EQ(MustResolve(b)->NumVertices(), 0u);
}

TEST(BuilderDeathTest, MustAddEdgeSelfLoopIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder<std::string> b;
  EXPECT_DEATH(b.MustAddEdge("app", "app"), "cycle detected in graph: self-loop at app");
}

TEST(BuilderTest, EdgeAddsSourceBeforeTargetAndDuplicatesAreIgnored) {
  Builder<std::string> b;
  ASSERT_FALSE(b.AddEdge("app", "db"));
  ASSERT_FALSE(b.AddEdge("app", "db"));
  b.MustAddEdge("app", "db");
  EXPECT_TRUE(b.HasVertex("app"));
  EXPECT_TRUE(b.HasEdge("app", "db"));
  EXPECT_FALSE(b.HasEdge("db", "app"));
  EXPECT_FALSE(b.HasEdge("app", "nosuch"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Vertices(), ElementsAre("app", "db"));
  EXPECT_EQ(g->NumEdges(), 1u);
}

TEST(BuilderTest, AddingAPresentVertexKeepsItsPosition) {
  Builder<std::string> b;
  b.AddVertex("a");
  b.AddVertex("b");
  b.AddVertex("a");
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("a", "b"));
}

TEST(ResolveTest, FreedVertexQueuesBehindWaitingRoots) {
  Builder<std::string> b;
  b.AddVertex("app");
  b.AddVertex("db");
  b.AddVertex("web");
  ASSERT_FALSE(b.AddEdge("app", "web"));
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("app", "db", "web"));
}

TEST(ResolveTest, PredecessorsFollowInsertionOrderNotEdgeOrder) {
  Builder<std::string> b;
  for (const char* v : {"x", "y", "z"}) b.AddVertex(v);
  ASSERT_FALSE(b.AddEdge("z", "x"));
  ASSERT_FALSE(b.AddEdge("y", "x"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Vertices(), ElementsAre("y", "z", "x"));
  EXPECT_THAT(g->Predecessors("x").value, ElementsAre("y", "z"));
}

TEST(ResolveTest, PredecessorsFollowInsertionOrderEvenAgainstGraphOrder) {
  // u is inserted before w but comes after it in graph order.
  Builder<std::string> b;
  for (const char* v : {"u", "w", "x"}) b.AddVertex(v);
  ASSERT_FALSE(b.AddEdge("u", "x"));
  ASSERT_FALSE(b.AddEdge("w", "x"));
  ASSERT_FALSE(b.AddEdge("w", "u"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Vertices(), ElementsAre("w", "u", "x"));
  EXPECT_THAT(g->Predecessors("x").value, ElementsAre("u", "w"));
  EXPECT_THAT(g->Successors("w").value, ElementsAre("x", "u"));
}

TEST(ResolveTest, CycleNamesUnorderableVerticesInInsertionOrder) {
  Builder<std::string> b;
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"net", "app"}, {"app", "db"}, {"db", "app"}, {"db", "web"}}) {
    ASSERT_FALSE(b.AddEdge(from, to));
  }
  auto [g, err] = b.Resolve();
  EXPECT_EQ(g, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cycle detected in graph involving: app, db, web");
  EXPECT_TRUE(err.Is(ErrCycleDetected()));
  ASSERT_NE(err.As<StringCycle>(), nullptr);
  EXPECT_THAT(err.As<StringCycle>()->Vertices, ElementsAre("app", "db", "web"));

  // The builder stays usable: breaking the cycle resolves.
  b.RemoveEdge("db", "app");
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("net", "app", "db", "web"));
}

TEST(ResolveTest, EachResolveIsAnIndependentSnapshot) {
  Builder<std::string> b;
  ASSERT_FALSE(b.AddEdge("a", "b"));
  auto first = MustResolve(b);
  ASSERT_FALSE(b.AddEdge("b", "c"));
  b.RemoveVertex("a");
  auto second = MustResolve(b);
  EXPECT_THAT(first->Vertices(), ElementsAre("a", "b"));
  EXPECT_EQ(first->NumEdges(), 1u);
  EXPECT_THAT(second->Vertices(), ElementsAre("b", "c"));
}

TEST(BuilderTest, RemoveEdgeKeepsVerticesAndOrderOfOtherTargets) {
  Builder<std::string> b;
  ASSERT_FALSE(b.AddEdge("a", "x"));
  ASSERT_FALSE(b.AddEdge("a", "y"));
  ASSERT_FALSE(b.AddEdge("a", "z"));
  b.RemoveEdge("a", "y");
  b.RemoveEdge("a", "nosuch");
  b.RemoveEdge("nosuch", "a");
  EXPECT_FALSE(b.HasEdge("a", "y"));
  EXPECT_TRUE(b.HasVertex("y"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Successors("a").value, ElementsAre("x", "z"));
  b.RemoveEdge("a", "x");
  b.RemoveEdge("a", "z");
  EXPECT_EQ(MustResolve(b)->NumEdges(), 0u);
  // Re-adding after the source lost all edges works.
  ASSERT_FALSE(b.AddEdge("a", "y"));
  EXPECT_TRUE(b.HasEdge("a", "y"));
}

TEST(BuilderTest, RemoveVertexDropsItsEdgesBothWays) {
  Builder<std::string> b;
  ASSERT_FALSE(b.AddEdge("app", "db"));
  ASSERT_FALSE(b.AddEdge("db", "web"));
  b.RemoveVertex("db");
  b.RemoveVertex("nosuch");
  EXPECT_FALSE(b.HasVertex("db"));
  EXPECT_FALSE(b.HasEdge("app", "db"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Vertices(), ElementsAre("app", "web"));
  EXPECT_EQ(g->NumEdges(), 0u);

  // A re-added vertex goes to the end and has no old edges.
  b.AddVertex("db");
  EXPECT_FALSE(b.HasEdge("app", "db"));
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("app", "web", "db"));
}

TEST(BuilderTest, RemovedSlotIsReusedWithoutLeakingEdges) {
  Builder<std::string> b;
  ASSERT_FALSE(b.AddEdge("a", "b"));
  ASSERT_FALSE(b.AddEdge("c", "b"));
  b.RemoveVertex("b");
  ASSERT_FALSE(b.AddEdge("d", "a"));  // d takes b's old slot
  EXPECT_FALSE(b.HasEdge("a", "d"));
  EXPECT_FALSE(b.HasEdge("c", "d"));
  auto g = MustResolve(b);
  EXPECT_THAT(g->Vertices(), ElementsAre("c", "d", "a"));
  EXPECT_EQ(g->NumEdges(), 1u);
}

TEST(BuilderTest, ConcurrentAddsAreAllKept) {
  Builder<std::string> b;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&b, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string v = fmt::format("t{}-{}", t, i);
        ASSERT_FALSE(b.AddEdge("root", v));
        EXPECT_TRUE(b.HasEdge("root", v));
        if (i % 50 == 0) {
          EXPECT_FALSE(b.Resolve().err);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  auto g = MustResolve(b);
  EXPECT_EQ(g->NumVertices(), 1u + kThreads * kPerThread);
  EXPECT_EQ(g->NumEdges(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(g->Vertices().front(), "root");
}

}  // namespace
}  // namespace stratoweft::dag
