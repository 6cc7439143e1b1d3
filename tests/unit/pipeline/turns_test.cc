#include "pipeline/turns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dag/builder.h"
#include "dag/graph.h"

namespace stratoweft::pipeline {
namespace {

using ::testing::ElementsAreArray;

using Edges = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<const dag::Graph<std::string>> GraphOf(const std::vector<std::string>& vertices,
                                                       const Edges& edges) {
  dag::Builder<std::string> b;
  for (const std::string& v : vertices) b.AddVertex(v);
  for (const auto& [from, to] : edges) b.MustAddEdge(from, to);
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

// Runs every job for one round of equal length: the jobs granted at the start of a round all end
// together, succeed, and hand their slots on. Returns the jobs of each round.
std::vector<std::vector<std::string>> Rounds(Turns& turns, const std::vector<std::string>& jobs) {
  std::vector<std::vector<std::string>> rounds;
  std::vector<bool> seen(jobs.size(), false);
  for (;;) {
    std::vector<std::size_t> running;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (!seen[j] && turns.Granted(j)->IsSet()) running.push_back(j);
    }
    if (running.empty()) break;
    std::vector<std::string> names;
    for (const std::size_t j : running) {
      seen[j] = true;
      names.push_back(jobs[j]);
    }
    rounds.push_back(std::move(names));
    for (const std::size_t j : running) turns.Done(j);
    for (const std::size_t j : running) turns.Release(j);
  }
  return rounds;
}

// Stacks s00..s(n-1) in display order.
std::vector<std::string> Numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
  return out;
}

TEST(TurnsTest, PriorityIsLongestChainOfDependantsThenDisplayOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> jobs;  // display order
    std::vector<std::string> vertices;
    Edges edges;
    bool ordered;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"unordered runs take display order", {"c", "a", "b"}, {"a", "b", "c"}, {{"a", "b"}},
       false, {"c", "a", "b"}},
      {"chain before singles", {"x", "y", "a", "b", "c"}, {"a", "b", "c", "x", "y"},
       {{"a", "b"}, {"b", "c"}}, true, {"a", "b", "x", "y", "c"}},
      {"longest branch wins over display order",
       {"short", "long", "l2", "l3", "s2"},
       {"short", "long", "l2", "l3", "s2"},
       {{"short", "s2"}, {"long", "l2"}, {"l2", "l3"}},
       true,
       {"long", "short", "l2", "l3", "s2"}},
      // "mid" has no job: "top" does not wait for it, and "bottom" waits for nothing.
      {"stacks without a job break the chain", {"top", "bottom", "other"},
       {"top", "mid", "bottom", "other"}, {{"top", "mid"}, {"mid", "bottom"}}, true,
       {"top", "bottom", "other"}},
      {"diamond", {"d", "c", "b", "a"}, {"a", "b", "c", "d"},
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, true, {"a", "c", "b", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = GraphOf(c.vertices, c.edges);
    Turns turns(1, c.jobs, c.ordered ? g.get() : nullptr);
    EXPECT_THAT(turns.Priority(), ElementsAreArray(c.want));
  }
}

TEST(TurnsTest, OneSlotRunsADependencyOrderThatFollowsDisplayOrder) {
  // Display order puts "app" before its prerequisite "net"; "web" needs "app".
  const std::vector<std::string> jobs = {"web", "app", "tools", "net", "docs"};
  const auto g = GraphOf({"net", "app", "web", "tools", "docs"},
                         {{"net", "app"}, {"app", "web"}});
  Turns turns(1, jobs, g.get());
  const auto rounds = Rounds(turns, jobs);
  std::vector<std::string> order;
  for (const auto& r : rounds) {
    ASSERT_EQ(r.size(), 1u);
    order.push_back(r[0]);
  }
  EXPECT_THAT(order, ElementsAreArray({"net", "app", "web", "tools", "docs"}));
}

TEST(TurnsTest, EqualStacksFillEverySlotEachRound) {
  const auto jobs = Numbered("s", 100);
  Turns turns(8, jobs, nullptr);
  const auto rounds = Rounds(turns, jobs);
  ASSERT_EQ(rounds.size(), 13u);  // ceil(100 / 8)
  EXPECT_THAT(rounds[0], ElementsAreArray({"s00", "s01", "s02", "s03", "s04", "s05", "s06",
                                           "s07"}));
}

TEST(TurnsTest, CriticalPathStartsFirstAndReachesTheLowerBound) {
  // Ten short stacks listed before a chain of five: in display order the chain would start
  // last and the run would take 5 + 5 rounds; the bound is max(5, 15 / 2) = 8.
  std::vector<std::string> jobs = Numbered("short", 10);
  const auto chain = Numbered("chain", 5);
  jobs.insert(jobs.end(), chain.begin(), chain.end());
  Edges edges;
  for (std::size_t i = 1; i < chain.size(); ++i) edges.emplace_back(chain[i - 1], chain[i]);
  std::vector<std::string> vertices = chain;
  vertices.insert(vertices.end(), jobs.begin(), jobs.begin() + 10);
  const auto g = GraphOf(vertices, edges);
  Turns turns(2, jobs, g.get());
  const auto rounds = Rounds(turns, jobs);
  EXPECT_EQ(rounds.size(), 8u);
  ASSERT_FALSE(rounds.empty());
  EXPECT_THAT(rounds[0], ElementsAreArray({"short00", "chain00"}));
}

TEST(TurnsTest, WithdrawnJobsPassTheirSlotOnAndAreNeverGranted) {
  const std::vector<std::string> jobs = {"a", "b", "c", "d"};
  const auto g = GraphOf({"a", "b", "c", "d"}, {{"a", "c"}});
  Turns turns(1, jobs, g.get());
  ASSERT_TRUE(turns.Granted(0)->IsSet());  // "a": chain of two
  // "c" gives up while it still waits for "a"; "a" gives up its granted slot unused.
  turns.Withdraw(2);
  turns.Withdraw(0);
  EXPECT_TRUE(turns.Granted(1)->IsSet());
  turns.Withdraw(0);  // a second withdrawal must not free a second slot
  EXPECT_FALSE(turns.Granted(3)->IsSet());
  turns.Done(1);
  turns.Release(1);
  EXPECT_TRUE(turns.Granted(3)->IsSet());
  EXPECT_FALSE(turns.Granted(2)->IsSet());
}

}  // namespace
}  // namespace stratoweft::pipeline
