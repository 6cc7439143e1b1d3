/*
 * Tests the mutable graph builder, the Resolve step that turns it into a read-only graph, and the
 * error values both report. Vertices and edges are added and removed on a Builder, which refuses
 * self-loops but accepts other cycles until Resolve. Resolve returns either a graph in dependency
 * order or a cycle error that names the vertices it could not order. In that order roots come in
 * insertion order and newly freed vertices queue behind them. The tests also show that each
 * resolve is a snapshot unaffected by later changes, that removed slots leak no edges, and that
 * concurrent additions are all kept.
 */
#include "dag/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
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

// Records a test failure, with the error's message, if resolving fails. The graph is returned even
// then, possibly null, so callers decide whether to assert on it.
GraphPtr<std::string> MustResolve(const Builder<std::string>& b) {
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

// A sentinel compares equal to itself, but an error built from the same text does not pass Is, so
// Is goes by identity rather than message text.
TEST(SentinelTest, MessagesAndIdentity) {
  EXPECT_EQ(ErrCycleDetected().Message(), "cycle detected in graph");
  EXPECT_EQ(ErrVertexNotFound().Message(), "vertex not found");
  EXPECT_EQ(ErrWalkStopped().Message(), "walk stopped before completion");
  EXPECT_TRUE(ErrCycleDetected() == ErrCycleDetected());
  EXPECT_FALSE(Error::New("cycle detected in graph").Is(ErrCycleDetected()));
}

// With no vertices the message is the bare sentinel text; with vertices it appends them,
// comma-separated, in the given order. Converted to Error, it still matches the cycle sentinel,
// and As recovers its vertex list.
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

// The self-loop is refused before either endpoint is added, so the builder stays empty and the
// resolved graph has no vertices.
TEST(BuilderTest, SelfLoopIsRefusedAndAddsNothing) {
  Builder<std::string> b;
  Error err = b.AddEdge("app", "app");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cycle detected in graph: self-loop at app");
  EXPECT_TRUE(err.Is(ErrCycleDetected()));
  EXPECT_FALSE(b.HasVertex("app"));
  EXPECT_EQ(MustResolve(b)->NumVertices(), 0u);
}

// MustAddEdge ends the process with the same message AddEdge would return. The threadsafe
// death-test style runs the statement in a freshly started copy of the test binary.
TEST(BuilderDeathTest, MustAddEdgeSelfLoopIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder<std::string> b;
  EXPECT_DEATH(b.MustAddEdge("app", "app"), "cycle detected in graph: self-loop at app");
}

// AddEdge adds the source before the target, so the order is app then db. Repeating the edge
// through AddEdge or MustAddEdge neither fails nor adds a second edge.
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

// A second AddVertex for a present vertex leaves it where it was: a, b rather than b, a.
TEST(BuilderTest, AddingAPresentVertexKeepsItsPosition) {
  Builder<std::string> b;
  b.AddVertex("a");
  b.AddVertex("b");
  b.AddVertex("a");
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("a", "b"));
}

// Roots app and db queue in insertion order. web becomes free only when app is taken, so it lines
// up behind db, which was already waiting.
TEST(ResolveTest, FreedVertexQueuesBehindWaitingRoots) {
  Builder<std::string> b;
  b.AddVertex("app");
  b.AddVertex("db");
  b.AddVertex("web");
  ASSERT_FALSE(b.AddEdge("app", "web"));
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("app", "db", "web"));
}

// The edges to x were added z first, yet x's predecessors list y first because y was inserted
// earlier. Roots y and z come in insertion order, and x follows once both are taken.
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
  // Predecessors follow insertion order even though graph order puts w before u.
  EXPECT_THAT(g->Predecessors("x").value, ElementsAre("u", "w"));
  // Successors instead keep the order in which w's edges were added: w->x before w->u.
  EXPECT_THAT(g->Successors("w").value, ElementsAre("x", "u"));
}

// net is the only vertex Resolve can order. app and db wait on each other, and web waits on db.
// All three are reported in insertion order, web included even though it is not on the cycle, and
// the graph is null on error.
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
  // With db->app gone, the order follows the chain net, app, db, web.
  EXPECT_THAT(MustResolve(b)->Vertices(), ElementsAre("net", "app", "db", "web"));
}

// first was resolved before b->c was added and a removed, so it still shows a, b and its one edge.
// second sees only the later state.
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

// Removing one of a's edges keeps y as a vertex, and x and z stay in their added order. Removing
// an edge with an unknown endpoint does nothing.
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

// Removing db drops app->db and db->web but leaves app and web as isolated vertices.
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

// Roots c and d come in the order they were added even though d reuses an older slot. a follows
// once d is taken. HasEdge must not report b's old incoming edges from a and c as edges into d.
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

// Thousands of additions and removals, the tables growing and being rebuilt in between: the
// builder must keep exactly the vertices and edges a plain model keeps.
TEST(BuilderTest, ManyAdditionsAndRemovalsKeepExactlyWhatAModelKeeps) {
  // All phases work on one builder and one model, so each phase starts from what the earlier ones
  // left.
  struct Phase {
    std::string name;
    int vertices;      // v0 .. v(n-1) are added, in order
    int remove_every;  // then every vertex whose number is a multiple of this is removed
    int edges;         // then edges from lower to higher numbers, some twice
  };
  const Phase phases[] = {
      {"small, nothing removed", 10, 0, 20},
      {"growing past a few rebuilds", 3000, 0, 9000},
      {"every third removed", 3000, 3, 9000},
      {"removed and added again", 4000, 2, 12000},
  };
  Builder<std::string> b;
  std::set<std::string> vertices;
  std::set<std::pair<std::string, std::string>> edges;
  // A fixed-seed linear congruential generator makes the edge choices repeat on every run. next
  // returns a value in [0, bound) taken from the high bits of the state.
  std::uint64_t state = 1;
  auto next = [&state](int bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
  };
  for (const Phase& phase : phases) {
    for (int i = 0; i < phase.vertices; ++i) {
      const std::string v = "v" + std::to_string(i);
      b.AddVertex(v);
      vertices.insert(v);
    }
    // The model drops every edge that touches a removed vertex, as RemoveVertex does. With
    // remove_every at 0 the loop does not run.
    for (int i = 0; phase.remove_every > 0 && i < phase.vertices; i += phase.remove_every) {
      const std::string v = "v" + std::to_string(i);
      b.RemoveVertex(v);
      vertices.erase(v);
      std::erase_if(edges, [&](const auto& e) { return e.first == v || e.second == v; });
    }
    // Endpoints are ordered low to high, so the edges can never form a cycle and every AddEdge
    // must succeed. An AddEdge can recreate a vertex removed above, so the model re-inserts both
    // endpoints. Every seventh edge is removed again right after it is added.
    for (int k = 0; k < phase.edges; ++k) {
      int from = next(phase.vertices);
      int to = next(phase.vertices);
      if (from == to) continue;
      if (from > to) std::swap(from, to);
      const std::string f = "v" + std::to_string(from);
      const std::string t = "v" + std::to_string(to);
      ASSERT_FALSE(b.AddEdge(f, t)) << phase.name;
      vertices.insert(f);
      vertices.insert(t);
      edges.insert({f, t});
      if (k % 7 == 0) {
        b.RemoveEdge(f, t);
        edges.erase({f, t});
      }
    }
    // Ten numbers past the phase's range are checked too, against the model, which holds them only
    // if an earlier phase added them.
    for (int i = 0; i < phase.vertices + 10; ++i) {
      const std::string v = "v" + std::to_string(i);
      ASSERT_EQ(b.HasVertex(v), vertices.contains(v)) << phase.name << ": " << v;
    }
    // The random pairs need not be ordered or distinct, so reversed and self pairs are checked
    // against the model as well.
    for (int k = 0; k < 2000; ++k) {
      const std::string f = "v" + std::to_string(next(phase.vertices));
      const std::string t = "v" + std::to_string(next(phase.vertices));
      ASSERT_EQ(b.HasEdge(f, t), edges.contains({f, t})) << phase.name << ": " << f << "->" << t;
    }
    // The resolved graph must hold the same vertex set and edge count; vertex order is not
    // compared.
    const auto g = MustResolve(b);
    ASSERT_NE(g, nullptr);
    const Strings got = g->Vertices();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), vertices) << phase.name;
    EXPECT_EQ(g->NumEdges(), edges.size()) << phase.name;
    for (const auto& [f, t] : edges) ASSERT_TRUE(g->HasEdge(f, t)) << phase.name;
    for (const std::string& v : vertices) ASSERT_TRUE(g->HasVertex(v)) << phase.name;
    EXPECT_FALSE(g->HasVertex("absent")) << phase.name;
  }
}

// Eight threads add edges from one shared root to distinct targets. All 1600 edges and 1601
// vertices must survive. root is the only vertex without predecessors, so it comes first whichever
// thread added it.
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
          // A Resolve taken midway sees some part of the edges, which must still resolve without
          // error.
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
