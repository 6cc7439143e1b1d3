/*
 * Tests the selection layer of the app: checks on command input (concurrency, stack names,
 * targets, and one combined run check), Selection and SelectStacks, ValidateMatches and
 * SetTargetAndPlanFile. Most tests share the four-stack chain() configuration, where db needs net,
 * app needs db, and legacy is disabled. Selection's result depends on the input type. Apply lists
 * prerequisites first. Destroy transposes the graph and lists dependants first. Init only matches
 * names and returns the stacks themselves, with no graph. Every call that does build a graph hands
 * back the whole configuration's graph, not just the selected part.
 */
#include "app/selection.h"

#include <gtest/gtest.h>

#include "dag/dag.h"
#include "support/stacks.h"

namespace stratoweft::app {
namespace {

using stratoweft::testing::MakeStack;

// Keeps the returned order, so each expectation also checks the run order.
std::vector<std::string> names(const model::Stacks& stacks) {
  std::vector<std::string> out;
  for (const auto& s : stacks) out.push_back(s.Name);
  return out;
}

// Turns an error list into its messages, so whole lists can be compared, order and duplicates
// included.
std::vector<std::string> texts(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Message());
  return out;
}

// net <- db <- app, listed in file order net, db, app; legacy disabled and tagged old.
model::Config chain() {
  // The dependencies give the edges net to db and db to app. legacy has no dependency, and it
  // stays a lone vertex in every graph built from this configuration.
  model::Config c;
  c.Stacks = {MakeStack("net"), MakeStack("db", false, {"data"}), MakeStack("app", false, {"web"}),
              MakeStack("legacy", true, {"web", "old"})};
  model::Dependency app;
  app.Stack = "app";
  app.Needs = {"db"};
  model::Dependency db;
  db.Stack = "db";
  db.Needs = {"net"};
  c.Dependencies = {app, db};
  return c;
}

// The allowed range is 1 to 8, both ends included. Each out-of-range value gives exactly one
// message, through both the apply and the run overloads of Validate.
TEST(ValidateTest, ConcurrencyRange) {
  for (std::int64_t c : {0, 9, -1}) {
    applyInput in;
    in.Concurrency = c;
    EXPECT_EQ(texts(Validate(in)), std::vector<std::string>{"concurrency must range from 1 to 8"})
        << c;
  }
  for (std::int64_t c : {1, 8}) {
    runInput in;
    in.Concurrency = c;
    EXPECT_TRUE(Validate(in).empty()) << c;
  }
}

// Every requested name is checked in request order, so a name given twice is reported twice. An
// existing but disabled stack gets its own message rather than "does not exist".
TEST(ValidateTest, StackNamesReportEveryEntryInOrder) {
  model::Config c = chain();
  // Disables db here so the third requested name hits the disabled branch.
  c.Stacks[1].Disabled = true;
  EXPECT_EQ(texts(ValidateStacks({"nett", "nett", "db", "app"}, c.Stacks)),
            (std::vector<std::string>{"nett stack does not exist", "nett stack does not exist",
                                      "db stack is disabled"}));
  // Exact comparison: no trimming, case matters.
  EXPECT_EQ(texts(ValidateStacks({" app", "App"}, c.Stacks)),
            (std::vector<std::string>{" app stack does not exist", "App stack does not exist"}));
  // A name that a disabled and an enabled stack share is enabled, whichever comes first.
  for (const bool disabled_first : {true, false}) {
    // Adds an enabled copy of db to a copy of the stacks. It goes at the end when the disabled
    // original should come first, and at the front otherwise. In both orders, db requested twice
    // gives no error at all.
    model::Stacks twins = c.Stacks;
    model::Stack twin = twins[1];
    twin.Disabled = false;
    twins.insert(disabled_first ? twins.end() : twins.begin(), twin);
    EXPECT_TRUE(ValidateStacks({"db", "db"}, twins).empty()) << disabled_first;
  }
}

// Compares three checks on the same arguments: the apply form, the plain-string form and destroy's
// argument check. The first two trim, so " prod " passes, while destroy compares the exact text.
// When no targets are configured, apply and the string form accept anything, but destroy still
// rejects "prod". When targets are configured but no argument is given, the string form receives
// "" and so reports an empty target rather than a missing one.
TEST(ValidateTest, TargetForms) {
  model::Targets targets = {{"prod", {}}, {"dev", {}}};
  struct Case {
    std::vector<std::string> args;
    bool with_targets;
    std::string first, second, destroy;
  };
  const Case cases[] = {
      {{}, true, "target not specified", "target is empty", "target not specified"},
      {{"  "}, true, "target is empty", "target is empty", "   target does not exist"},
      {{" prod "}, true, "", "", " prod  target does not exist"},
      {{"prod"}, true, "", "", ""},
      {{"qa"},
       true,
       "qa target does not exist",
       "qa target does not exist",
       "qa target does not exist"},
      {{}, false, "", "", ""},
      {{"prod"}, false, "", "", "prod target does not exist"},
  };
  for (const Case& c : cases) {
    const model::Targets t = c.with_targets ? targets : model::Targets{};
    applyInput apply;
    apply.Arguments = c.args;
    destroyInput destroy;
    destroy.Arguments = c.args;
    // The string overload gets the first argument, or "" when there are no arguments.
    const std::string target = c.args.empty() ? "" : c.args.front();
    EXPECT_EQ(ValidateTarget(apply, t).Message(), c.first) << target;
    EXPECT_EQ(ValidateTarget(target, t).Message(), c.second) << target;
    EXPECT_EQ(ValidateArguments(destroy, t).Message(), c.destroy) << target;
  }
}

// ValidateConfig gathers the stack, target and command errors into one list, in that order,
// instead of stopping at the first. The second half shows that no stacks, a padded target and a
// command together pass.
TEST(ValidateTest, RunReportsEverythingInOneList) {
  model::Config c = chain();
  c.Targets = {{"prod", {}}};
  runInput in;
  in.Stacks = {"ghost"};
  in.Target = "qa";
  EXPECT_EQ(texts(ValidateConfig(in, c)),
            (std::vector<std::string>{"ghost stack does not exist", "qa target does not exist",
                                      "no command given"}));
  in = runInput{};
  in.Target = " prod ";
  in.Arguments = {"echo"};
  EXPECT_TRUE(ValidateConfig(in, c).empty());
}

// Apply with dependencies adds app's prerequisites net and db ahead of it. The graph still has all
// four vertices, legacy included. Destroy starting from net instead adds its dependants and lists
// them first: app, db, net. Its graph holds the edge db to net, the reverse of apply's.
TEST(SelectionTest, DependenciesAndOrientation) {
  const model::Config c = chain();
  applyInput apply;
  apply.Stacks = {"app"};
  apply.Dependencies = true;
  Selected s = Selection(apply, c);
  ASSERT_FALSE(s.Err) << s.Err.Message();
  EXPECT_EQ(names(s.Stacks), (std::vector<std::string>{"net", "db", "app"}));
  // The whole graph comes back, not the subgraph.
  EXPECT_EQ(s.Graph->NumVertices(), 4u);
  EXPECT_TRUE(s.Graph->HasEdge("net", "db"));

  destroyInput destroy;
  destroy.Stacks = {"net"};
  destroy.Dependencies = true;
  s = Selection(destroy, c);
  ASSERT_FALSE(s.Err);
  EXPECT_EQ(names(s.Stacks), (std::vector<std::string>{"app", "db", "net"}));
  EXPECT_TRUE(s.Graph->HasEdge("db", "net"));

  // Without dependencies, only the named stack comes back.
  apply.Dependencies = false;
  s = Selection(apply, c);
  EXPECT_EQ(names(s.Stacks), std::vector<std::string>{"app"});
}

// The graph preflight built is the configuration's as written; the selection orients it as it
// would orient a graph of its own.
TEST(SelectionTest, AGraphBuiltEarlierIsOrientedByTheCommand) {
  // The graph here is built straight from the configuration, as written, before any command has
  // oriented it.
  const model::Config c = chain();
  const StackGraph built = c.Graph().value;
  ASSERT_NE(built, nullptr);
  struct Case {
    std::string name;
    bool transpose;
    bool reverse;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"as written", false, false, {"net", "db", "app"}},
      {"transposed and reversed", true, true, {"app", "db", "net"}},
  };
  for (const Case& k : cases) {
    model::StackSelection criteria;
    // The starting name is chosen so that following dependencies reaches all three chained stacks
    // in the case's orientation. Transposed, net's dependencies are db and then app. As written,
    // app's are db and then net.
    criteria.Names = {k.transpose ? "net" : "app"};
    const Selected fresh = SelectStacks(c, criteria, true, k.transpose, k.reverse);
    // The same call again, this time handing in the earlier graph. Its stacks, vertices and edge
    // direction must match the call that built its own graph.
    const Selected given = SelectStacks(c, criteria, true, k.transpose, k.reverse, built);
    ASSERT_FALSE(given.Err) << k.name;
    EXPECT_EQ(names(given.Stacks), k.want) << k.name;
    EXPECT_EQ(names(given.Stacks), names(fresh.Stacks)) << k.name;
    EXPECT_EQ(given.Graph->Vertices(), fresh.Graph->Vertices()) << k.name;
    EXPECT_EQ(given.Graph->HasEdge("db", "net"), k.transpose) << k.name;
  }
}

// With no names or tags given, every stack is returned in file order, the disabled legacy
// included. This holds for destroy and for a reversed plan too. Only the graph's edges show the
// orientation.
TEST(SelectionTest, EmptyCriteriaGiveTheWholeFileEvenReversed) {
  const model::Config c = chain();
  destroyInput destroy;
  destroy.Dependencies = true;
  Selected s = Selection(destroy, c);
  ASSERT_FALSE(s.Err);
  EXPECT_EQ(names(s.Stacks), (std::vector<std::string>{"net", "db", "app", "legacy"}));
  EXPECT_TRUE(s.Graph->HasEdge("app", "db")) << "destroy's graph is transposed";

  planInput plan;
  plan.Reverse = true;
  s = Selection(plan, c);
  EXPECT_EQ(names(s.Stacks), (std::vector<std::string>{"net", "db", "app", "legacy"}));
  EXPECT_TRUE(s.Graph->HasEdge("db", "net"));
}

// A tag match selects legacy even though it is disabled. A tag that no stack carries selects
// nothing, even with dependencies on, and this is not an error.
TEST(SelectionTest, TagsSelectDisabledStacksAndUnknownTagsSelectNothing) {
  const model::Config c = chain();
  validateInput v;
  v.StackAnyTags = {"web"};
  Selected s = Selection(v, c);
  EXPECT_EQ(names(s.Stacks), (std::vector<std::string>{"app", "legacy"}));

  v.StackAnyTags = {"nothing"};
  v.Dependencies = true;
  s = Selection(v, c);
  ASSERT_FALSE(s.Err);
  EXPECT_TRUE(s.Stacks.empty());
}

// Choosing stacks and getting no enabled one is a mistake worth stopping for; choosing nothing
// at all means every stack, and is not.
TEST(SelectionTest, AChoiceWithoutAnEnabledStackIsReportedWithWhatWasAsked) {
  const model::Config c = chain();
  struct Case {
    Strings names, any, all;
    std::string want;  // empty: no error
  };
  const Case cases[] = {
      {{}, {}, {}, ""},
      {{}, {"old"}, {}, "no enabled stack matches the selection: --any-tags old"},
      {{}, {"nothing", "x"}, {"web", "data"},
       "no enabled stack matches the selection: --any-tags nothing,x --all-tags web,data"},
      {{"legacy"}, {}, {"web", "old"},
       "no enabled stack matches the selection: --stacks legacy --all-tags web,old"},
      {{}, {"web"}, {}, ""},
      {{"net"}, {"nothing"}, {}, ""},
  };
  for (const Case& k : cases) {
    validateInput v;
    v.Stacks = k.names;
    v.StackAnyTags = k.any;
    v.StackAllTags = k.all;
    // ValidateMatches is given the input and the stacks that Selection actually picked.
    const Error err = ValidateMatches(v, Selection(v, c).Stacks);
    EXPECT_EQ(err ? err.Message() : "", k.want);
  }
  // With nothing enabled in the configuration, choosing nothing is still not this mistake.
  model::Config off;
  off.Stacks = {MakeStack("a", /*disabled=*/true)};
  // The overload that takes the three lists directly. With no criteria, it reports nothing even
  // when every stack is disabled.
  EXPECT_FALSE(ValidateMatches(Strings{}, Strings{}, Strings{}, off.Stacks));
}

// Making net need app closes a cycle. Selection fails even though dependencies were not asked for,
// returning no stacks and a null graph.
TEST(SelectionTest, CycleFailsEvenWithoutDependencies) {
  model::Config c = chain();
  model::Dependency back;
  back.Stack = "net";
  back.Needs = {"app"};
  c.Dependencies.push_back(back);
  runInput in;
  Selected s = Selection(in, c);
  EXPECT_TRUE(s.Err);
  EXPECT_TRUE(s.Stacks.empty());
  EXPECT_EQ(s.Graph, nullptr);
}

// A stack needing itself would make any graph fail. Init still matches app by name, and with no
// names it returns all four stacks.
TEST(SelectionTest, InitMatchesWithoutGraph) {
  model::Config c = chain();
  model::Dependency self;
  self.Stack = "net";
  self.Needs = {"net"};
  c.Dependencies.push_back(self);  // init never builds the graph
  initInput in;
  in.Stacks = {"app"};
  EXPECT_EQ(names(Selection(in, c)), std::vector<std::string>{"app"});
  in.Stacks.clear();
  EXPECT_EQ(Selection(in, c).size(), 4u);
}

// When targets exist, the first argument is the trimmed target and the second is the trimmed plan
// file. Without targets, the first argument is the plan file and anything after it is ignored. The
// file flag supplies "stratoweft.tfplan" only when no plan argument is given or the one given is
// blank. An explicit plan, such as " my.plan ", is used even when the flag is off.
TEST(TargetAndPlanFileTest, Positions) {
  struct Case {
    bool targets;
    std::vector<std::string> args;
    bool file;
    std::string target, plan;
  };
  const Case cases[] = {
      {false, {"a.tfplan", "ignored"}, false, "", "a.tfplan"},
      {false, {}, true, "", "stratoweft.tfplan"},
      {false, {}, false, "", ""},
      {true, {" prod "}, false, "prod", ""},
      {true, {" prod "}, true, "prod", "stratoweft.tfplan"},
      {true, {"prod", " my.plan "}, true, "prod", "my.plan"},
      {true, {"prod", " my.plan "}, false, "prod", "my.plan"},
      {true, {"prod", "  "}, true, "prod", "stratoweft.tfplan"},
  };
  for (const Case& c : cases) {
    TargetAndPlanFile got = SetTargetAndPlanFile(c.targets, c.args, c.file);
    EXPECT_EQ(got.Target, c.target);
    EXPECT_EQ(got.PlanFile, c.plan);
  }
}

// Asking for a target when no argument exists aborts the process with this message, so the check
// runs as a death test.
TEST(TargetAndPlanFileDeathTest, MissingTargetIsABug) {
  EXPECT_DEATH(SetTargetAndPlanFile(true, {}, false),
               "SetTargetAndPlanFile called without target argument");
}

}  // namespace
}  // namespace stratoweft::app
