/*
 * Tests the preflight checks that Run applies to a model::Config, matching the exact messages of
 * the errors and warnings it returns, in order. Each test builds a config of stacks, targets,
 * variables, hooks or dependencies, usually backed by files in a TempDir, and passes it through
 * the local run helper. The helpers texts, stack, hook and run keep the setup short. Several tests
 * fix not only the wording but the order of findings: per target, per stack and sorted by path.
 */
#include "preflight/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include "support/temp_dir.h"

namespace stratoweft::preflight {
namespace {

using ::stratoweft::testing::TempDir;

// Reduces the errors to their messages, keeping Run's order, so one EXPECT_EQ compares the whole
// list and prints a readable difference.
std::vector<std::string> texts(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Message());
  return out;
}

// Builds an enabled stack whose directory is root joined with the name; tests that need the
// directory to exist write name/main.tf into it first.
model::Stack stack(const std::filesystem::path& root, std::string name, bool disabled = false) {
  model::Stack s;
  s.Name = name;
  s.Path = (root / name).string();
  s.Disabled = disabled;
  return s;
}

// The hook runs before by default and runs "true", so it passes the timing and run-argument checks
// unless a test changes those fields.
model::Hook hook(std::string name, std::vector<std::string> run = {"true"}) {
  model::Hook h;
  h.Name = std::move(name);
  h.Before = true;
  h.Run = std::move(run);
  return h;
}

// Input keeps only a pointer to config, so config must outlive the call; the two flags turn on the
// dependency and target checks, which are skipped otherwise.
Output run(const model::Config& config, bool dependencies = false, bool targets = false) {
  Input in;
  in.Config = &config;
  in.Dependencies = dependencies;
  in.Targets = targets;
  return Run(in);
}

// With no stacks at all, exactly one error is reported and nothing is warned.
TEST(PreflightTest, EmptyConfigurationHasNoActiveStacks) {
  model::Config config;
  const Output out = run(config);
  EXPECT_EQ(texts(out.Errors), std::vector<std::string>{"no active stacks defined"});
  EXPECT_TRUE(out.Warnings.empty());
}

TEST(PreflightTest, StacksWithoutANameOrWithARepeatedNameAreRefused) {
  TempDir tmp;
  tmp.Write("a/main.tf", "");
  tmp.Write("b/main.tf", "");
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  };
  // Positions count from 1, and a name made only of whitespace counts as missing; two empty names
  // are each reported by position, not as a repeated name.
  const Case cases[] = {
      {{"a", "b"}, {}},
      {{"", "a", " \t"}, {"stack at position 1 has no name", "stack at position 3 has no name"}},
      // Each repeated name once, in the order of its first entry, with its count.
      {{"b", "a", "b", "a", "b"}, {"b stack is defined 3 times", "a stack is defined 2 times"}},
      {{"", ""}, {"stack at position 1 has no name", "stack at position 2 has no name"}},
  };
  for (const Case& c : cases) {
    // A fresh config per case, so findings from one case never leak into the next.
    model::Config config;
    for (const std::string& name : c.names) {
      model::Stack s = stack(tmp.path(), name);
      // Every entry gets a directory that exists, so only the names are at fault.
      s.Path = tmp.path().string();
      config.Stacks.push_back(s);
    }
    EXPECT_EQ(texts(run(config).Errors), c.want) << ::testing::PrintToString(c.names);
  }
}

// Three targets, so each faulty stack is reported three times, target by target and in stack
// order; the disabled "gone" stack still has its directory checked.
TEST(PreflightTest, DirectoriesAreCheckedOncePerTarget) {
  TempDir tmp;
  tmp.Write("net/main.tf", "");
  tmp.Write("file", "");
  model::Config config;
  config.Stacks = {stack(tmp.path(), "net"), stack(tmp.path(), "gone", /*disabled=*/true)};
  // "file" exists on disk as a regular file, so it fails the directory check with the same wording
  // as a missing path.
  model::Stack file = stack(tmp.path(), "file");
  config.Stacks.push_back(file);
  config.Targets = {{"a", {}}, {"b", {}}, {"c", {}}};
  const std::string gone = (tmp.path() / "gone").string();
  const std::string file_path = (tmp.path() / "file").string();
  // A missing path and a path that is not a directory share one message form.
  const std::string missing = "non existent path " + gone + " to gone stack";
  const std::string not_dir = "non existent path " + file_path + " to file stack";
  // Expected: gone then file, repeated for targets a, b and c.
  EXPECT_EQ(texts(run(config).Errors),
            (std::vector<std::string>{missing, not_dir, missing, not_dir, missing, not_dir}));
}

// Enough stacks that the paths are stat'ed by several threads: every finding must still be
// there once per target, in the order of the stacks, and variable files in byte order.
TEST(PreflightTest, ManyPathsKeepTheirFindingsInOrder) {
  TempDir tmp;
  struct Kind {
    int every;  // the stacks whose index is a multiple of this get the fault
    std::string_view what;
  };
  // Faults overlap by index; gone is tested first, so an index that is a multiple of both 7 and
  // 11, such as 77, is missing rather than a file, and index 0 is missing too.
  const Kind missing{7, "missing"};
  const Kind file{11, "file"};
  const Kind no_vars{5, "no vars"};
  constexpr int kStacks = 3000;
  model::Config config;
  std::vector<std::string> dir_findings;
  std::vector<std::string> var_findings;
  for (int i = 0; i < kStacks; ++i) {
    // Zero-padded names keep byte order equal to index order, for example s00009 before s00010,
    // which the sorted variable findings rely on.
    const std::string name = fmt::format("s{:05}", i);
    const bool gone = i % missing.every == 0;
    if (gone) {
      // Nothing on disk.
    } else if (i % file.every == 0) {
      // A plain file under the stack's own name, so the stack path is not a directory.
      tmp.Write(name, "");
    } else {
      tmp.Write(name + "/main.tf", "");
      // Only indexes that are not multiples of 5 get the variable file; index 10, for example, has
      // main.tf but no common.tfvars.
      if (i % no_vars.every != 0) tmp.Write(name + "/common.tfvars", "");
    }
    config.Stacks.push_back(stack(tmp.path(), name));
    const std::string path = (tmp.path() / name).string();
    // Directory findings only for missing and plain-file stacks.
    if (gone || i % file.every == 0) {
      dir_findings.push_back("non existent path " + path + " to " + name + " stack");
    }
    // A variable finding is expected for every stack whose directory lacks common.tfvars,
    // including those whose directory does not exist or is a file.
    if (gone || i % file.every == 0 || i % no_vars.every == 0) {
      var_findings.push_back("required variable file " + path + "/common.tfvars not found");
    }
  }
  model::Variable common;
  common.Path = "common.tfvars";
  // With root "stack" the relative path is joined to each stack's directory, which is why the
  // expected message ends in path/common.tfvars.
  common.Root = "stack";
  common.Required = true;
  config.Variables = {common};
  // Two targets without attributes: the directory findings repeat for dev and for prod.
  config.Targets = {{"dev", {}}, {"prod", {}}};
  // Expected order: the directory findings for dev, again for prod, then the variable findings
  // once, since the rendered file paths are the same under both targets.
  std::vector<std::string> want = dir_findings;
  want.insert(want.end(), dir_findings.begin(), dir_findings.end());
  want.insert(want.end(), var_findings.begin(), var_findings.end());
  const std::vector<std::string> got = texts(run(config).Errors);
  // Checking the size first keeps the index loop in range and names the first mismatching finding.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "finding " << i;
}

// Many stacks in one folder: every kind of entry is answered as stat answers it, whether the
// first stacks of the folder resolve or not.
TEST(PreflightTest, AFolderOfManyStacksIsCheckedLikeSingleStacks) {
  struct Kind {
    std::string name;
    // Whether stat should resolve the entry to a directory, and so produce no finding.
    bool ok;
    // Makes the entry at `path` (absent: nothing to make).
    std::function<void(const std::filesystem::path& path, const std::filesystem::path& root)> make;
  };
  // Links to a directory count as directories; a link to a file, a dangling link and a fifo fail
  // like a missing path.
  const std::vector<Kind> kinds = {
      {"missing", false, [](const auto&, const auto&) {}},
      {"dir", true, [](const auto& p, const auto&) { std::filesystem::create_directory(p); }},
      {"file", false, [](const auto& p, const auto&) { std::ofstream(p) << ""; }},
      {"link to dir", true,
       [](const auto& p, const auto& root) {
         // The link targets are written below for each pass; "nowhere" is never created.
         std::filesystem::create_directory_symlink(root / "target-dir", p);
       }},
      {"link to file", false,
       [](const auto& p, const auto& root) {
         std::filesystem::create_symlink(root / "target-file", p);
       }},
      {"dangling link", false,
       [](const auto& p, const auto& root) {
         std::filesystem::create_symlink(root / "nowhere", p);
       }},
      {"fifo", false, [](const auto& p, const auto&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // Twelve stacks of each kind share the one folder.
  constexpr int kEach = 12;
  // Missing stacks first: no path through the folder resolves at the start.
  for (const bool missing_first : {true, false}) {
    // A fresh TempDir per pass, so links and the fifo from the first pass cannot clash with the
    // second.
    TempDir tmp;
    tmp.Write("target-dir/main.tf", "");
    tmp.Write("target-file", "");
    std::vector<Kind> order = kinds;
    // Rotating by one moves "missing" to the end, so the folder now starts with real directories.
    if (!missing_first) std::rotate(order.begin(), order.begin() + 1, order.end());
    model::Config config;
    std::vector<std::string> want;
    for (const Kind& kind : order) {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = fmt::format("{}-{}", kind.name, i);
        const std::filesystem::path path = tmp.path() / "stacks" / name;
        // The shared stacks folder is created on the first entry; later calls find it already
        // there.
        std::filesystem::create_directories(path.parent_path());
        kind.make(path, tmp.path());
        model::Stack s;
        s.Name = name;
        s.Path = path.string();
        config.Stacks.push_back(s);
        // Only kinds that are not ok add an expected finding, in the same order as the stacks.
        if (!kind.ok) want.push_back("non existent path " + s.Path + " to " + name + " stack");
      }
    }
    // Paths that name the folder's entries in other words.
    for (const char* path : {"stacks/dir-0/", "stacks/dir-0/.", "stacks/./dir-1"}) {
      // Each of these spellings names an existing directory, through a trailing slash, a trailing
      // dot or a dot segment, so none may produce a finding; the raw path is also the stack name.
      model::Stack s;
      s.Name = path;
      s.Path = (tmp.path() / path).string();
      config.Stacks.push_back(s);
    }
    // No targets are configured here, so each finding appears once.
    EXPECT_EQ(texts(run(config).Errors), want) << "missing first: " << missing_first;
  }
}

// "{{ stack }}" takes the stack's name and "{{ env }}" the target's attribute: under dev the path
// renders to stacks/net/dev, which exists, and under prod to stacks/net/prod, which does not.
TEST(PreflightTest, PlaceholderPathsAreRenderedPerTarget) {
  TempDir tmp;
  tmp.Write("stacks/net/dev/main.tf", "");
  model::Config config;
  model::Stack s;
  s.Name = "net";
  s.Path = (tmp.path() / "stacks/{{ stack }}/{{ env }}").string();
  config.Stacks = {s};
  config.Targets = {{"dev", {{"env", "dev"}}}, {"prod", {{"env", "prod"}}}};
  EXPECT_EQ(texts(run(config).Errors),
            std::vector<std::string>{"non existent path " + (tmp.path() / "stacks/net/prod").string() +
                                     " to net stack"});
}

// dev.tfvars exists and prod.tfvars does not; dir.tfvars is a directory holding a file, so it
// counts as not found, once for both targets because its path has no placeholder.
TEST(PreflightTest, RequiredVariableFilesReportedOnceSortedAndOnlyWhenRequired) {
  TempDir tmp;
  tmp.Write("net/main.tf", "");
  tmp.Write("vars/dev.tfvars", "");
  tmp.Write("vars/dir.tfvars/x", "");
  model::Config config;
  config.Stacks = {stack(tmp.path(), "net")};
  config.Targets = {{"dev", {{"env", "dev"}}}, {"prod", {{"env", "prod"}}}};
  model::Variable per_env;
  per_env.Path = (tmp.path() / "vars/{{ env }}.tfvars").string();
  per_env.Root = "config";
  per_env.Required = true;
  // Copying per_env keeps root "config" and Required, so only the path differs.
  model::Variable dir = per_env;
  dir.Path = (tmp.path() / "vars/dir.tfvars").string();
  // Not required, so its file is never looked for and gives no finding.
  model::Variable optional;
  optional.Path = "never-checked.tfvars";
  model::Variable bad_root;
  bad_root.Root = "module";
  config.Variables = {per_env, dir, optional, bad_root};
  // The invalid root comes first, counted from 1 as item 4; the missing files follow sorted by
  // path, dir.tfvars before prod.tfvars.
  EXPECT_EQ(texts(run(config).Errors),
            (std::vector<std::string>{
                "variable item 4 has invalid root",
                "required variable file " + (tmp.path() / "vars/dir.tfvars").string() +
                    " not found",
                "required variable file " + (tmp.path() / "vars/prod.tfvars").string() +
                    " not found"}));
}

// Each stack's placeholders are filled with its own name and the target at hand, whether or
// not its directory has placeholders of its own; a target's "stack" attribute never replaces
// the name.
TEST(PreflightTest, RequiredVariableFilesFollowEachStackAndTarget) {
  TempDir tmp;
  tmp.Write("a/main.tf", "");
  tmp.Write("a/a.tfvars", "");
  tmp.Write("b/main.tf", "");
  const std::string root = tmp.path().string();
  model::Config config;
  model::Stack a;
  a.Name = "a";
  a.Path = root + "/{{ stack }}";
  model::Stack b;
  b.Name = "b";
  b.Path = root + "/b";
  config.Stacks = {a, b};
  // The dev target's "stack" attribute must not replace a stack's own name when placeholders are
  // filled.
  config.Targets = {{"dev", {{"env", "dev"}, {"stack", "x"}}}, {"prod", {{"env", "prod"}}}};
  struct Case {
    std::string name;
    std::string path;
    std::string root;
    model::StringSet stacks;
    model::Attributes when;
    std::vector<std::string> want;
  };
  // Traced: the first case skips a, whose a.tfvars exists, and reports b/b.tfvars; the third case
  // skips dev through its condition; the fourth ignores the stack condition and follows the list
  // {"b"}; a list naming only an unknown stack gives nothing; a shared path is reported once.
  const Case cases[] = {
      {"stack name in a stack's file",
       "{{ stack }}.tfvars",
       "stack",
       {},
       {},
       {"required variable file " + root + "/b/b.tfvars not found"}},
      {"target in a stack's file",
       "{{ env }}.tfvars",
       "stack",
       {"a"},
       {},
       {"required variable file " + root + "/a/dev.tfvars not found",
        "required variable file " + root + "/a/prod.tfvars not found"}},
      {"condition on the target",
       root + "/{{ env }}-only.tfvars",
       "config",
       {},
       {{"env", "prod"}},
       {"required variable file " + root + "/prod-only.tfvars not found"}},
      {"condition on the stack is left to the list",
       root + "/{{ stack }}.x",
       "config",
       {"b"},
       {{"stack", "a"}},
       {"required variable file " + root + "/b.x not found"}},
      {"one file for one stack",
       root + "/shared.tfvars",
       "config",
       {"b"},
       {},
       {"required variable file " + root + "/shared.tfvars not found"}},
      {"one file for no stack", root + "/ghost.tfvars", "config", {"ghost"}, {}, {}},
      {"one file for every stack",
       root + "/all.tfvars",
       "config",
       {},
       {},
       {"required variable file " + root + "/all.tfvars not found"}},
  };
  // Each case replaces Variables, so the cases do not add up.
  for (const Case& c : cases) {
    model::Variable variable;
    variable.Path = c.path;
    variable.Root = c.root;
    variable.Stack = c.stacks;
    variable.When = c.when;
    variable.Required = true;
    config.Variables = {variable};
    EXPECT_EQ(texts(run(config).Errors), c.want) << c.name;
  }
}

// db's directory always exists; only net's path changes per case.
TEST(PreflightTest, EachTargetReportsItsOwnDirectories) {
  TempDir tmp;
  tmp.Write("net/dev/main.tf", "");
  tmp.Write("db/main.tf", "");
  const std::string root = tmp.path().string();
  struct Case {
    std::string name;
    std::string path;
    std::vector<std::string> want;
  };
  // Unlike variable files, a directory path without a target placeholder is still reported once
  // per target, as the first case expects two identical findings.
  const Case cases[] = {
      {"missing under both targets",
       root + "/{{ stack }}/x",
       {"non existent path " + root + "/net/x to net stack",
        "non existent path " + root + "/net/x to net stack"}},
      {"missing under one target",
       root + "/{{ stack }}/{{ env }}",
       {"non existent path " + root + "/net/prod to net stack"}},
      {"present under both targets", root + "/{{ stack }}", {}},
  };
  for (const Case& c : cases) {
    model::Config config;
    model::Stack net;
    net.Name = "net";
    net.Path = c.path;
    model::Stack db;
    db.Name = "db";
    db.Path = root + "/db";
    config.Stacks = {net, db};
    config.Targets = {{"dev", {{"env", "dev"}}}, {"prod", {{"env", "prod"}}}};
    EXPECT_EQ(texts(run(config).Errors), c.want) << c.name;
  }
}

// Hooks are numbered from 0, unlike stacks; a repeated name points back to the nearest earlier
// definition, so index 4 names 2, not 0.
TEST(PreflightTest, HookChecks) {
  TempDir tmp;
  tmp.Write("net/main.tf", "");
  model::Config config;
  config.Stacks = {stack(tmp.path(), "net")};
  // blank also has no run arguments, yet only its missing name is reported.
  model::Hook blank = hook("  ", {});
  model::Hook never = hook("never");
  // Neither before nor after is set on this hook.
  never.Before = false;
  model::Hook wrong = hook("wrong", {});
  wrong.Stack = {"net", "ghost"};
  // "plan" passes and "Plan" fails, so action names are matched with case.
  wrong.Action = {"plan", "Plan"};
  config.Hooks = {hook("lint"), blank, hook("lint"), never, hook("lint"), wrong};
  EXPECT_EQ(texts(run(config).Errors),
            (std::vector<std::string>{
                "hook at index 1 has no name",
                "lint hook at index 2 already defined at index 0",
                "never hook does not run before or after",
                "lint hook at index 4 already defined at index 2",
                "wrong hook has no run arguments",
                "wrong hook has non existent stack ghost",
                "wrong hook has invalid action Plan",
            }));
}

TEST(PreflightTest, TargetChecksOnlyWhenAsked) {
  TempDir tmp;
  tmp.Write("net/main.tf", "");
  model::Config config;
  config.Stacks = {stack(tmp.path(), "net")};
  // The default supplies region, so no target is faulted for lacking it.
  config.Default = {{"region", "eu"}};
  config.Attributes = {"env", "region"};
  // The target " " is at position 2 and dev sets env, so only the blank name and prod's missing
  // env are reported.
  config.Targets = {{"dev", {{"env", ""}}}, {" ", {}}, {"prod", {}}};
  // Without the targets flag the same faulty targets raise no error.
  EXPECT_TRUE(run(config).Errors.empty());
  EXPECT_EQ(texts(run(config, false, true).Errors),
            (std::vector<std::string>{"target name is empty at position 2",
                                      "prod target does not have env attribute"}));
}

TEST(PreflightTest, DependencyChecks) {
  TempDir tmp;
  for (const char* name : {"net", "db", "app", "old"}) tmp.Write(std::string(name) + "/main.tf", "");
  model::Config config;
  config.Stacks = {stack(tmp.path(), "net"), stack(tmp.path(), "db"), stack(tmp.path(), "app"),
                   stack(tmp.path(), "old", /*disabled=*/true)};
  // Builds a dependency of stack_name on each name in needs.
  auto dep = [](std::string stack_name, model::StringSet needs) {
    model::Dependency d;
    d.Stack = std::move(stack_name);
    d.Needs = std::move(needs);
    return d;
  };
  config.Dependencies = {dep("app", {"db", "legacy"}), dep("db", {"old"}),
                         dep("ghost", {"net"})};
  Output out = run(config, /*dependencies=*/true);
  // The graph the checks built is handed on for the selection.
  ASSERT_NE(out.Graph, nullptr);
  // Four stacks, the disabled one included, plus legacy and ghost, which only the dependencies
  // name.
  EXPECT_EQ(out.Graph->NumVertices(), 6u);
  // The db error comes before the app error even though app's dependency is listed first.
  EXPECT_EQ(texts(out.Errors), (std::vector<std::string>{"db depends on disabled stack old",
                                                         "app depends on unknown stack legacy"}));
  // A name that only the dependencies mention is a vertex of its own, and so is warned about.
  EXPECT_EQ(texts(out.Warnings),
            (std::vector<std::string>{"dependencies stated for unknown stack legacy",
                                      "dependencies stated for unknown stack ghost"}));

  // Off: nothing about dependencies, even for a cycle.
  config.Dependencies = {dep("net", {"db"}), dep("db", {"net"})};
  // A cycle is not reported while the dependency checks are off.
  EXPECT_TRUE(run(config).Errors.empty());
  out = run(config, true);
  ASSERT_EQ(out.Errors.size(), 1u);
  // Both stacks of the two-node cycle are named in the message.
  EXPECT_EQ(out.Errors[0].Message(),
            "stacks have at least one dependency cycle involving: net, db");
  // When a cycle is found, no graph is handed on.
  EXPECT_EQ(out.Graph, nullptr);

  // A stack that needs itself gets a different message from a longer cycle.
  config.Dependencies = {dep("net", {"net"})};
  out = run(config, true);
  ASSERT_EQ(out.Errors.size(), 1u);
  // rfind starting at position 0 can only match at the start, so this checks that the message
  // begins with the prefix.
  EXPECT_EQ(out.Errors[0].Message().rfind("cycle detected in graph", 0), 0u)
      << out.Errors[0].Message();
}

}  // namespace
}  // namespace stratoweft::preflight
