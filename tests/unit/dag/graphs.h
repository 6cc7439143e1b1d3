#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dag/builder.h"

namespace stratoweft::testing {

// A resolved graph of the given edges (from, to), after adding `vertices` in this order first.
// Every edge must be accepted and the graph must resolve.
inline dag::GraphPtr<std::string> BuildGraph(
    const std::vector<std::pair<std::string, std::string>>& edges,
    const std::vector<std::string>& vertices = {}) {
  dag::Builder<std::string> b;
  for (const auto& v : vertices) b.AddVertex(v);
  for (const auto& [from, to] : edges) EXPECT_FALSE(b.AddEdge(from, to));
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

}  // namespace stratoweft::testing
