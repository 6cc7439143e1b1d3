/*
 * Checks the small value types of the model package one behaviour at a time: ordering, merging and
 * hashing of string maps, set filtering, lookups by name, filtering of variable files and building
 * their paths, matching of hooks and stack selections, action spellings, and cleaning and joining
 * of paths. Every test builds its values in place and compares the result of one or two calls, so
 * tests share no state and may run in any order. The Var and Paths helpers shorten building
 * Variable records and reading their paths back in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/action.h"
#include "model/attributes.h"
#include "model/config.h"
#include "model/hook.h"
#include "model/paths.h"
#include "model/stack.h"
#include "model/stack_selection.h"
#include "model/string_set.h"
#include "model/variable.h"

namespace stratoweft::model {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Changing the copy leaves the original as it was, and copying an empty map gives an empty map.
TEST(Attributes, CopyIsIndependent) {
  Attributes original = {{"a", "1"}};
  Attributes copy = original.Copy();
  copy["a"] = "2";
  EXPECT_EQ(original.at("a"), "1");
  EXPECT_THAT(Attributes{}.Copy(), IsEmpty());
}

// Keys compare by byte value. The uppercase "Zone" therefore sorts before the lowercase keys, and
// the key whose first byte is above 0x7F comes last.
TEST(Attributes, KeysInByteOrder) {
  Attributes a = {{"env", "x"}, {"Zone", "y"}, {"\xC3\xA9", "z"}, {"b", "w"}};
  EXPECT_THAT(a.Keys(), ElementsAre("Zone", "b", "env", "\xC3\xA9"));
}

// Merge takes any number of maps and returns a new one. On a shared key the later map wins ("a"
// ends as "2"), and the receiver is left unchanged. With no arguments the result equals the
// receiver.
TEST(Attributes, MergeLaterWinsAndInputsStay) {
  Attributes first = {{"a", "1"}};
  Attributes merged = first.Merge(Attributes{{"a", "2"}}, Attributes{{"b", "3"}});
  EXPECT_EQ(merged, (Attributes{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(first, (Attributes{{"a", "1"}}));
  EXPECT_EQ(first.Merge(), first);
}

// Hash writes each pair as "k:<key>,v:<value>", joined by commas in byte order of the keys. For
// example, {stack: app, env: dev} starts with env because "e" sorts before "s". An empty map gives
// an empty string, and an empty value leaves nothing after "v:".
TEST(Attributes, Hash) {
  EXPECT_EQ(Attributes{}.Hash(), "");
  EXPECT_EQ((Attributes{{"stack", "net"}}).Hash(), "k:stack,v:net");
  EXPECT_EQ((Attributes{{"stack", "app"}, {"env", "dev"}}).Hash(), "k:env,v:dev,k:stack,v:app");
  EXPECT_EQ((Attributes{{"env", "a"}, {"Zone", "b"}}).Hash(), "k:Zone,v:b,k:env,v:a");
  EXPECT_EQ((Attributes{{"k", ""}}).Hash(), "k:k,v:");
}

// Map gives the distinct items, sorted. Intersect keeps the receiver's items that occur in the
// argument, with their order and duplicates, so "web" appears twice. Matching is case-sensitive,
// and an empty set on either side gives an empty result.
TEST(StringSet, MapAndIntersect) {
  StringSet tags = {"web", "eu", "web", "db"};
  EXPECT_THAT(tags.Map(), ElementsAre("db", "eu", "web"));
  EXPECT_THAT(tags.Intersect({"web", "db"}), ElementsAre("web", "web", "db"));
  EXPECT_THAT(tags.Intersect({}), IsEmpty());
  EXPECT_THAT(StringSet{}.Intersect(tags), IsEmpty());
  EXPECT_THAT((StringSet{"Web"}).Intersect({"web"}), IsEmpty());
}

// Enabled drops disabled stacks but keeps order and duplicate names. Names reads the Name field,
// not the path.
TEST(Stacks, EnabledAndNames) {
  Stacks stacks = {{"a", "a", false, {}}, {"b", "b", true, {}}, {"a", "x", false, {}}};
  EXPECT_THAT(stacks.Enabled().Names(), ElementsAre("a", "a"));
  EXPECT_THAT(stacks.Names(), ElementsAre("a", "b", "a"));
}

// With repeated target names the first entry wins, so "dev" gives env dev and not "second".
// Unknown, empty and differently cased names give an empty map, and Default is not mixed into the
// result.
TEST(Config, TargetAttributes) {
  Config config;
  config.Default = {{"region", "eu"}};
  config.Targets = {
      {"dev", {{"env", "dev"}}}, {"prod", {{"env", "prod"}}}, {"dev", {{"env", "second"}}}};
  EXPECT_THAT(config.Targets.Names(), ElementsAre("dev", "prod", "dev"));
  EXPECT_EQ(config.TargetAttributes("dev"), (Attributes{{"env", "dev"}}));
  EXPECT_EQ(config.TargetAttributes("prod"), (Attributes{{"env", "prod"}}));
  EXPECT_THAT(config.TargetAttributes("nope"), IsEmpty());
  EXPECT_THAT(config.TargetAttributes(""), IsEmpty());
  EXPECT_THAT(config.TargetAttributes("Dev"), IsEmpty());
}

// Builds a Variable rooted at "stack" by default, with no stack filter, not required, and with no
// When conditions.
Variable Var(std::string path, std::string root = "stack", StringSet stacks = {},
             bool required = false, Attributes when = {}) {
  Variable v;
  v.Path = std::move(path);
  v.Root = std::move(root);
  v.Stack = std::move(stacks);
  v.Required = required;
  v.When = std::move(when);
  return v;
}

// Keeps the paths in the order given, so tests check both which variables were kept and their
// order.
std::vector<std::string> Paths(const Variables& variables) {
  std::vector<std::string> paths;
  for (const Variable& v : variables) paths.push_back(v.Path);
  return paths;
}

// Required keeps only flagged variables. ForStack keeps a variable whose Stack set is empty or
// contains the stack's name. Names compare case-sensitively, so "App" only gets the unfiltered
// one.
TEST(Variables, RequiredAndForStack) {
  Variables vars = {Var("all"), Var("app", "stack", {"app"}, true),
                    Var("both", "stack", {"net", "app"})};
  EXPECT_THAT(Paths(vars.Required()), ElementsAre("app"));
  EXPECT_THAT(Paths(vars.ForStack({"app", "p", false, {}})), ElementsAre("all", "app", "both"));
  EXPECT_THAT(Paths(vars.ForStack({"net", "p", false, {}})), ElementsAre("all", "both"));
  EXPECT_THAT(Paths(vars.ForStack({"App", "p", false, {}})), ElementsAre("all"));
}

// Values compare case-sensitively: region "EU" drops both eu variables, and env dev drops eu-prod.
// The "stack" condition never drops other-stack, not even when the given stack is app. A zone
// condition of "" holds when zone is missing or empty, but fails for "a".
TEST(Variables, WhenAttributes) {
  Variables vars = {
      Var("always"),
      Var("eu", "stack", {}, false, {{"region", "eu"}}),
      Var("eu-prod", "stack", {}, false, {{"region", "eu"}, {"env", "prod"}}),
      Var("other-stack", "stack", {}, false, {{"stack", "other"}}),
      Var("no-zone", "stack", {}, false, {{"zone", ""}}),
  };
  EXPECT_THAT(Paths(vars.WhenAttributes({{"region", "eu"}, {"env", "dev"}, {"stack", "app"}})),
              ElementsAre("always", "eu", "other-stack", "no-zone"));
  EXPECT_THAT(Paths(vars.WhenAttributes({{"region", "eu"}, {"env", "prod"}, {"zone", ""}})),
              ElementsAre("always", "eu", "eu-prod", "other-stack", "no-zone"));
  EXPECT_THAT(Paths(vars.WhenAttributes({{"zone", "a"}, {"region", "EU"}})),
              ElementsAre("always", "other-stack"));
}

// Only variables rooted at "config" or "stack" give paths; "x.tfvars" with root "module" is left
// out in both calls. Config-rooted paths are cleaned but not joined with the stack's directory,
// and repeated entries both appear. The stack filter and the When filter apply as in ForStack and
// WhenAttributes.
TEST(Variables, VariablePaths) {
  Variables vars = {
      Var("vars/common.tfvars", "config"),
      Var("vars/common.tfvars"),
      Var("x.tfvars", "module"),
      Var("only-net.tfvars", "stack", {"net"}),
      Var("prod.tfvars", "stack", {}, false, {{"env", "prod"}}),
      Var("../shared/./v.tfvars"),
      Var("/etc/abs.tfvars"),
      Var("vars/common.tfvars", "config"),
  };
  Stack app = {"app", "infra/app", false, {}};
  // A stack-rooted path is joined under the stack's directory even when it is written absolute.
  EXPECT_THAT(VariablePaths(vars, app, {{"env", "dev"}, {"stack", "app"}}),
              ElementsAre("vars/common.tfvars", "infra/app/vars/common.tfvars",
                          "infra/shared/v.tfvars", "infra/app/etc/abs.tfvars",
                          "vars/common.tfvars"));
  // With a stack directory of "net", the ".." in "../shared" climbs back to the top, giving
  // "shared/v.tfvars". Both only-net and prod.tfvars are included here.
  Stack net = {"net", "net", false, {}};
  EXPECT_THAT(
      VariablePaths(vars, net, {{"env", "prod"}}),
      ElementsAre("vars/common.tfvars", "net/vars/common.tfvars", "net/only-net.tfvars",
                  "net/prod.tfvars", "shared/v.tfvars", "net/etc/abs.tfvars", "vars/common.tfvars"));
  EXPECT_THAT(VariablePaths({}, net, {}), IsEmpty());
}

TEST(Hook, Matches) {
  // A hook with empty filter lists matches any action, stack and target.
  Hook any;
  EXPECT_TRUE(any.MatchAction("plan"));
  EXPECT_TRUE(any.MatchStack("app"));
  EXPECT_TRUE(any.MatchTarget("prod"));

  Hook h;
  h.Action = {"plan", "apply"};
  h.Stack = {"app"};
  h.Target = {"prod"};
  EXPECT_TRUE(h.MatchAction("apply"));
  EXPECT_FALSE(h.MatchAction("destroy"));
  // Action names match case-sensitively.
  EXPECT_FALSE(h.MatchAction("Plan"));
  EXPECT_TRUE(h.MatchStack("app"));
  EXPECT_FALSE(h.MatchStack("net"));
  EXPECT_TRUE(h.MatchTarget("prod"));
  EXPECT_TRUE(h.MatchTarget(""));  // no target chosen for the run
  EXPECT_FALSE(h.MatchTarget("dev"));
}

// Select keeps the hooks the predicate accepts, in their original order. Hook b fails because
// Before is false, and hook d fails because its stack list leaves out app.
TEST(Hooks, SelectKeepsOrder) {
  Hooks hooks(4);
  hooks[0].Name = "a";
  hooks[0].Before = true;
  hooks[1].Name = "b";
  hooks[2].Name = "c";
  hooks[2].Before = true;
  hooks[3].Name = "d";
  hooks[3].Before = true;
  hooks[3].Stack = {"net"};
  Hooks selected =
      hooks.Select([](Hook h) { return h.Before && h.MatchStack("app") && h.MatchAction("plan"); });
  std::vector<std::string> names;
  for (const Hook& h : selected) names.push_back(h.Name);
  EXPECT_THAT(names, ElementsAre("a", "c"));
  EXPECT_THAT(hooks.Select([](const Hook&) { return false; }), IsEmpty());
}

// One parameter row; its name becomes the test's suffix in the output.
struct SelectionCase {
  std::string name;
  StackSelection selection;
  std::vector<std::string> selected;
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// Stack b is disabled but is still tested, since Match does not look at Disabled.
TEST_P(SelectionTest, Match) {
  const Stacks stacks = {
      {"a", "a", false, {}},
      {"b", "b", true, {"web"}},
      {"c", "c", false, {"web", "eu", "db"}},
      {"d", "d", false, {"eu"}},
  };
  std::vector<std::string> got;
  for (const Stack& s : stacks) {
    if (GetParam().selection.Match(s)) got.push_back(s.Name);
  }
  EXPECT_EQ(got, GetParam().selected);
}

// The selection fields are names, any-tags and all-tags, in that order. A stack is picked if its
// name is listed, if it has any of the any-tags, or if it has every all-tag; an empty selection
// picks every stack. With names {a} and all-tags {eu}, for example, a matches by name and c and d
// by tag.
INSTANTIATE_TEST_SUITE_P(
    Selections, SelectionTest,
    ::testing::Values(SelectionCase{"EmptySelectsAll", {}, {"a", "b", "c", "d"}},
                      SelectionCase{"Names", {{"a", "d"}, {}, {}}, {"a", "d"}},
                      SelectionCase{"NamesAndAnyTagsWiden", {{"a"}, {"web"}, {}}, {"a", "b", "c"}},
                      SelectionCase{"AnyTags", {{}, {"eu", "nope"}, {}}, {"c", "d"}},
                      SelectionCase{"AllTags", {{}, {}, {"eu", "web"}}, {"c"}},
                      SelectionCase{"AllTagsUnknownTag", {{}, {}, {"eu", "nope"}}, {}},
                      SelectionCase{"AllTagsWidenNames", {{"a"}, {}, {"eu"}}, {"a", "c", "d"}},
                      SelectionCase{"UnknownName", {{"zz"}, {}, {}}, {}},
                      SelectionCase{"CaseSensitive", {{"A"}, {"Web"}, {}}, {}}),
    [](const auto& p) { return p.param.name; });

// MatchAny holds only when all three lists are empty. Each single test can also be called on its
// own.
TEST(StackSelection, TestsInOrder) {
  StackSelection s{{"a"}, {"web"}, {"eu"}};
  Stack a = {"a", "a", false, {}};
  EXPECT_FALSE(s.MatchAny());
  EXPECT_TRUE(s.MatchNames(a));
  EXPECT_FALSE(s.MatchAnyTags(a));
  EXPECT_FALSE(s.MatchAllTags(a));
  EXPECT_TRUE(StackSelection{}.MatchAny());
  // Disabled stacks are the caller's business.
  EXPECT_TRUE(StackSelection{}.Match({"x", "x", true, {}}));
}

// Only the six listed lowercase names are valid. Capitals, an empty name, an unknown word and a
// trailing space all fail.
TEST(Action, Valid) {
  for (const char* name : {"init", "plan", "apply", "destroy", "refresh", "validate"}) {
    EXPECT_TRUE(Action(name).Valid()) << name;
  }
  for (const char* name : {"Plan", "", "run", "plan "}) {
    EXPECT_FALSE(Action(name).Valid()) << name;
  }
}

// The known actions get their exact spellings: doubled n in "planning", "y" turned to "i" in
// "applied", dropped "e" in "validating". An unknown name such as "frob" just takes the bare "ing"
// and "ed" suffixes.
TEST(Action, VerbForms) {
  struct Case {
    const char* action;
    const char* verbing;
    const char* verbed;
  };
  for (const Case& c : std::vector<Case>{{"init", "initializing", "initialized"},
                                         {"plan", "planning", "planned"},
                                         {"apply", "applying", "applied"},
                                         {"validate", "validating", "validated"},
                                         {"destroy", "destroying", "destroyed"},
                                         {"refresh", "refreshing", "refreshed"},
                                         {"frob", "frobing", "frobed"}}) {
    EXPECT_EQ(Action(c.action).Verbing(), c.verbing);
    EXPECT_EQ(Action(c.action).Verbed(), c.verbed);
  }
  // Both Action and the result of Verbing format through fmt, and an Action prints as its plain
  // name.
  EXPECT_EQ(fmt::format("{} {} stack", Action("plan").Verbing(), "app"), "planning app stack");
  EXPECT_EQ(fmt::format("{}", Action("apply")), "apply");
}

// In CleanPath, an empty path becomes ".". Repeated slashes, "." elements and a trailing slash are
// dropped, and ".." removes the element before it. Leading ".." stays on relative paths but
// disappears at the root, so "/.." is "/".
TEST(Paths, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"", "."},
                                         {".", "."},
                                         {"./infra//net/", "infra/net"},
                                         {"a/b/../c", "a/c"},
                                         {"a/../..", ".."},
                                         {"../../x/./y", "../../x/y"},
                                         {"/..", "/"},
                                         {"/a/../../b", "/b"},
                                         {"//a//", "/a"},
                                         {"a/./../.", "."}}) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }
  // JoinPath cleans its result. An empty pair stays empty, but "." joined with "" gives ".".
  EXPECT_EQ(JoinPath(".", "./infra//net/"), "infra/net");
  EXPECT_EQ(JoinPath(".", ""), ".");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("", "a/"), "a");
  EXPECT_EQ(JoinPath("infra/net", "../v.tfvars"), "infra/v.tfvars");
  // An absolute second part is put under the first, never taken as it is.
  EXPECT_EQ(JoinPath("/repo", "/abs/x"), "/repo/abs/x");
  // With "." as the first part, an absolute second part comes out relative.
  EXPECT_EQ(JoinPath(".", "/tmp/outside"), "tmp/outside");
  EXPECT_EQ(JoinPath("/repo/", "x"), "/repo/x");
}

// Paths that are clean already are taken as they are; near misses must still be cleaned.
TEST(Paths, CleanPartsAreKeptAndNearMissesCleaned) {
  struct Case {
    const char* dir;
    const char* path;
    const char* joined;
  };
  // Names such as "..." and "a..b" are ordinary elements and not parent references, so they must
  // pass through unchanged.
  for (const Case& c : std::vector<Case>{{".", "stacks/s00001", "stacks/s00001"},
                                         {".", "...", "..."},
                                         {".", "a..b/.c", "a..b/.c"},
                                         {".", "a/..", "."},
                                         {".", "a/.", "a"},
                                         {".", "a/", "a"},
                                         {".", "..", ".."},
                                         {"repo", "a/b", "repo/a/b"},
                                         {"/repo", "a", "/repo/a"},
                                         {"/", "a", "/a"},
                                         {"..", "a", "../a"},
                                         {"./repo", "a", "repo/a"},
                                         {"repo/", "a", "repo/a"},
                                         {"repo", "../a", "a"},
                                         {"repo", "a/../../..", ".."}}) {
    EXPECT_EQ(JoinPath(c.dir, c.path), c.joined) << c.dir << " + " << c.path;
  }
  // Paths that are clean already, including one with a space, come back unchanged.
  for (const char* clean : {"/", "a", "/a/b", "..", "../..", "a b/c"}) {
    EXPECT_EQ(CleanPath(clean), clean);
  }
}

}  // namespace
}  // namespace stratoweft::model
