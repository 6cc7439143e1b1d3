/*
 * Turns the configuration and a selection into a GraphView and renders that view as plain text,
 * DOT, Mermaid or JSON. The view holds every stack of the file with the reasons it was picked,
 * plus the oriented dependency edges. BuildGraphView is used when the graph can be ordered and
 * fills in the level of each running stack. BuildCycleView is used when it cannot, and marks the
 * edges that lie on a circle instead. HasJob and Runs decide what counts as running in every
 * renderer. Three escapers keep stack names from breaking the syntax of each format.
 */
#include "app/graph_view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "dag/graph.h"

namespace stratoweft::app {
namespace {

// Printed at the end of the text output only when there are levels.
constexpr std::string_view kLevelsNote =
    "Levels show what can run at the same time; stratoweft starts each stack as soon as the "
    "stacks it needs are done, not level by level.";

// Every stack of the file, in order, with what the selection flags say of it.
std::vector<GraphNode> Nodes(const model::Config& config, const model::StackSelection& criteria) {
  std::vector<GraphNode> nodes;
  for (const model::Stack& stack : config.Stacks) {
    GraphNode node;
    node.Name = stack.Name;
    node.Path = stack.Path;
    node.Tags.assign(stack.Tags.begin(), stack.Tags.end());
    node.Disabled = stack.Disabled;
    // Reasons accumulate, so a stack picked both by name and by a tag carries both reasons.
    if (criteria.MatchAny()) node.Reasons.push_back("all-stacks");
    if (criteria.MatchNames(stack)) node.Reasons.push_back("selected-by-name");
    if (criteria.MatchAnyTags(stack)) node.Reasons.push_back("selected-by-any-tags");
    if (criteria.MatchAllTags(stack)) node.Reasons.push_back("selected-by-all-tags");
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The dependencies between stacks of the file, oriented: a needed stack runs before the stack
// that needs it, and after it in the destroy orientation. Names that are no stack are left out;
// the checks report them.
std::vector<GraphEdge> Edges(const model::Config& config, bool reverse) {
  // Needs that name no stack are skipped here. This matters because MarkCycles and the renderers
  // look up both ends of every edge with at(), which throws on an unknown name.
  std::set<std::string> stacks;
  for (const model::Stack& stack : config.Stacks) stacks.insert(stack.Name);
  // A set of pairs drops duplicate edges, such as a need listed twice. It also sorts the edges by
  // (from, to), which fixes their output order.
  std::set<std::pair<std::string, std::string>> pairs;
  for (const model::Dependency& dependency : config.Dependencies) {
    if (!stacks.contains(dependency.Stack)) continue;
    for (const std::string& needed : dependency.Needs) {
      if (!stacks.contains(needed)) continue;
      // In reverse the needing stack points at what it needs. For example, b needs a gives b -> a
      // here instead of a -> b.
      if (reverse) {
        pairs.emplace(dependency.Stack, needed);
      } else {
        pairs.emplace(needed, dependency.Stack);
      }
    }
  }
  std::vector<GraphEdge> edges;
  // Cycle starts false; only MarkCycles sets it.
  for (const auto& [from, to] : pairs) edges.push_back({from, to, false});
  return edges;
}

// Marks the edges whose ends lie on one circle (strongly connected components, Tarjan's
// method without recursion so that a long chain cannot exhaust the stack) and their stacks.
void MarkCycles(std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  std::map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < nodes.size(); ++i) index_of.emplace(nodes[i].Name, i);
  const std::size_t n = nodes.size();
  std::vector<std::vector<std::size_t>> out(n);
  // Edges become adjacency lists of node indices. at() cannot fail here because Edges kept only
  // names of stacks.
  for (const GraphEdge& e : edges) out[index_of.at(e.From)].push_back(index_of.at(e.To));

  constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
  // order is each vertex's discovery index. low is the lowest index it reaches among vertices
  // still on the stack. kUnseen marks unvisited vertices and unassigned components.
  std::vector<std::size_t> order(n, kUnseen), low(n, 0), component(n, kUnseen);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::size_t counter = 0, components = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (order[root] != kUnseen) continue;
    // (vertex, next successor to look at)
    std::vector<std::pair<std::size_t, std::size_t>> frames = {{root, 0}};
    // Each unvisited root starts a fresh depth-first search. Each frame stands in for one
    // recursive call and records which successor to try next.
    order[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      // This reference into frames is used only before emplace_back, which can reallocate the
      // vector. After pushing, the loop continues and takes back() anew.
      auto& [v, next] = frames.back();
      if (next < out[v].size()) {
        // next is advanced before descending, so when w's frame is popped its parent resumes with
        // the following successor.
        const std::size_t w = out[v][next++];
        if (order[w] == kUnseen) {
          order[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          frames.emplace_back(w, 0);
        } else if (on_stack[w]) {
          // An edge to a vertex still on the stack lowers v's low link. Edges into components that
          // are already finished are ignored.
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      // All successors are done, so the vertex is copied before pop_back invalidates v. Its low
      // link then flows up to its parent.
      const std::size_t done = v;
      frames.pop_back();
      if (!frames.empty()) {
        const std::size_t parent = frames.back().first;
        low[parent] = std::min(low[parent], low[done]);
      }
      // A vertex whose low link equals its own index roots a component. Everything above it on the
      // stack, itself included, is popped into that component.
      if (low[done] == order[done]) {
        std::size_t w = 0;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = components;
        } while (w != done);
        ++components;
      }
    }
  }
  for (GraphEdge& e : edges) {
    const std::size_t from = index_of.at(e.From);
    const std::size_t to = index_of.at(e.To);
    // from == to catches a stack that needs itself, whose component is a single vertex like any
    // lone stack. For example, with a->b, b->a and c->a, a and b share one component, so both of
    // their edges turn red, while c and the edge c->a stay unmarked.
    if (from == to || component[from] == component[to]) {
      e.Cycle = true;
      nodes[from].InCycle = true;
      nodes[to].InCycle = true;
    }
  }
}

// A stack runs only when it is selected and not disabled. Levels, the "after" lists and faint
// edges all depend on this test.
bool HasJob(const GraphNode& node) { return node.Selected && !node.Disabled; }

std::map<std::string, const GraphNode*> ByName(const GraphView& view) {
  std::map<std::string, const GraphNode*> by_name;
  // The pointers point into view.Nodes, so the map is valid only while that vector is unchanged.
  for (const GraphNode& node : view.Nodes) by_name.emplace(node.Name, &node);
  return by_name;
}

// Whether an edge joins two stacks that both run; the others are drawn faint.
bool Runs(const std::map<std::string, const GraphNode*>& by_name, const GraphEdge& edge) {
  // at() expects both ends among the nodes, which Edges guarantees.
  return HasJob(*by_name.at(edge.From)) && HasJob(*by_name.at(edge.To));
}

// ---- DOT ----

// A double-quoted DOT string. Backslashes are doubled so that a name cannot make a \n or \l
// line break of a label; control characters become spaces.
std::string DotQuoted(std::string_view text) {
  // For example, say"x becomes "say\"x" and a tab becomes a space.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// ---- Mermaid ----

// A Mermaid label: entity codes are the only escape it has, so the characters that end a
// label, start an entity or read as markup are written as codes.
std::string MermaidLabel(std::string_view text) {
  // All other characters pass through unchanged, except that control characters become spaces as
  // in DotQuoted. For example, a<b gives a#60;b.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "#quot;";
        break;
      case '#':
        out += "#35;";
        break;
      case '<':
        out += "#60;";
        break;
      case '>':
        out += "#62;";
        break;
      case '&':
        out += "#38;";
        break;
      case '`':
        out += "#96;";
        break;
      default:
        out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
  }
  return out;
}

// ---- JSON ----

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// For example, {a, b} gives ["a", "b"], and an empty list gives [].
std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& text : texts) quoted.push_back(JsonString(text));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

GraphView BuildGraphView(const model::Config& config, const Selected& selected,
                         const model::StackSelection& criteria, bool dependencies, bool reverse) {
  GraphView view;
  view.Reverse = reverse;
  // Nodes and edges cover every stack of the file, not only the selection; the selection only
  // marks them.
  view.Nodes = Nodes(config, criteria);
  view.Edges = Edges(config, reverse);

  std::set<std::string> chosen;
  for (const model::Stack& stack : selected.Stacks) chosen.insert(stack.Name);
  std::map<std::string, GraphNode*> by_name;
  for (GraphNode& node : view.Nodes) {
    node.Selected = chosen.contains(node.Name);
    // Where the selection says why, as --changed-since does, that says more than the criteria.
    if (!selected.Because.empty()) {
      auto because = selected.Because.find(node.Name);
      // When Because is filled, a node missing from it ends up with no reasons at all, even if the
      // criteria gave it some.
      node.Reasons =
          because == selected.Because.end() ? std::vector<std::string>{} : because->second;
    }
    // A selected stack with no reason got in through the dependency walk. It is named a dependant
    // when the orientation is reversed.
    if (node.Selected && node.Reasons.empty() && dependencies) {
      node.Reasons.push_back(reverse ? "dependant" : "dependency");
    }
    by_name.emplace(node.Name, &node);
  }

  // The oriented graph lists its vertices so that every stack comes after its predecessors.
  if (selected.Graph != nullptr) {
    // Each vertex comes after its predecessors, so their levels are final when it is reached. A
    // running stack's level is one more than the highest level among its running predecessors. For
    // example, with a->b, a->c and b->c, a is level 0, b is 1 and c is 2. Stacks that do not run
    // are skipped and never get a level here.
    for (const std::string& vertex : selected.Graph->Vertices()) {
      auto it = by_name.find(vertex);
      if (it == by_name.end() || !HasJob(*it->second)) continue;
      int level = 0;
      auto predecessors = selected.Graph->Predecessors(vertex);
      for (const std::string& p : predecessors.value) {
        auto pred = by_name.find(p);
        if (pred != by_name.end() && HasJob(*pred->second)) {
          // Predecessors that do not run are ignored, so a stack whose only predecessor is
          // disabled starts at level 0.
          level = std::max(level, pred->second->Level + 1);
        }
      }
      it->second->Level = level;
    }
  }
  // Names within a level follow file order. No level can be empty, because a stack at level k
  // always has a running predecessor at level k-1.
  for (const GraphNode& node : view.Nodes) {
    if (node.Level < 0) continue;
    if (view.Levels.size() <= static_cast<std::size_t>(node.Level)) {
      view.Levels.resize(static_cast<std::size_t>(node.Level) + 1);
    }
    view.Levels[static_cast<std::size_t>(node.Level)].push_back(node.Name);
  }
  return view;
}

GraphView BuildCycleView(const model::Config& config, const model::StackSelection& criteria,
                         bool reverse) {
  GraphView view;
  view.Reverse = reverse;
  view.Cycle = true;
  view.Nodes = Nodes(config, criteria);
  view.Edges = Edges(config, reverse);
  // With no order there is no graph selection, so a node counts as selected when any criterion
  // matched it. No levels are computed, which leaves Levels empty.
  for (GraphNode& node : view.Nodes) node.Selected = !node.Reasons.empty();
  MarkCycles(view.Nodes, view.Edges);
  return view;
}

std::string sprintGraphText(const GraphView& view) {
  const auto by_name = ByName(view);
  // Each running stack is mapped to the running stacks it comes after, in edge order. Edges that
  // touch a stack that does not run are left out.
  std::map<std::string, std::vector<std::string>> after;
  for (const GraphEdge& edge : view.Edges) {
    if (Runs(by_name, edge)) after[edge.To].push_back(edge.From);
  }
  std::string text;
  for (std::size_t level = 0; level < view.Levels.size(); ++level) {
    std::vector<std::string> entries;
    for (const std::string& name : view.Levels[level]) {
      auto it = after.find(name);
      // For example, with a -> b the lines read "level 0: a" and "level 1: b (after a)".
      entries.push_back(it == after.end()
                            ? name
                            : fmt::format("{} (after {})", name, fmt::join(it->second, ", ")));
    }
    text += fmt::format("level {}: {}\n", level, fmt::join(entries, ", "));
  }
  // A cycle view has no levels, so the circle's edges stand in for them, written in the A -> B
  // orientation of the edges.
  if (view.Cycle) {
    std::vector<std::string> circle;
    for (const GraphEdge& edge : view.Edges) {
      if (edge.Cycle) circle.push_back(fmt::format("{} -> {}", edge.From, edge.To));
    }
    text += fmt::format("dependency cycle (A -> B: A must run before B): {}\n",
                        fmt::join(circle, ", "));
  }
  std::vector<std::string> disabled;
  std::vector<std::string> unselected;
  for (const GraphNode& node : view.Nodes) {
    // Disabled takes precedence over not selected, so each stack is listed at most once.
    if (node.Disabled) {
      disabled.push_back(node.Name);
    } else if (!node.Selected) {
      unselected.push_back(node.Name);
    }
  }
  if (!disabled.empty()) text += fmt::format("disabled: {}\n", fmt::join(disabled, ", "));
  if (!unselected.empty()) text += fmt::format("not selected: {}\n", fmt::join(unselected, ", "));
  if (!view.Levels.empty()) text += fmt::format("{}\n", kLevelsNote);
  return text;
}

std::string sprintGraphDot(const GraphView& view) {
  const auto by_name = ByName(view);
  std::string text = "// stratoweft graph: an edge A -> B means A runs before B\n";
  text += "digraph \"stratoweft\" {\n";
  // Direction is quoted like any other text.
  text += fmt::format("  rankdir={};\n", DotQuoted(view.Direction));
  text += "  node [shape=\"box\"];\n";
  for (const GraphNode& node : view.Nodes) {
    std::vector<std::string> attributes;
    // The label is built from quoted pieces: "\n" is the line break of our own making.
    std::string label = DotQuoted(node.Name);
    // The closing quote is dropped so the suffixes below can be added after the escaped name.
    // Their single backslash keeps them real DOT line breaks, and the label attribute adds the
    // quote back.
    label.pop_back();
    if (node.Disabled) {
      label += "\\n(disabled)";
    } else if (!node.Selected) {
      label += "\\n(not selected)";
    } else if (node.Level >= 0) {
      label += fmt::format("\\nlevel {}", node.Level);
    }
    attributes.push_back(fmt::format("label={}\"", label));
    attributes.push_back(fmt::format("tooltip={}", DotQuoted(node.Path)));
    // Style tells disabled (dashed) from unselected (dotted). Colour then puts red for a circle
    // ahead of the gray used for a stack that does not run.
    if (node.Disabled) {
      attributes.push_back("style=\"dashed\"");
    } else if (!node.Selected) {
      attributes.push_back("style=\"dotted\"");
      attributes.push_back("fontcolor=\"gray40\"");
    }
    if (node.InCycle) {
      attributes.push_back("color=\"red\"");
    } else if (!HasJob(node)) {
      attributes.push_back("color=\"gray40\"");
    }
    text += fmt::format("  {} [{}];\n", DotQuoted(node.Name), fmt::join(attributes, ", "));
  }
  for (const GraphEdge& edge : view.Edges) {
    std::string attributes;
    // Cycle edges are red even between stacks that do not run. Other edges are dotted unless both
    // of their ends run.
    if (edge.Cycle) {
      attributes = " [color=\"red\", penwidth=\"2\"]";
    } else if (!Runs(by_name, edge)) {
      attributes = " [style=\"dotted\", color=\"gray40\"]";
    }
    text += fmt::format("  {} -> {}{};\n", DotQuoted(edge.From), DotQuoted(edge.To), attributes);
  }
  text += "}\n";
  return text;
}

std::string sprintGraphMermaid(const GraphView& view) {
  const auto by_name = ByName(view);
  // The ids n0, n1, and so on follow node order, so no stack name ever appears as a Mermaid id.
  std::map<std::string, std::string> ids;
  for (std::size_t i = 0; i < view.Nodes.size(); ++i) {
    ids.emplace(view.Nodes[i].Name, fmt::format("n{}", i));
  }
  std::string text = "%% stratoweft graph: an arrow A --> B means A runs before B\n";
  text += fmt::format("flowchart {}\n", view.Direction);
  bool any_disabled = false;
  bool any_unselected = false;
  std::vector<std::string> in_cycle;
  for (const GraphNode& node : view.Nodes) {
    std::string label = node.Name;
    std::string style;
    if (node.Disabled) {
      label += " (disabled)";
      style = ":::disabled";
      any_disabled = true;
    } else if (!node.Selected) {
      label += " (not selected)";
      style = ":::unselected";
      any_unselected = true;
    } else if (node.Level >= 0) {
      label += fmt::format(" (level {})", node.Level);
    }
    if (node.InCycle) in_cycle.push_back(ids.at(node.Name));
    // The label is escaped after the suffix is added, so the whole quoted text goes through
    // MermaidLabel.
    text += fmt::format("  {}[\"{}\"]{}\n", ids.at(node.Name), MermaidLabel(label), style);
  }
  std::vector<std::string> cycle_links;
  // linkStyle addresses links by their position in the output. Each edge is written once in this
  // order, so index i is its position.
  for (std::size_t i = 0; i < view.Edges.size(); ++i) {
    const GraphEdge& edge = view.Edges[i];
    const bool faint = !edge.Cycle && !Runs(by_name, edge);
    text += fmt::format("  {} {} {}\n", ids.at(edge.From), faint ? "-.->" : "-->", ids.at(edge.To));
    if (edge.Cycle) cycle_links.push_back(std::to_string(i));
  }
  // Each class definition is written only when some node uses it.
  if (any_disabled) text += "  classDef disabled stroke-dasharray: 4 4\n";
  if (any_unselected) text += "  classDef unselected stroke-dasharray: 2 2,color:#666666\n";
  if (!in_cycle.empty()) {
    text += "  classDef cycle stroke:#cc0000,stroke-width:3px\n";
    text += fmt::format("  class {} cycle\n", fmt::join(in_cycle, ","));
  }
  if (!cycle_links.empty()) {
    text += fmt::format("  linkStyle {} stroke:#cc0000,stroke-width:3px\n",
                        fmt::join(cycle_links, ","));
  }
  return text;
}

std::string sprintGraphJson(const GraphView& view) {
  std::string text = "{\n  \"format_version\": 1,\n";
  // This field is the orientation, forward or reverse, not the drawing direction used by DOT and
  // Mermaid.
  text += fmt::format("  \"direction\": \"{}\",\n", view.Reverse ? "reverse" : "forward");
  // fmt prints a bool as true or false, which are valid JSON literals.
  text += fmt::format("  \"cycle\": {},\n", view.Cycle);
  text += "  \"nodes\": [";
  for (std::size_t i = 0; i < view.Nodes.size(); ++i) {
    const GraphNode& node = view.Nodes[i];
    text += fmt::format(
        "{}\n    {{\"name\": {}, \"path\": {}, \"tags\": {}, \"disabled\": {}, \"selected\": {}, "
        "\"level\": {}, \"selected_because\": {}, \"in_cycle\": {}}}",
        i == 0 ? "" : ",", JsonString(node.Name), JsonString(node.Path), JsonStrings(node.Tags),
        node.Disabled, node.Selected, node.Level < 0 ? "null" : std::to_string(node.Level),
        JsonStrings(node.Reasons), node.InCycle);
  }
  // An empty array closes on the same line as its bracket, giving [] instead of a bracket on a
  // line of its own.
  text += view.Nodes.empty() ? "],\n" : "\n  ],\n";
  text += "  \"edges\": [";
  for (std::size_t i = 0; i < view.Edges.size(); ++i) {
    const GraphEdge& edge = view.Edges[i];
    text += fmt::format("{}\n    {{\"from\": {}, \"to\": {}, \"cycle\": {}}}", i == 0 ? "" : ",",
                        JsonString(edge.From), JsonString(edge.To), edge.Cycle);
  }
  text += view.Edges.empty() ? "],\n" : "\n  ],\n";
  text += "  \"levels\": [";
  for (std::size_t i = 0; i < view.Levels.size(); ++i) {
    text += fmt::format("{}\n    {}", i == 0 ? "" : ",", JsonStrings(view.Levels[i]));
  }
  text += view.Levels.empty() ? "]\n" : "\n  ]\n";
  text += "}\n";
  return text;
}

std::vector<std::string> MermaidWarnings(const GraphView& view, std::string_view text) {
  std::vector<std::string> warnings;
  // The two limits are checked separately, so one diagram can get both warnings. The size is taken
  // from the rendered text, so the label escapes count towards it.
  if (view.Edges.size() > kMermaidMaxEdges) {
    warnings.push_back(fmt::format(
        "the diagram has {} edges, more than the {} Mermaid draws by default: use --format dot "
        "or select fewer stacks",
        view.Edges.size(), kMermaidMaxEdges));
  }
  if (text.size() > kMermaidMaxTextSize) {
    warnings.push_back(fmt::format(
        "the diagram has {} characters, more than the {} Mermaid draws by default: use --format "
        "dot or select fewer stacks",
        text.size(), kMermaidMaxTextSize));
  }
  return warnings;
}

}  // namespace stratoweft::app
