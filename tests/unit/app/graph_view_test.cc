/*
 * Checks the graph view of a config in its four renderings: text, Graphviz DOT, Mermaid and JSON.
 * Each case passes a Choice through Criteria, SelectStacks and BuildGraphView, the chain the
 * commands use, and compares the exact output. Cycle cases use BuildCycleView instead, because
 * such a config cannot be ordered. The fixtures cover a diamond with a chain, names holding
 * characters each format must escape, and a dependency circle. Where graphviz's dot is installed,
 * its JSON output is read back to check that the DOT text yields every node and edge under the
 * right names.
 */
#include "app/graph_view.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/selection.h"
#include "support/json.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace stratoweft::app {
namespace {

// An empty path means the path equals the name; it is computed before name is moved from.
model::Stack stack(std::string name, model::StringSet tags = {}, bool disabled = false,
                   std::string path = "") {
  model::Stack s;
  s.Path = path.empty() ? name : path;
  s.Name = std::move(name);
  s.Tags = std::move(tags);
  s.Disabled = disabled;
  return s;
}

model::Dependency needs(std::string who, model::StringSet what) {
  model::Dependency d;
  d.Stack = std::move(who);
  d.Needs = std::move(what);
  return d;
}

// A diamond (net before db and cache, both before app), a chain on from it (app before web), a
// stack on its own (tools) and a disabled one that needs net (legacy).
model::Config fixture() {
  model::Config c;
  // app is the only stack whose path differs from its name, which lets the DOT tooltips and the
  // JSON "path" show that Path is used rather than Name.
  c.Stacks = {stack("net"),
              stack("db", {"data"}),
              stack("cache", {"data"}),
              stack("app", {"web"}, false, "services/app"),
              stack("web", {"web", "edge"}),
              stack("tools", {"ops"}),
              stack("legacy", {"old"}, true)};
  c.Dependencies = {needs("db", {"net"}), needs("cache", {"net"}), needs("app", {"db", "cache"}),
                    needs("web", {"app"}), needs("legacy", {"net"})};
  return c;
}

// The defaults select every stack, pull in dependencies and keep the forward orientation; the
// cases override single fields with designated initializers.
struct Choice {
  Strings names{};
  Strings any_tags{};
  Strings all_tags{};
  bool dependencies = true;
  bool reverse = false;
};

// The view through the same selection the commands use.
GraphView view(const model::Config& config, const Choice& choice) {
  const model::StackSelection criteria = Criteria(choice.names, choice.any_tags, choice.all_tags);
  // reverse is passed for both of SelectStacks' trailing flags.
  const Selected selected =
      SelectStacks(config, criteria, choice.dependencies, choice.reverse, choice.reverse);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_FALSE(selected.Err) << selected.Err.Message();
  return BuildGraphView(config, selected, criteria, choice.dependencies, choice.reverse);
}

// Appended to every levelled text rendering; the cycle text further down has no such note.
constexpr const char* kNote =
    "Levels show what can run at the same time; stratoweft starts each stack as soon as the "
    "stacks it needs are done, not level by level.\n";

// Within a level, stacks follow the file's order, but each "after" list is alphabetical: app shows
// "after cache, db" though db comes first in the file. Disabled and unselected stacks are listed
// after the levels. In the destroy case the order turns round, so web, the furthest dependant, is
// at level 0.
TEST(GraphTextTest, OneLinePerLevelWithWhatEachStackWaitsFor) {
  const struct {
    const char* name;
    Choice choice;
    std::string want;
  } cases[] = {
      {"whole file",
       {},
       std::string("level 0: net, tools\n"
                   "level 1: db (after net), cache (after net)\n"
                   "level 2: app (after cache, db)\n"
                   "level 3: web (after app)\n"
                   "disabled: legacy\n") +
           kNote},
      {"a name with what it needs",
       {.names = {"app"}},
       std::string("level 0: net\n"
                   "level 1: db (after net), cache (after net)\n"
                   "level 2: app (after cache, db)\n"
                   "disabled: legacy\n"
                   "not selected: web, tools\n") +
           kNote},
      {"a tag alone: nothing waits on a stack that does not run",
       {.any_tags = {"data"}, .dependencies = false},
       std::string("level 0: db, cache\n"
                   "disabled: legacy\n"
                   "not selected: net, app, web, tools\n") +
           kNote},
      {"destroy orientation adds the dependants and turns the order round",
       {.names = {"db"}, .reverse = true},
       std::string("level 0: web\n"
                   "level 1: app (after web)\n"
                   "level 2: db (after app)\n"
                   "disabled: legacy\n"
                   "not selected: net, cache, tools\n") +
           kNote},
      {"all tags",
       {.all_tags = {"web", "edge"}},
       std::string("level 0: net\n"
                   "level 1: db (after net), cache (after net)\n"
                   "level 2: app (after cache, db)\n"
                   "level 3: web (after app)\n"
                   "disabled: legacy\n"
                   "not selected: tools\n") +
           kNote},
  };
  const model::Config config = fixture();
  for (const auto& c : cases) {
    EXPECT_EQ(sprintGraphText(view(config, c.choice)), c.want) << c.name;
  }
}

// Nodes follow the file's order and edges are sorted by source, then target. A disabled node is
// dashed, and any edge touching a stack that does not run is dotted gray. In the TB case only
// cache and its dependency net run, so net -> cache is the only solid edge.
TEST(GraphDotTest, QuotedIdsLevelsAndFaintStacksThatDoNotRun) {
  const struct {
    const char* name;
    Choice choice;
    std::string direction;
    std::string want;
  } cases[] = {
      {"whole file",
       {},
       "LR",
       "// stratoweft graph: an edge A -> B means A runs before B\n"
       "digraph \"stratoweft\" {\n"
       "  rankdir=\"LR\";\n"
       "  node [shape=\"box\"];\n"
       "  \"net\" [label=\"net\\nlevel 0\", tooltip=\"net\"];\n"
       "  \"db\" [label=\"db\\nlevel 1\", tooltip=\"db\"];\n"
       "  \"cache\" [label=\"cache\\nlevel 1\", tooltip=\"cache\"];\n"
       "  \"app\" [label=\"app\\nlevel 2\", tooltip=\"services/app\"];\n"
       "  \"web\" [label=\"web\\nlevel 3\", tooltip=\"web\"];\n"
       "  \"tools\" [label=\"tools\\nlevel 0\", tooltip=\"tools\"];\n"
       "  \"legacy\" [label=\"legacy\\n(disabled)\", tooltip=\"legacy\", style=\"dashed\", "
       "color=\"gray40\"];\n"
       "  \"app\" -> \"web\";\n"
       "  \"cache\" -> \"app\";\n"
       "  \"db\" -> \"app\";\n"
       "  \"net\" -> \"cache\";\n"
       "  \"net\" -> \"db\";\n"
       "  \"net\" -> \"legacy\" [style=\"dotted\", color=\"gray40\"];\n"
       "}\n"},
      {"a selection, top to bottom",
       {.names = {"cache"}},
       "TB",
       "// stratoweft graph: an edge A -> B means A runs before B\n"
       "digraph \"stratoweft\" {\n"
       "  rankdir=\"TB\";\n"
       "  node [shape=\"box\"];\n"
       "  \"net\" [label=\"net\\nlevel 0\", tooltip=\"net\"];\n"
       "  \"db\" [label=\"db\\n(not selected)\", tooltip=\"db\", style=\"dotted\", "
       "fontcolor=\"gray40\", color=\"gray40\"];\n"
       "  \"cache\" [label=\"cache\\nlevel 1\", tooltip=\"cache\"];\n"
       "  \"app\" [label=\"app\\n(not selected)\", tooltip=\"services/app\", style=\"dotted\", "
       "fontcolor=\"gray40\", color=\"gray40\"];\n"
       "  \"web\" [label=\"web\\n(not selected)\", tooltip=\"web\", style=\"dotted\", "
       "fontcolor=\"gray40\", color=\"gray40\"];\n"
       "  \"tools\" [label=\"tools\\n(not selected)\", tooltip=\"tools\", style=\"dotted\", "
       "fontcolor=\"gray40\", color=\"gray40\"];\n"
       "  \"legacy\" [label=\"legacy\\n(disabled)\", tooltip=\"legacy\", style=\"dashed\", "
       "color=\"gray40\"];\n"
       "  \"app\" -> \"web\" [style=\"dotted\", color=\"gray40\"];\n"
       "  \"cache\" -> \"app\" [style=\"dotted\", color=\"gray40\"];\n"
       "  \"db\" -> \"app\" [style=\"dotted\", color=\"gray40\"];\n"
       "  \"net\" -> \"cache\";\n"
       "  \"net\" -> \"db\" [style=\"dotted\", color=\"gray40\"];\n"
       "  \"net\" -> \"legacy\" [style=\"dotted\", color=\"gray40\"];\n"
       "}\n"},
  };
  const model::Config config = fixture();
  for (const auto& c : cases) {
    GraphView v = view(config, c.choice);
    // Direction is set on the built view, and the expected output shows it copied into rankdir
    // unchanged.
    v.Direction = c.direction;
    EXPECT_EQ(sprintGraphDot(v), c.want) << c.name;
  }
}

// Node ids are n0, n1 and so on by file position, so stack names only ever appear inside quoted
// labels. Edges keep the same order as in DOT, and -.-> marks a link to a stack that does not run.
// Each classDef line appears only when its class is used, so "unselected" shows up only in the
// second case.
TEST(GraphMermaidTest, SyntheticIdsClassesAndDottedLinksToStacksThatDoNotRun) {
  const struct {
    const char* name;
    Choice choice;
    std::string want;
  } cases[] = {
      {"whole file",
       {},
       "%% stratoweft graph: an arrow A --> B means A runs before B\n"
       "flowchart LR\n"
       "  n0[\"net (level 0)\"]\n"
       "  n1[\"db (level 1)\"]\n"
       "  n2[\"cache (level 1)\"]\n"
       "  n3[\"app (level 2)\"]\n"
       "  n4[\"web (level 3)\"]\n"
       "  n5[\"tools (level 0)\"]\n"
       "  n6[\"legacy (disabled)\"]:::disabled\n"
       "  n3 --> n4\n"
       "  n2 --> n3\n"
       "  n1 --> n3\n"
       "  n0 --> n2\n"
       "  n0 --> n1\n"
       "  n0 -.-> n6\n"
       "  classDef disabled stroke-dasharray: 4 4\n"},
      {"a name with what it needs",
       {.names = {"app"}},
       "%% stratoweft graph: an arrow A --> B means A runs before B\n"
       "flowchart LR\n"
       "  n0[\"net (level 0)\"]\n"
       "  n1[\"db (level 1)\"]\n"
       "  n2[\"cache (level 1)\"]\n"
       "  n3[\"app (level 2)\"]\n"
       "  n4[\"web (not selected)\"]:::unselected\n"
       "  n5[\"tools (not selected)\"]:::unselected\n"
       "  n6[\"legacy (disabled)\"]:::disabled\n"
       "  n3 -.-> n4\n"
       "  n2 --> n3\n"
       "  n1 --> n3\n"
       "  n0 --> n2\n"
       "  n0 --> n1\n"
       "  n0 -.-> n6\n"
       "  classDef disabled stroke-dasharray: 4 4\n"
       "  classDef unselected stroke-dasharray: 2 2,color:#666666\n"},
  };
  const model::Config config = fixture();
  for (const auto& c : cases) {
    EXPECT_EQ(sprintGraphMermaid(view(config, c.choice)), c.want) << c.name;
  }
}

// In the destroy orientation edges point from dependant to dependency, e.g. app -> cache, and are
// sorted by "from". Only selected stacks get levels: web at 0, app at 1. Every other stack has
// level null and an empty selected_because.
TEST(GraphJsonTest, NodesEdgesAndLevelsOfTheDestroyOrientation) {
  const std::string want =
      "{\n"
      "  \"format_version\": 1,\n"
      "  \"direction\": \"reverse\",\n"
      "  \"cycle\": false,\n"
      "  \"nodes\": [\n"
      "    {\"name\": \"net\", \"path\": \"net\", \"tags\": [], \"disabled\": false, \"selected\": "
      "false, \"level\": null, \"selected_because\": [], \"in_cycle\": false},\n"
      "    {\"name\": \"db\", \"path\": \"db\", \"tags\": [\"data\"], \"disabled\": false, "
      "\"selected\": false, \"level\": null, \"selected_because\": [], \"in_cycle\": false},\n"
      "    {\"name\": \"cache\", \"path\": \"cache\", \"tags\": [\"data\"], \"disabled\": false, "
      "\"selected\": false, \"level\": null, \"selected_because\": [], \"in_cycle\": false},\n"
      "    {\"name\": \"app\", \"path\": \"services/app\", \"tags\": [\"web\"], \"disabled\": "
      "false, \"selected\": true, \"level\": 1, \"selected_because\": [\"selected-by-name\"], "
      "\"in_cycle\": false},\n"
      "    {\"name\": \"web\", \"path\": \"web\", \"tags\": [\"web\", \"edge\"], \"disabled\": "
      "false, \"selected\": true, \"level\": 0, \"selected_because\": [\"dependant\"], "
      "\"in_cycle\": false},\n"
      "    {\"name\": \"tools\", \"path\": \"tools\", \"tags\": [\"ops\"], \"disabled\": false, "
      "\"selected\": false, \"level\": null, \"selected_because\": [], \"in_cycle\": false},\n"
      "    {\"name\": \"legacy\", \"path\": \"legacy\", \"tags\": [\"old\"], \"disabled\": true, "
      "\"selected\": false, \"level\": null, \"selected_because\": [], \"in_cycle\": false}\n"
      "  ],\n"
      "  \"edges\": [\n"
      "    {\"from\": \"app\", \"to\": \"cache\", \"cycle\": false},\n"
      "    {\"from\": \"app\", \"to\": \"db\", \"cycle\": false},\n"
      "    {\"from\": \"cache\", \"to\": \"net\", \"cycle\": false},\n"
      "    {\"from\": \"db\", \"to\": \"net\", \"cycle\": false},\n"
      "    {\"from\": \"legacy\", \"to\": \"net\", \"cycle\": false},\n"
      "    {\"from\": \"web\", \"to\": \"app\", \"cycle\": false}\n"
      "  ],\n"
      "  \"levels\": [\n"
      "    [\"web\"],\n"
      "    [\"app\"]\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(sprintGraphJson(view(fixture(), {.names = {"app"}, .reverse = true})), want);
}

// A stack picked several ways lists every reason, name before any-tags.
TEST(GraphJsonTest, ReasonsForEachWayOfBeingSelected) {
  const struct {
    const char* name;
    Choice choice;
    std::string stack;
    Strings want;
  } cases[] = {
      {"no criteria", {}, "app", {"all-stacks"}},
      {"by name", {.names = {"app"}}, "app", {"selected-by-name"}},
      {"by name and tag", {.names = {"app"}, .any_tags = {"web"}}, "app",
       {"selected-by-name", "selected-by-any-tags"}},
      {"by all tags", {.all_tags = {"edge"}}, "web", {"selected-by-all-tags"}},
      {"added as a dependency", {.names = {"app"}}, "net", {"dependency"}},
      {"added as a dependant", {.names = {"app"}, .reverse = true}, "web", {"dependant"}},
      {"not selected", {.names = {"app"}}, "tools", {}},
  };
  const model::Config config = fixture();
  for (const auto& c : cases) {
    const GraphView v = view(config, c.choice);
    std::string error;
    const auto json = testing::ParseJson(sprintGraphJson(v), &error);
    ASSERT_TRUE(json) << error;
    Strings got;
    bool found = false;
    for (const testing::Json& node : json->Find("nodes")->AsArray()) {
      if (node.Find("name")->AsString() != c.stack) continue;
      found = true;
      for (const testing::Json& reason : node.Find("selected_because")->AsArray()) {
        got.push_back(reason.AsString());
      }
    }
    EXPECT_TRUE(found) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Names that are keywords, or that hold the characters each format must escape.
model::Config awkward() {
  model::Config c;
  c.Stacks = {stack("node"), stack("end"), stack("a\"b\\c"), stack("o-ring"), stack("x#quot;y"),
              stack("<b>&`"), stack("GRAPH", {}, true)};
  c.Dependencies = {needs("end", {"node"}), needs("a\"b\\c", {"end"}), needs("o-ring", {"end"}),
                    needs("x#quot;y", {"a\"b\\c"}), needs("<b>&`", {"x#quot;y"})};
  return c;
}

TEST(GraphQuotingTest, EveryFormatKeepsAwkwardNamesApart) {
  const GraphView v = view(awkward(), {});
  const std::string dot = sprintGraphDot(v);
  for (const char* line : {
           "  \"node\" [label=\"node\\nlevel 0\", tooltip=\"node\"];\n",
           "  \"a\\\"b\\\\c\" [label=\"a\\\"b\\\\c\\nlevel 2\", tooltip=\"a\\\"b\\\\c\"];\n",
           "  \"GRAPH\" [label=\"GRAPH\\n(disabled)\"",
           "  \"end\" -> \"a\\\"b\\\\c\";\n",
       }) {
    EXPECT_NE(dot.find(line), std::string::npos) << line << "\nin:\n" << dot;
  }

  const std::string mermaid = sprintGraphMermaid(v);
  // The Mermaid labels escape characters as #code;, and # itself becomes #35;. A literal "#quot;"
  // in a name therefore stays distinct from an escaped quote: x#quot;y is written x#35;quot;y. The
  // quote in a"b\c is written #quot;, while the backslash is kept as it is.
  for (const char* line : {
           "  n1[\"end (level 1)\"]\n",
           "  n2[\"a#quot;b\\c (level 2)\"]\n",
           "  n3[\"o-ring (level 2)\"]\n",
           "  n4[\"x#35;quot;y (level 3)\"]\n",
           "  n5[\"#60;b#62;#38;#96; (level 4)\"]\n",
           "  n1 --> n3\n",
       }) {
    EXPECT_NE(mermaid.find(line), std::string::npos) << line << "\nin:\n" << mermaid;
  }
  // No output may contain "%%{", which opens a Mermaid directive.
  EXPECT_EQ(mermaid.find("%%{"), std::string::npos);

  std::string error;
  const auto json = testing::ParseJson(sprintGraphJson(v), &error);
  ASSERT_TRUE(json) << error;
  Strings names{};
  for (const testing::Json& node : json->Find("nodes")->AsArray()) {
    names.push_back(node.Find("name")->AsString());
  }
  // JSON carries the names unescaped and in the file's order.
  EXPECT_EQ(names, (Strings{"node", "end", "a\"b\\c", "o-ring", "x#quot;y", "<b>&`", "GRAPH"}));
}

// b and c need each other; a comes before the circle and d after it.
model::Config circle() {
  model::Config c;
  c.Stacks = {stack("a"), stack("b"), stack("c"), stack("d")};
  c.Dependencies = {needs("b", {"a", "c"}), needs("c", {"b"}), needs("d", {"c"})};
  return c;
}

TEST(GraphCycleTest, TheCircleIsMarkedInEveryFormat) {
  // The assertion guards the premise: if the fixture became orderable, BuildCycleView would no
  // longer be the path under test.
  ASSERT_TRUE(circle().Graph().err) << "the fixture must not be orderable";
  const GraphView v = BuildCycleView(circle(), Criteria({}, {}, {}), false);
  // The text rendering lists only the edges inside the circle, sorted.
  EXPECT_EQ(sprintGraphText(v), "dependency cycle (A -> B: A must run before B): b -> c, c -> b\n");
  EXPECT_EQ(sprintGraphDot(v),
            "// stratoweft graph: an edge A -> B means A runs before B\n"
            "digraph \"stratoweft\" {\n"
            "  rankdir=\"LR\";\n"
            "  node [shape=\"box\"];\n"
            "  \"a\" [label=\"a\", tooltip=\"a\"];\n"
            "  \"b\" [label=\"b\", tooltip=\"b\", color=\"red\"];\n"
            "  \"c\" [label=\"c\", tooltip=\"c\", color=\"red\"];\n"
            "  \"d\" [label=\"d\", tooltip=\"d\"];\n"
            "  \"a\" -> \"b\";\n"
            "  \"b\" -> \"c\" [color=\"red\", penwidth=\"2\"];\n"
            "  \"c\" -> \"b\" [color=\"red\", penwidth=\"2\"];\n"
            "  \"c\" -> \"d\";\n"
            "}\n");
  // linkStyle counts edges by their output position from 0: n1 --> n2 is the second edge (1) and
  // n2 --> n1 the third (2).
  EXPECT_EQ(sprintGraphMermaid(v),
            "%% stratoweft graph: an arrow A --> B means A runs before B\n"
            "flowchart LR\n"
            "  n0[\"a\"]\n"
            "  n1[\"b\"]\n"
            "  n2[\"c\"]\n"
            "  n3[\"d\"]\n"
            "  n0 --> n1\n"
            "  n1 --> n2\n"
            "  n2 --> n1\n"
            "  n2 --> n3\n"
            "  classDef cycle stroke:#cc0000,stroke-width:3px\n"
            "  class n1,n2 cycle\n"
            "  linkStyle 1,2 stroke:#cc0000,stroke-width:3px\n");
  std::string error;
  const auto json = testing::ParseJson(sprintGraphJson(v), &error);
  ASSERT_TRUE(json) << error;
  Strings cycle_edges;
  for (const testing::Json& edge : json->Find("edges")->AsArray()) {
    // The "cycle" value is read as a bool variant alternative; std::get throws if the JSON holds
    // another type.
    if (std::get<bool>(edge.Find("cycle")->value)) {
      cycle_edges.push_back(edge.Find("from")->AsString() + ">" + edge.Find("to")->AsString());
    }
  }
  EXPECT_EQ(cycle_edges, (Strings{"b>c", "c>b"}));
}

// Edges that only lead into or out of a circle stay unmarked. In the last case, b -> c joins the
// two circles and is not marked, while a<->b and c<->d are.
TEST(GraphCycleTest, OnlyEdgesWithinACircleAreMarked) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Strings>> needs;
    Strings want;  // from>to of the marked edges
  } cases[] = {
      {"two stacks", {{"a", {"b"}}, {"b", {"a"}}}, {"a>b", "b>a"}},
      {"three round, one hanging off",
       {{"b", {"a"}}, {"c", {"b"}}, {"a", {"c"}}, {"d", {"a"}}},
       {"a>b", "b>c", "c>a"}},
      {"two circles joined by one edge",
       {{"a", {"b"}}, {"b", {"a"}}, {"c", {"b", "d"}}, {"d", {"c"}}},
       {"a>b", "b>a", "c>d", "d>c"}},
  };
  for (const auto& c : cases) {
    model::Config config;
    config.Stacks = {stack("a"), stack("b"), stack("c"), stack("d")};
    for (const auto& [who, what] : c.needs) {
      // The needs are listed as a vector in the table and converted to a StringSet here.
      config.Dependencies.push_back(needs(who, model::StringSet(what.begin(), what.end())));
    }
    const GraphView v = BuildCycleView(config, Criteria({}, {}, {}), false);
    Strings got;
    for (const GraphEdge& e : v.Edges) {
      if (e.Cycle) got.push_back(e.From + ">" + e.To);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// hub plus 501 stacks that each need it gives exactly 501 edges, one past the 500 limit. The
// character limit is inclusive: 50000 passes and 50001 warns. The rendered text is an argument of
// its own, so plain strings of x can stand for it.
TEST(MermaidWarningsTest, PastTheDefaultLimitsOfMermaid) {
  model::Config config;
  config.Stacks = {stack("hub")};
  for (int i = 0; i < 501; ++i) {
    config.Stacks.push_back(stack("s" + std::to_string(i)));
    config.Dependencies.push_back(needs("s" + std::to_string(i), {"hub"}));
  }
  const GraphView big = view(config, {});
  EXPECT_EQ(MermaidWarnings(big, sprintGraphMermaid(big)),
            (Strings{"the diagram has 501 edges, more than the 500 Mermaid draws by default: use "
                     "--format dot or select fewer stacks"}));
  EXPECT_TRUE(MermaidWarnings(view(fixture(), {}), std::string(50'000, 'x')).empty());
  EXPECT_EQ(MermaidWarnings(view(fixture(), {}), std::string(50'001, 'x')),
            (Strings{"the diagram has 50001 characters, more than the 50000 Mermaid draws by "
                     "default: use --format dot or select fewer stacks"}));
}

// Graphviz itself reads what we write: every stack comes back as one node under its own name
// (DOT keeps a backslash of an id as it is written, so ours come back doubled) and every edge
// between the right two.
TEST(GraphDotTest, GraphvizReadsEveryStackAndEdgeBack) {
  if (!testing::HasProgram("dot")) GTEST_SKIP() << "graphviz's dot is not installed";
  testing::TempDir dir;
  const struct {
    const char* name;
    GraphView view;
  } cases[] = {
      {"fixture", view(fixture(), {})},
      {"selection", view(fixture(), {.names = {"cache"}})},
      {"awkward names", view(awkward(), {})},
      {"circle", BuildCycleView(circle(), Criteria({}, {}, {}), false)},
  };
  for (const auto& c : cases) {
    const auto file = dir.Write("graph.dot", sprintGraphDot(c.view));
    // dot parses the file and writes the graph as JSON; a nonzero status means graphviz could not
    // read what was written.
    const testing::Shell shell = testing::RunShell("dot -Tjson0 '" + file.string() + "' 2>&1");
    ASSERT_EQ(shell.status, 0) << c.name << ": " << shell.out;
    std::string error;
    const auto json = testing::ParseJson(shell.out, &error);
    ASSERT_TRUE(json) << c.name << ": " << error << "\n" << shell.out;
    // Doubles every backslash, e.g. the name a"b\c becomes a"b\\c, which is how dot reports that
    // id.
    auto id = [](std::string name) {
      std::string out;
      for (char ch : name) {
        out.push_back(ch);
        if (ch == '\\') out.push_back('\\');
      }
      return out;
    };
    Strings want_nodes;
    for (const GraphNode& node : c.view.Nodes) want_nodes.push_back(id(node.Name));
    Strings got_nodes;
    for (const testing::Json& object : json->Find("objects")->AsArray()) {
      got_nodes.push_back(object.Find("name")->AsString());
    }
    EXPECT_EQ(got_nodes, want_nodes) << c.name;
    // Multisets, because dot's edge order is not compared, while a repeated edge must still be
    // counted.
    std::multiset<std::string> want_edges;
    for (const GraphEdge& e : c.view.Edges) want_edges.insert(id(e.From) + " -> " + id(e.To));
    std::multiset<std::string> got_edges;
    // Find may give null when dot writes no edges array; got_edges then stays empty.
    if (const testing::Json* edges = json->Find("edges")) {
      for (const testing::Json& e : edges->AsArray()) {
        // JSON numbers are parsed as double; tail and head index into "objects", so they are
        // mapped through got_nodes.
        const auto tail = static_cast<std::size_t>(std::get<double>(e.Find("tail")->value));
        const auto head = static_cast<std::size_t>(std::get<double>(e.Find("head")->value));
        got_edges.insert(got_nodes.at(tail) + " -> " + got_nodes.at(head));
      }
    }
    EXPECT_EQ(got_edges, want_edges) << c.name;
  }
}

}  // namespace
}  // namespace stratoweft::app
