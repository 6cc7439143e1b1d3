// graph and schema from the outside: what each prints, on which stream, with which status, and
// that graph only reads: no program starts and no file appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"

namespace stratoweft::e2e::graph_test {
namespace {

namespace fs = std::filesystem;

// A diamond (net before db and cache, both before app), app before web, and a disabled stack.
constexpr const char* kConfig = R"(targets:
  dev: {env: dev}
stacks:
  - net
  - {name: db, tags: data}
  - {name: cache, tags: data}
  - app
  - web
  - {name: old, disabled: true}
dependencies:
  - {stack: db, needs: net}
  - {stack: cache, needs: net}
  - {stack: app, needs: [db, cache]}
  - {stack: web, needs: app}
)";

// Pairs each of kConfig's six stack names, the disabled old included, with an empty text for
// StandinRepo; the cases that append a dependency reuse it, since they only add edges between
// stacks already listed.
const std::map<std::string, std::string> kStacks = {
    {"net", ""}, {"db", ""}, {"cache", ""}, {"app", ""}, {"web", ""}, {"old", ""}};

// Collects every path under root, directories included, relative to root and kept sorted by the
// set; comparing the set taken before a run with the one taken after shows whether the run created
// or removed anything.
std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Closes the text format's output after the level, disabled and not-selected lines, so it is
// appended to both text expectations below.
constexpr const char* kNote =
    "Levels show what can run at the same time; stratoweft starts each stack as soon as the "
    "stacks it needs are done, not level by level.\n";

// In the expected default text a stack's level is one above the highest level among the stacks it
// needs: net 0, db and cache 1, app 2, web 3, with needs listed alphabetically. Selecting cache
// brings in net, which it needs, and lists the rest as not selected; --reverse -s app puts web,
// which needs app, at level 0; -d=false keeps net out of the tag selection.
TEST(GraphTest, PrintsTheSelectionOfTheActionCommandsAndTouchesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // a prefix of standard output
  } cases[] = {
      {"default text",
       {"graph"},
       std::string("level 0: net\n"
                   "level 1: db (after net), cache (after net)\n"
                   "level 2: app (after cache, db)\n"
                   "level 3: web (after app)\n"
                   "disabled: old\n") +
           kNote},
      {"a target and a selection",
       {"graph", "dev", "-s", "cache"},
       std::string("level 0: net\n"
                   "level 1: cache (after net)\n"
                   "disabled: old\n"
                   "not selected: db, app, web\n") +
           kNote},
      {"tags without dependencies",
       {"graph", "--any-tags", "data", "-d=false"},
       "level 0: db, cache\n"},
      {"destroy orientation", {"graph", "--reverse", "-s", "app"}, "level 0: web\nlevel 1: app"},
      {"dot", {"graph", "-f", "dot", "--direction", "TB"},
       "// stratoweft graph: an edge A -> B means A runs before B\n"
       "digraph \"stratoweft\" {\n  rankdir=\"TB\";\n"},
      {"mermaid", {"graph", "--format=mermaid"},
       "%% stratoweft graph: an arrow A --> B means A runs before B\nflowchart LR\n"
       "  n0[\"net (level 0)\"]\n"},
      {"json", {"graph", "--format", "json"}, "{\n  \"format_version\": 1,\n"},
  };
  // A fresh repository per case keeps one run's files and recorded starts out of the next case's
  // checks.
  for (const auto& c : cases) {
    StandinRepo repo(kConfig, kStacks);
    const std::set<std::string> before = Files(repo.path());
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << Describe(result);
    // Comparing only the first c.out.size() characters lets the dot, mermaid and json cases ignore
    // the rest of their output; a shorter output simply fails the comparison.
    EXPECT_EQ(result.out.substr(0, std::string(c.out).size()), c.out)
        << c.name << "\n" << Describe(result);
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_TRUE(repo.Starts().empty()) << c.name << ": graph started a program";
    EXPECT_EQ(Files(repo.path()), before) << c.name << ": graph wrote a file";
  }
}

// Exit codes follow the kind of fault: 1 for a refused flag value, 2 when there is no
// configuration, 3 for an unknown stack or target or an empty selection, and 4 for faults in the
// dependencies.
TEST(GraphTest, FailsLikeTheCommandsWithTheirCodesAndReports) {
  const struct {
    const char* name;
    std::string config;  // empty: no configuration file
    std::vector<std::string> args;
    int code;
    std::string err;  // part of standard error
  } cases[] = {
      {"bad format", kConfig, {"graph", "-f", "png"}, 1,
       "Error: invalid argument \"png\" for \"-f, --format\" flag: must be one of text, dot, "
       "mermaid, json\n"},
      {"no configuration", "", {"graph"}, 2, "cannot load stratoweft.yaml"},
      {"unknown stack", kConfig, {"graph", "-s", "nope"}, 3, "nope stack does not exist"},
      {"unknown target", kConfig, {"graph", "prod"}, 3, "prod target does not exist"},
      {"nothing enabled selected", kConfig, {"graph", "--any-tags", "none"}, 3,
       "no enabled stack matches the selection: --any-tags none"},
      {"dependency on a disabled stack",
       std::string(kConfig) + "  - {stack: net, needs: old}\n", {"graph"}, 4,
       "net depends on disabled stack old"},
      {"a circle without the dependency checks",
       std::string(kConfig) + "  - {stack: net, needs: web}\n", {"graph", "-d=false"}, 4,
       "could not build dependency graph"},
  };
  for (const auto& c : cases) {
    StandinRepo repo(c.config.empty() ? "" : c.config, kStacks);
    // Any stratoweft.yml the repository was created with is removed, so the run finds no
    // configuration at all.
    if (c.config.empty()) fs::remove(repo.path() / "stratoweft.yml");
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, c.code) << c.name << "\n" << Describe(result);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << "\n" << Describe(result);
    // Only a circle is drawn before the command fails.
    if (c.code > 1 && c.err != "could not build dependency graph") {
      // The bad-flag case exits 1 and is skipped together with the circle, so empty standard
      // output is only required for codes 2 to 4.
      EXPECT_EQ(result.out, "") << c.name;
    }
  }
}

// b needs a and c while c needs b, so b and c form the only cycle and a stays outside it. Each
// format still prints the graph with the cycle's edges marked, found by substring in standard
// output, while standard error must equal the preflight report exactly, margin characters
// included.
TEST(GraphTest, ACircleIsDrawnAndThenFailsThePreflightChecks) {
  const std::string config = R"(stacks: [a, b, c]
dependencies:
  - {stack: b, needs: [a, c]}
  - {stack: c, needs: b}
)";
  const struct {
    const char* format;
    std::string marked;
  } cases[] = {
      {"text", "dependency cycle (A -> B: A must run before B): b -> c, c -> b\n"},
      {"dot", "  \"b\" -> \"c\" [color=\"red\", penwidth=\"2\"];\n"},
      {"mermaid", "  class n1,n2 cycle\n"},
      {"json", "{\"from\": \"c\", \"to\": \"b\", \"cycle\": true}"},
  };
  for (const auto& c : cases) {
    StandinRepo repo(config, {{"a", ""}, {"b", ""}, {"c", ""}});
    const RunResult result = RunStratoweft(repo.Options({"graph", "-f", c.format}));
    EXPECT_EQ(result.exit_code, 4) << c.format << "\n" << Describe(result);
    EXPECT_NE(result.out.find(c.marked), std::string::npos) << c.format << "\n" << result.out;
    EXPECT_EQ(result.err,
              "│\n│ Error: preflight checks have failed\n│\n"
              "│  stacks have at least one dependency cycle involving: b, c\n│\n")
        << c.format;
  }
}

// 501 stacks that each need hub make 501 edges, one more than the 500 the warning names, so
// Mermaid warns while still exiting 0. The same repository then runs with dot, which must print
// nothing on standard error for the same graph.
TEST(GraphTest, MermaidPastItsLimitsWarnsOnStandardError) {
  std::string config = "stacks:\n  - hub\n";
  std::string dependencies = "dependencies:\n";
  std::map<std::string, std::string> stacks = {{"hub", ""}};
  for (int i = 0; i < 501; ++i) {
    const std::string name = "s" + std::to_string(i);
    config += "  - " + name + "\n";
    dependencies += "  - {stack: " + name + ", needs: hub}\n";
    stacks[name] = "";
  }
  StandinRepo repo(config + dependencies, stacks);
  const RunResult mermaid = RunStratoweft(repo.Options({"graph", "-f", "mermaid"}));
  EXPECT_EQ(mermaid.exit_code, 0) << Describe(mermaid);
  EXPECT_NE(mermaid.err.find("Warning: the diagram may be too large for Mermaid"),
            std::string::npos)
      << mermaid.err;
  EXPECT_NE(mermaid.err.find("the diagram has 501 edges, more than the 500 Mermaid draws by "
                             "default: use --format dot or select fewer stacks"),
            std::string::npos)
      << mermaid.err;
  const RunResult dot = RunStratoweft(repo.Options({"graph", "-f", "dot"}));
  EXPECT_EQ(dot.exit_code, 0);
  EXPECT_EQ(dot.err, "");
}

// No working directory is set, so no repository is involved; rfind from position 0 can only match
// at the start, so the check is that the output begins with the schema header.
TEST(SchemaTest, ConfigPrintsTheSchemaOnStandardOutput) {
  const RunResult result = RunStratoweft({"schema", "config"});
  EXPECT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\"",
                             0),
            0u)
      << result.out.substr(0, 200);
}

}  // namespace
}  // namespace stratoweft::e2e::graph_test
