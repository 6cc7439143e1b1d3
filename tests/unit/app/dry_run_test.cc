/*
 * Checks the dry-run plan against a fixed config of seven stacks. Each case runs the same chain
 * the commands use: Criteria, SelectStacks, BuildGraphView and BuildDryRun. The resulting plan is
 * flattened into one line per planned stack followed by its notes. The wording of DryRunHeadline
 * is checked as well.
 */
#include "app/dry_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/graph_view.h"
#include "app/selection.h"

namespace stratoweft::app {
namespace {

// Path is built from name before name is moved from, so the order of these two assignments
// matters.
model::Stack DryStack(std::string name, model::StringSet tags = {}, bool disabled = false) {
  model::Stack s;
  s.Path = "stacks/" + name;
  s.Name = std::move(name);
  s.Tags = std::move(tags);
  s.Disabled = disabled;
  return s;
}

model::Dependency DryNeeds(std::string who, model::StringSet what) {
  model::Dependency d;
  d.Stack = std::move(who);
  d.Needs = std::move(what);
  return d;
}

// A diamond (net before db and cache, both before app), a chain on from it (app before web), a
// stack on its own (tools) and a disabled one that needs net (legacy).
model::Config DryFixture() {
  model::Config c;
  c.Stacks = {
      DryStack("net"), DryStack("db", {"data"}), DryStack("cache", {"data"}), DryStack("app"),
      DryStack("web"), DryStack("tools"),        DryStack("legacy", {}, true)};
  c.Dependencies = {DryNeeds("db", {"net"}), DryNeeds("cache", {"net"}),
                    DryNeeds("app", {"db", "cache"}), DryNeeds("web", {"app"}),
                    DryNeeds("legacy", {"net"})};
  return c;
}

// "level name reasons" per planned stack, then the notes.
std::vector<std::string> DryLines(const pipeline::DryRun& plan) {
  std::vector<std::string> lines;
  for (const pipeline::PlannedStack& s : plan.Stacks) {
    std::string reasons;
    // Reasons are joined with commas and no leading comma; a stack with no reasons leaves a
    // trailing space after the path.
    for (const std::string& r : s.Reasons) reasons += (reasons.empty() ? "" : ",") + r;
    // Each line also carries Path between name and reasons, e.g. "1 db stacks/db dependency".
    lines.push_back(std::to_string(s.Level) + " " + s.Name + " " + s.Path + " " + reasons);
  }
  for (const std::string& note : plan.Notes) lines.push_back(note);
  return lines;
}

// In the ordered cases a stack's level is one more than the deepest stack it waits for, e.g. app
// waits for db and cache at level 1 and so gets level 2. In the unordered case every stack gets
// level 0. Without dependencies, db and cache both start at 0 because net is not run.
TEST(DryRunPlan, StacksInTheOrderTheRunStartsThemWithLevelsAndReasons) {
  const model::Config config = DryFixture();
  const struct {
    const char* name;
    Strings names;
    Strings any_tags;
    bool dependencies;
    bool destroy;  // the destroy orientation
    bool ordered;
    std::vector<std::string> want;
  } cases[] = {
      {"everything, ordered: level by level, the file's order within a level",
       {},
       {},
       true,
       false,
       true,
       {"0 net stacks/net all-stacks", "0 tools stacks/tools all-stacks",
        "1 db stacks/db all-stacks", "1 cache stacks/cache all-stacks",
        "2 app stacks/app all-stacks", "3 web stacks/web all-stacks",
        "not run: legacy (disabled)"}},
      {"everything, unordered: all start at once, in the file's order",
       {},
       {},
       true,
       false,
       false,
       {"0 net stacks/net all-stacks", "0 db stacks/db all-stacks",
        "0 cache stacks/cache all-stacks", "0 app stacks/app all-stacks",
        "0 web stacks/web all-stacks", "0 tools stacks/tools all-stacks",
        "not run: legacy (disabled)"}},
      {"a name with its dependencies",
       {"app"},
       {},
       true,
       false,
       true,
       {"0 net stacks/net dependency", "1 db stacks/db dependency",
        "1 cache stacks/cache dependency", "2 app stacks/app selected-by-name"}},
      {"a chain in the destroy orientation: dependants first",
       {"db"},
       {},
       true,
       true,
       true,
       {"0 web stacks/web dependant", "1 app stacks/app dependant",
        "2 db stacks/db selected-by-name"}},
      {"tags without dependencies: a missing predecessor is not waited for",
       {},
       {"data"},
       false,
       false,
       true,
       {"0 db stacks/db selected-by-any-tags", "0 cache stacks/cache selected-by-any-tags"}},
  };
  for (const auto& c : cases) {
    const model::StackSelection criteria = Criteria(c.names, c.any_tags, {});
    // c.destroy is passed for both of SelectStacks' trailing flags, the same way the graph view
    // tests do it.
    const Selected selected = SelectStacks(config, criteria, c.dependencies, c.destroy, c.destroy);
    ASSERT_FALSE(selected.Err) << c.name;
    const GraphView view = BuildGraphView(config, selected, criteria, c.dependencies, c.destroy);
    std::vector<StackCommands> stacks;
    // Only enabled stacks become StackCommands, each with an empty command list.
    for (const model::Stack& s : selected.Stacks.Enabled()) stacks.push_back({s.Name, {}});
    // "h" is the headline; the second test shows it is passed through unchanged.
    const pipeline::DryRun plan = BuildDryRun("h", view, c.ordered, stacks, {});
    EXPECT_EQ(DryLines(plan), c.want) << c.name;
  }
}

// An empty environment name drops that part together with its space. Retries are printed only when
// the extra argument is given, as in the second call with 2.
TEST(DryRunPlan, HeadlineAndNotesAfterTheDisabledStacks) {
  EXPECT_EQ(DryRunHeadline("plan", "dev", 3, 7, 4, false),
            "plan dev, 3 of 7 stacks, concurrency 4, unordered");
  EXPECT_EQ(DryRunHeadline("apply", "", 1, 1, 1, true, 2),
            "apply, 1 of 1 stacks, concurrency 1, ordered, retries 2");

  const model::Config config = DryFixture();
  const model::StackSelection criteria = Criteria({}, {}, {});
  const Selected selected = SelectStacks(config, criteria, true, false, false);
  const GraphView view = BuildGraphView(config, selected, criteria, true, false);
  // The extra note given here is appended after the disabled-stack note.
  const pipeline::DryRun plan =
      BuildDryRun("h", view, true, {{"net", {}}}, {"pull: docker pull img"});
  EXPECT_EQ(plan.Headline, "h");
  EXPECT_EQ(plan.Notes,
            (std::vector<std::string>{"not run: legacy (disabled)", "pull: docker pull img"}));
}

}  // namespace
}  // namespace stratoweft::app
