/*
 * Tests the read-only queries of a resolved graph, mostly on a four-vertex diamond built through
 * the shared BuildGraph helper. The queries return a value and an error together: an unknown
 * vertex gives a not-found error with an empty or zero value. Subgraph (the named vertices plus
 * their ancestors), Transpose and Prune build new graphs, and Prune is shown to leave its source
 * unchanged. Other tests fix the ordering rules for predecessors, successors and waves. A
 * 20,000-vertex chain checks that deep traversals finish.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dag/builder.h"
#include "graphs.h"
#include "dag/graph.h"

namespace stratoweft::dag {

// Lets gtest print an edge as from->to in failure messages. It sits in the dag namespace, beside
// Edge, so argument-dependent lookup finds it.
void PrintTo(const Edge<std::string>& e, std::ostream* os) { *os << e.From << "->" << e.To; }

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Strings = std::vector<std::string>;
using G = GraphPtr<std::string>;
using stratoweft::testing::BuildGraph;

// net -> app, net -> db, app -> web, db -> web.
class DiamondTest : public ::testing::Test {
 protected:
  // Each test gets a fresh diamond: net has two successors, and both lead to web.
  G g_ = BuildGraph({{"net", "app"}, {"net", "db"}, {"app", "web"}, {"db", "web"}});
};

// HasEdge checks direct edges only, so net->web is false even though web is reachable from net.
TEST_F(DiamondTest, Accessors) {
  EXPECT_THAT(g_->Vertices(), ElementsAre("net", "app", "db", "web"));
  EXPECT_EQ(g_->NumVertices(), 4u);
  EXPECT_EQ(g_->NumEdges(), 4u);
  EXPECT_TRUE(g_->HasVertex("db"));
  EXPECT_FALSE(g_->HasVertex("nosuch"));
  EXPECT_TRUE(g_->HasEdge("net", "db"));
  EXPECT_FALSE(g_->HasEdge("db", "net"));
  EXPECT_FALSE(g_->HasEdge("net", "web"));
  EXPECT_FALSE(g_->HasEdge("nosuch", "web"));
  EXPECT_EQ(g_->Edges(), (std::vector<Edge<std::string>>{
                             {"net", "app"}, {"net", "db"}, {"app", "web"}, {"db", "web"}}));
  EXPECT_THAT(g_->Roots(), ElementsAre("net"));
  EXPECT_THAT(g_->Leaves(), ElementsAre("web"));
  EXPECT_EQ(g_->InDegree("web").value, 2u);
  EXPECT_EQ(g_->OutDegree("net").value, 2u);
  EXPECT_THAT(g_->Predecessors("web").value, ElementsAre("app", "db"));
  EXPECT_THAT(g_->Successors("net").value, ElementsAre("app", "db"));
  EXPECT_THAT(g_->Predecessors("net").value, IsEmpty());
}

// Every accessor that takes a vertex names the unknown one in its message and leaves its value at
// zero or empty.
TEST_F(DiamondTest, UnknownVertexIsReportedByEveryAccessor) {
  for (const auto& err : {g_->InDegree("x").err, g_->OutDegree("x").err, g_->Predecessors("x").err,
                          g_->Successors("x").err, g_->Ancestors("x").err, g_->Descendants("x").err,
                          g_->NumAncestors("x").err, g_->NumDescendants("x").err}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "vertex not found: x");
    EXPECT_TRUE(err.Is(ErrVertexNotFound()));
  }
  EXPECT_EQ(g_->InDegree("x").value, 0u);
  EXPECT_THAT(g_->Predecessors("x").value, IsEmpty());
  EXPECT_THAT(g_->Ancestors("x").value, IsEmpty());
  EXPECT_EQ(g_->NumDescendants("x").value, 0u);
}

// Lists are returned by value, so changing them does not touch the graph.
TEST_F(DiamondTest, ReturnedListsAreCopies) {
  auto vertices = g_->Vertices();
  vertices.clear();
  auto preds = g_->Predecessors("web").value;
  preds[0] = "changed";
  EXPECT_THAT(g_->Vertices(), ElementsAre("net", "app", "db", "web"));
  EXPECT_THAT(g_->Predecessors("web").value, ElementsAre("app", "db"));
}

// Subgraph of app keeps app and its ancestors: net, app and the one edge between them. web's
// subgraph is the whole diamond. Repeated names are merged, and no names gives an empty graph. Of
// the unknown names, nosuch is the one reported, with a null graph.
TEST_F(DiamondTest, Subgraph) {
  auto [app, err] = g_->Subgraph("app");
  ASSERT_FALSE(err);
  EXPECT_THAT(app->Vertices(), ElementsAre("net", "app"));
  EXPECT_EQ(app->Edges(), (std::vector<Edge<std::string>>{{"net", "app"}}));

  EXPECT_EQ(g_->Subgraph("web").value->Edges(), g_->Edges());
  EXPECT_EQ(g_->Subgraph(Strings{"web", "app", "web"}).value->NumVertices(), 4u);

  auto none = g_->Subgraph();
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.value->NumVertices(), 0u);

  auto bad = g_->Subgraph("app", "nosuch", "other");
  EXPECT_EQ(bad.value, nullptr);
  EXPECT_EQ(bad.err.Message(), "vertex not found: nosuch");
  EXPECT_TRUE(bad.err.Is(ErrVertexNotFound()));
}

// In the transpose edges run from dependents, so app's ancestors there are its dependents in the
// original: only web.
TEST_F(DiamondTest, SubgraphOfTransposeAddsDependents) {
  auto rev = g_->Transpose();
  EXPECT_THAT(rev->Subgraph("app").value->Vertices(), ElementsAre("web", "app"));
}

// Transposed order is the reverse of the original: web, db, app, net.
TEST_F(DiamondTest, Transpose) {
  auto t = g_->Transpose();
  EXPECT_THAT(t->Vertices(), ElementsAre("web", "db", "app", "net"));
  EXPECT_THAT(t->Successors("web").value, ElementsAre("app", "db"));
  EXPECT_THAT(t->Predecessors("net").value, ElementsAre("app", "db"));
  EXPECT_TRUE(t->HasEdge("db", "net"));
  EXPECT_FALSE(t->HasEdge("net", "db"));
  EXPECT_EQ(t->NumEdges(), 4u);
  // Transposing twice gives the same edges; successor order follows the first transpose.
  EXPECT_THAT(t->Transpose()->Vertices(), ElementsAre("net", "app", "db", "web"));
  // Each transposed successor list is built from the old predecessors taken in the old graph's
  // order. In t, db comes before app, so net's successors become db, app rather than the original
  // app, db.
  EXPECT_THAT(t->Transpose()->Successors("net").value, ElementsAre("db", "app"));
}

TEST(TransposeTest, SuccessorsFollowOldGraphOrderNotStoredPredecessorOrder) {
  // Predecessors of x are stored as [u, w] (insertion order) but graph order is w, u, x.
  auto g = BuildGraph({{"u", "x"}, {"w", "x"}, {"w", "u"}}, {"u", "w", "x"});
  ASSERT_THAT(g->Predecessors("x").value, ElementsAre("u", "w"));
  auto t = g->Transpose();
  // x's new successors follow the old graph order w, u, not the stored order u, w. w's new
  // predecessors keep its old successor order x, u.
  EXPECT_THAT(t->Successors("x").value, ElementsAre("w", "u"));
  EXPECT_THAT(t->Predecessors("w").value, ElementsAre("x", "u"));
}

// Ancestor and descendant sets are compared without regard to order. A vertex is not its own
// descendant, and an unknown vertex on either side gives false rather than an error.
TEST_F(DiamondTest, Reachability) {
  EXPECT_THAT(g_->Ancestors("web").value, UnorderedElementsAre("net", "app", "db"));
  EXPECT_THAT(g_->Descendants("app").value, UnorderedElementsAre("web"));
  EXPECT_EQ(g_->NumDescendants("net").value, 3u);
  EXPECT_EQ(g_->NumAncestors("net").value, 0u);
  EXPECT_FALSE(g_->NumAncestors("net").err);

  EXPECT_TRUE(g_->IsDescendantOf("web", "net"));
  EXPECT_TRUE(g_->IsAncestorOf("net", "web"));
  EXPECT_FALSE(g_->IsDescendantOf("net", "web"));
  EXPECT_FALSE(g_->IsDescendantOf("app", "db"));
  EXPECT_FALSE(g_->IsDescendantOf("net", "net"));
  EXPECT_FALSE(g_->IsDescendantOf("nosuch", "nosuch"));
  EXPECT_FALSE(g_->IsDescendantOf("nosuch", "net"));
  EXPECT_FALSE(g_->IsAncestorOf("nosuch", "web"));
}

// Each call intersects the ancestor sets of its vertices. app and db share net, one vertex gives
// its own ancestors, and net has none, so any set that includes net gives an empty result.
TEST_F(DiamondTest, CommonAncestors) {
  EXPECT_THAT(g_->CommonAncestors("app", "db").value, ElementsAre("net"));
  EXPECT_THAT(g_->CommonAncestors("web").value, ElementsAre("net", "app", "db"));
  EXPECT_THAT(g_->CommonAncestors("web", "app").value, ElementsAre("net"));
  EXPECT_THAT(g_->CommonAncestors("net", "web").value, IsEmpty());
  auto none = g_->CommonAncestors();
  EXPECT_FALSE(none.err);
  EXPECT_THAT(none.value, IsEmpty());
  auto bad = g_->CommonAncestors("app", "nosuch");
  EXPECT_EQ(bad.err.Message(), "vertex not found: nosuch");
  EXPECT_THAT(bad.value, IsEmpty());
  // Unknown vertices are found before any traversal, even after an empty intersection.
  EXPECT_TRUE(g_->CommonAncestors("net", "web", "nosuch").err.Is(ErrVertexNotFound()));
}

// The lowest common ancestors are the common ancestors that have no descendant which is also
// common. For web alone that leaves app and db, since net reaches both of them.
TEST_F(DiamondTest, LowestCommonAncestors) {
  EXPECT_THAT(g_->LowestCommonAncestors("web").value, ElementsAre("app", "db"));
  EXPECT_THAT(g_->LowestCommonAncestors("app", "db").value, ElementsAre("net"));
  EXPECT_THAT(g_->LowestCommonAncestors("net").value, IsEmpty());
  EXPECT_EQ(g_->LowestCommonAncestors("nosuch").err.Message(), "vertex not found: nosuch");
}

// Each wave holds the vertices whose predecessors all lie in earlier waves. The extra net->web
// edge does not pull web forward, because web still waits for app and db in wave 1.
TEST_F(DiamondTest, Waves) {
  EXPECT_EQ(g_->Waves(), (std::vector<Strings>{{"net"}, {"app", "db"}, {"web"}}));
  auto longer =
      BuildGraph({{"net", "app"}, {"net", "db"}, {"app", "web"}, {"db", "web"}, {"net", "web"}});
  EXPECT_EQ(longer->Waves(), (std::vector<Strings>{{"net"}, {"app", "db"}, {"web"}}));
}

TEST(WavesTest, NextWaveInOrderOfReachingZero) {
  // c reaches zero through a (first in wave 0), b through d later.
  auto g = BuildGraph({{"d", "b"}, {"a", "c"}}, {"d", "a", "b", "c"});
  EXPECT_THAT(g->Vertices(), ElementsAre("d", "a", "b", "c"));
  EXPECT_EQ(g->Waves(), (std::vector<Strings>{{"d", "a"}, {"b", "c"}}));
  auto g2 = BuildGraph({{"a", "c"}, {"d", "b"}}, {"a", "d", "b", "c"});
  // Here a comes first among the roots, so it frees c before d frees b, and wave 1 becomes c, b.
  EXPECT_EQ(g2->Waves(), (std::vector<Strings>{{"a", "d"}, {"c", "b"}}));
}

// Prune asks the predicate once per vertex, in graph order, and keeps the accepted vertices with
// only the edges between them. With net gone, app becomes a root.
TEST_F(DiamondTest, Prune) {
  std::vector<std::string> asked;
  auto p = g_->Prune([&](const std::string& v) {
    asked.push_back(v);
    return v == "app" || v == "web";
  });
  EXPECT_THAT(asked, ElementsAre("net", "app", "db", "web"));
  EXPECT_THAT(p->Vertices(), ElementsAre("app", "web"));
  EXPECT_EQ(p->Edges(), (std::vector<Edge<std::string>>{{"app", "web"}}));
  EXPECT_FALSE(p->HasVertex("net"));
  EXPECT_THAT(p->Roots(), ElementsAre("app"));
  // The source graph is untouched.
  EXPECT_EQ(g_->NumEdges(), 4u);
}

// The stored order of x's predecessors is u, w, but the pruned graph lists them in the source's
// graph order, w, u. w's successors keep x, u.
TEST(PruneTest, PredecessorsComeInSourceGraphOrder) {
  auto g = BuildGraph({{"u", "x"}, {"w", "x"}, {"w", "u"}}, {"u", "w", "x"});
  auto p = g->Prune([](const std::string&) { return true; });
  EXPECT_THAT(p->Predecessors("x").value, ElementsAre("w", "u"));
  EXPECT_THAT(p->Successors("w").value, ElementsAre("x", "u"));
}

// Ancestor counts, reachability, waves and lowest common ancestors all walk the full depth of a
// 20,000-long chain. Each vertex is its own wave. 4 is the only common ancestor of 5 and 9 with no
// common descendant.
TEST(QueryTest, LargeChainIsTraversedWithoutRecursion) {
  Builder<std::string> b;
  constexpr int kLength = 20000;
  for (int i = 1; i < kLength; ++i) {
    ASSERT_FALSE(b.AddEdge(std::to_string(i - 1), std::to_string(i)));
  }
  auto g = b.Resolve().value;
  EXPECT_EQ(g->NumAncestors(std::to_string(kLength - 1)).value, kLength - 1u);
  EXPECT_TRUE(g->IsDescendantOf(std::to_string(kLength - 1), "0"));
  EXPECT_EQ(g->Waves().size(), static_cast<std::size_t>(kLength));
  EXPECT_THAT(g->LowestCommonAncestors("5", "9").value, ElementsAre("4"));
}

}  // namespace
}  // namespace stratoweft::dag
