/*
 * Checks that Config::Graph turns the parsed stacks and dependencies into a dag graph of stack
 * names, with an edge from each needed stack to the stack that needs it. Each test parses YAML
 * through the Read helper, asks for a graph, and checks its vertices, edges, roots and order, or,
 * for a cycle, the error and the null graph. Each call builds a fresh graph, so one Config can
 * hand out several.
 */
#include "dag/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dag/errors.h"
#include "model/config.h"
#include "model/read_config.h"

namespace stratoweft::model {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Parses with a fixed file name and directory. A parse error only counts as a non-fatal failure
// and the record is still returned, so the calling test goes on and fails on its own checks.
Config Read(std::string_view yaml) {
  Result<Config> got = ParseConfig(yaml, "stratoweft.yml", ".");
  EXPECT_FALSE(got.err) << got.err.Message();
  return got.value;
}

TEST(ConfigGraph, IsolatedStacksInFileOrder) {
  // The repeated "a" gives one vertex, kept at its first place, so vertex order follows the file:
  // c, a, b.
  Config config = Read("stacks: [c, a, b, a]\n");
  Result<dag::GraphPtr<std::string>> graph = config.Graph();
  ASSERT_FALSE(graph.err) << graph.err.Message();
  EXPECT_THAT(graph.value->Vertices(), ElementsAre("c", "a", "b"));
  EXPECT_EQ(graph.value->NumEdges(), 0u);
}

TEST(ConfigGraph, EdgesRunFromNeededToDependent) {
  // The repeated "network" in needs adds a single edge, and the disabled stack "old" still appears
  // as a vertex and an edge source, so there are three edges in all.
  Config config = Read(
      "stacks: [app, network, dns, {name: old, disabled: true}]\n"
      "dependencies:\n"
      "  - {stack: app, needs: [network, dns, network]}\n"
      "  - {stack: dns, needs: old}\n");
  Result<dag::GraphPtr<std::string>> graph = config.Graph();
  ASSERT_FALSE(graph.err) << graph.err.Message();
  const auto& g = *graph.value;
  EXPECT_TRUE(g.HasEdge("network", "app"));
  EXPECT_TRUE(g.HasEdge("dns", "app"));
  EXPECT_TRUE(g.HasEdge("old", "dns"));
  EXPECT_EQ(g.NumEdges(), 3u);
  EXPECT_THAT(g.Predecessors("app").value, UnorderedElementsAre("network", "dns"));
  EXPECT_THAT(g.Roots(), UnorderedElementsAre("network", "old"));
  // Dependency order: every stack after all it needs.
  std::vector<std::string> order = g.Vertices();
  auto pos = [&](const std::string& v) { return std::find(order.begin(), order.end(), v); };
  EXPECT_LT(pos("network"), pos("app"));
  EXPECT_LT(pos("dns"), pos("app"));
  EXPECT_LT(pos("old"), pos("dns"));
}

// A name that appears only in dependencies, on either side, becomes a vertex instead of being
// rejected.
TEST(ConfigGraph, UnknownNamesBecomeVertices) {
  Config config = Read(
      "stacks: [app, network]\n"
      "dependencies:\n"
      "  - {stack: app, needs: legacy}\n"
      "  - {stack: ghost, needs: network}\n");
  Result<dag::GraphPtr<std::string>> graph = config.Graph();
  ASSERT_FALSE(graph.err) << graph.err.Message();
  const auto& g = *graph.value;
  EXPECT_THAT(g.Vertices(), UnorderedElementsAre("app", "network", "legacy", "ghost"));
  EXPECT_THAT(g.Predecessors("legacy").value, ::testing::IsEmpty());
  EXPECT_THAT(g.Predecessors("ghost").value, ElementsAre("network"));
}

TEST(ConfigGraph, SelfLoopFails) {
  Config config = Read("stacks: [a]\ndependencies:\n  - {stack: a, needs: [a]}\n");
  Result<dag::GraphPtr<std::string>> graph = config.Graph();
  ASSERT_TRUE(graph.err);
  EXPECT_EQ(graph.value, nullptr);
  // The error matches the cycle sentinel, and the message names the one stack that needs itself.
  EXPECT_TRUE(graph.err.Is(dag::ErrCycleDetected()));
  EXPECT_EQ(graph.err.Message(), "cycle detected in graph: self-loop at a");
}

TEST(ConfigGraph, CycleFailsNamingItsStacks) {
  Config config = Read(
      "stacks: [a, b, c]\n"
      "dependencies:\n  - {stack: a, needs: b}\n  - {stack: b, needs: a}\n"
      "  - {stack: c, needs: a}\n");
  Result<dag::GraphPtr<std::string>> graph = config.Graph();
  ASSERT_TRUE(graph.err);
  EXPECT_EQ(graph.value, nullptr);
  EXPECT_TRUE(graph.err.Is(dag::ErrCycleDetected()));
  // The concrete CycleError is reached through As. Only a and b must be among its vertices, since
  // c depends on the cycle without being part of it.
  const auto* cycle = graph.err.As<dag::CycleError<std::string>>();
  ASSERT_NE(cycle, nullptr);
  EXPECT_THAT(cycle->Vertices, ::testing::IsSupersetOf({"a", "b"}));
}

TEST(ConfigGraph, EachCallBuildsANewGraph) {
  Config config = Read("stacks: [a, b]\ndependencies:\n  - {stack: b, needs: a}\n");
  auto first = config.Graph();
  auto second = config.Graph();
  ASSERT_FALSE(first.err);
  ASSERT_FALSE(second.err);
  // The two results are distinct pointers, so changing one graph cannot affect the other. Vertex
  // order a, b follows the edge from a to b.
  EXPECT_NE(first.value, second.value);
  EXPECT_THAT(second.value->Vertices(), ElementsAre("a", "b"));
}

}  // namespace
}  // namespace stratoweft::model
