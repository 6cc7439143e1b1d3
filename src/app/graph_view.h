#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/selection.h"
#include "model/config.h"
#include "model/stack_selection.h"

// What `stratoweft graph` draws, and its renderers. Every renderer is a pure function of the
// view, so that one selection gives the same picture in every format.
namespace stratoweft::app {

struct GraphNode {
  std::string Name;
  std::string Path;
  std::vector<std::string> Tags;
  bool Disabled = false;
  // Part of the selection the command would run (disabled stacks included, which get no job).
  bool Selected = false;
  // Among the stacks that depend on each other in a circle.
  bool InCycle = false;
  // What can run at the same time: 0 without a selected predecessor, else one more than the
  // highest selected predecessor. -1 for a stack that gets no job, and for all in a cycle.
  int Level = -1;
  // "all-stacks", "selected-by-name", "selected-by-any-tags", "selected-by-all-tags", and
  // "dependency" or "dependant" for a stack that -d added.
  std::vector<std::string> Reasons;
};

// A -> B: A runs before B, in the chosen orientation.
struct GraphEdge {
  std::string From;
  std::string To;
  bool Cycle = false;
};

struct GraphView {
  // The destroy orientation (--reverse).
  bool Reverse = false;
  // "LR" or "TB".
  std::string Direction = "LR";
  // In configuration order.
  std::vector<GraphNode> Nodes;
  // Sorted by From, then To, in byte order.
  std::vector<GraphEdge> Edges;
  // The names of each level, in configuration order.
  std::vector<std::vector<std::string>> Levels;
  bool Cycle = false;
};

// The view of a selection that succeeded: `selected` from Selection over `config`, the
// criteria it was made with and whether -d was on.
GraphView BuildGraphView(const model::Config& config, const Selected& selected,
                         const model::StackSelection& criteria, bool dependencies, bool reverse);

// The view of a configuration whose dependencies go round in a circle, which no selection can
// order: the stacks the criteria match are marked selected, the circle's edges and stacks are
// marked, and nothing has a level.
GraphView BuildCycleView(const model::Config& config, const model::StackSelection& criteria,
                         bool reverse);

std::string sprintGraphText(const GraphView& view);
std::string sprintGraphDot(const GraphView& view);
std::string sprintGraphMermaid(const GraphView& view);
std::string sprintGraphJson(const GraphView& view);

// Mermaid refuses to draw past its default limits; what to tell the user about `text`, the
// rendered diagram of `view`.
inline constexpr std::size_t kMermaidMaxEdges = 500;
inline constexpr std::size_t kMermaidMaxTextSize = 50'000;
std::vector<std::string> MermaidWarnings(const GraphView& view, std::string_view text);

}  // namespace stratoweft::app
