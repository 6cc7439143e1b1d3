/*
 * Checks SelectChanged, which turns a map of changed stacks and their reasons into the stacks to
 * run, the reason each one was picked, and a graph oriented for the command. One six-stack
 * configuration is parsed once. For each case, the stacks whose names are listed are filtered out
 * of that configuration as the pre-matched set. That set, the changes and the three flags go to
 * SelectChanged, and the test compares the ordered names, the reason map and one graph edge. Read
 * together, the cases show the steps in order: the matched names narrow the changes first,
 * dependants are added next, prerequisites of that whole set after that, and orientation comes
 * last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/selection.h"
#include "dag/dag.h"
#include "model/read_config.h"

namespace stratoweft::app {
namespace {

// net before db and cache, both before app, app before web; ops stands alone.
constexpr const char* kChangedSelectionConfig = R"(stacks: [net, db, cache, app, web, ops]
dependencies:
  - {stack: db, needs: net}
  - {stack: cache, needs: net}
  - {stack: app, needs: [db, cache]}
  - {stack: web, needs: app}
)";

// Keeps the order SelectChanged returned, so each comparison checks the run order as well as the
// membership.
std::vector<std::string> Names(const model::Stacks& stacks) {
  std::vector<std::string> names;
  for (const model::Stack& stack : stacks) names.push_back(stack.Name);
  return names;
}

TEST(SelectChangedTest, IntersectThenDependantsThenPrerequisitesThenOrient) {
  auto [config, err] = model::ParseConfig(kChangedSelectionConfig, "stratoweft.yml", ".");
  ASSERT_FALSE(err) << err.Message();
  using Because = std::map<std::string, std::vector<std::string>>;
  // In `changed` and `because`, each stack name maps to its reasons. In the "prerequisites of the
  // dependants too" case, cache is changed and gets app and web as dependants. The prerequisites
  // of all three are then added: net as a dependency of cache, and db as a dependency of app. The
  // names still come back in file order: net, db, cache, app, web.
  const struct {
    const char* name;
    std::vector<std::string> matched;  // empty: every stack
    Because changed;
    bool dependants, dependencies, reverse;
    std::vector<std::string> stacks;
    Because because;
  } cases[] = {
      {"nothing changed", {}, {}, true, true, false, {}, {}},
      {"changed only",
       {},
       {{"db", {"changed-files:db/a.tf"}}},
       false,
       false,
       false,
       {"db"},
       {{"db", {"changed-files:db/a.tf"}}}},
      {"with dependants",
       {},
       {{"db", {"x"}}},
       true,
       false,
       false,
       {"db", "app", "web"},
       {{"db", {"x"}}, {"app", {"dependant-of:db"}}, {"web", {"dependant-of:app"}}}},
      {"with prerequisites",
       {},
       {{"app", {"x"}}},
       false,
       true,
       false,
       {"net", "db", "cache", "app"},
       {{"app", {"x"}},
        {"db", {"dependency-of:app"}},
        {"cache", {"dependency-of:app"}},
        {"net", {"dependency-of:cache"}}}},
      {"prerequisites of the dependants too",
       {},
       {{"cache", {"x"}}},
       true,
       true,
       false,
       {"net", "db", "cache", "app", "web"},
       {{"cache", {"x"}},
        {"app", {"dependant-of:cache"}},
        {"web", {"dependant-of:app"}},
        {"net", {"dependency-of:cache"}},
        {"db", {"dependency-of:app"}}}},
      {"names narrow before the changes",
       {"web", "ops"},
       {{"db", {"x"}}, {"ops", {"y"}}},
       true,
       false,
       false,
       {"ops"},
       {{"ops", {"y"}}}},
      {"reversed",
       {},
       {{"net", {"x"}}},
       true,
       false,
       true,
       {"web", "app", "cache", "db", "net"},
       {{"net", {"x"}},
        {"db", {"dependant-of:net"}},
        {"cache", {"dependant-of:net"}},
        {"app", {"dependant-of:cache"}},
        {"web", {"dependant-of:app"}}}},
      {"a change to a stack the file does not have",
       {},
       {{"gone", {"x"}}},
       true,
       true,
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `matched` list copies every stack. Otherwise only the listed names are kept, in
    // file order. In the narrowing case, web and ops are kept, and the change to db is dropped
    // before any dependants are looked for. That leaves only ops, even though web depends on db
    // through app.
    model::Stacks matched;
    for (const model::Stack& stack : config.Stacks) {
      if (c.matched.empty() ||
          std::find(c.matched.begin(), c.matched.end(), stack.Name) != c.matched.end()) {
        matched.push_back(stack);
      }
    }
    // The same reverse flag fills both of the last two parameters, so each reversed case also
    // flips the graph's edges. That is why the edge check below expects net to db only when the
    // case is not reversed.
    const Selected selected = SelectChanged(config, matched, c.changed, c.dependants,
                                            c.dependencies, c.reverse, c.reverse);
    // A change to a stack the file does not have, such as "gone", is not an error. It simply
    // selects nothing.
    ASSERT_FALSE(selected.Err) << selected.Err.Message();
    EXPECT_EQ(Names(selected.Stacks), c.stacks);
    EXPECT_EQ(selected.Because, c.because);
    // A graph comes back even when nothing is selected, as in the "nothing changed" case.
    ASSERT_NE(selected.Graph, nullptr);
    // The graph orders the run: reversed, the dependants come first.
    EXPECT_EQ(selected.Graph->HasEdge("net", "db"), !c.reverse);
  }
}

}  // namespace
}  // namespace stratoweft::app
