// --changed-since from the outside, on real git repositories made in each test: which stacks a
// change selects and why, dependants and prerequisites, removed stacks, an unreadable base
// configuration, the failures of git and an interrupt while git runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/journal.h"
#include "support/shell.h"

namespace stratoweft::e2e::changed_since_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A chain net -> db -> app -> web, a stack with a local module, one that watches a script, a
// variable file per environment and a backend whose key holds the stack's name.
constexpr const char* kChangedConfig = R"(targets:
  dev: {env: dev}
  prod: {env: prod}
stacks:
  - net
  - db
  - app
  - web
  - name: jobs
    watch: [scripts/*.sh]
  - legacy
variables:
  - path: "{{ env }}.tfvars"
backend:
  bucket: state
  key: "{{ stack }}.tfstate"
dependencies:
  - {stack: db, needs: net}
  - {stack: app, needs: db}
  - {stack: web, needs: app}
)";

// One empty entry for each of the six stacks that kChangedConfig lists; the removed-stack test
// depends on legacy being among them.
const std::map<std::string, std::string> kChangedStacks = {
    {"net", ""}, {"db", ""}, {"app", ""}, {"web", ""}, {"jobs", ""}, {"legacy", ""}};

// A StandinRepo made into a git repository. Its base commit is on main and the work goes on a
// feature branch, so each test commits its changes on feature and compares against main.
class GitRepo : public StandinRepo {
 public:
  // The files are written before init and the base commit so that main's base holds them. The
  // feature branch is made last, which leaves main at the base commit. Ignoring journal.txt means
  // that file is never committed and never counts as an uncommitted change.
  explicit GitRepo(const std::string& config = kChangedConfig)
      : StandinRepo(config, kChangedStacks) {
    // The module source "../modules/svc" is how a change under modules/svc reaches app in the
    // local-module case.
    dir_.Write("app/modules.tf", "module \"svc\" {\n  source = \"../modules/svc\"\n}\n");
    dir_.Write("modules/svc/main.tf", "# a service\n");
    // The target dev renders "{{ env }}.tfvars" to dev.tfvars, so changing db/dev.tfvars selects
    // db when planning dev.
    dir_.Write("db/dev.tfvars", "size = 1\n");
    dir_.Write("db/prod.tfvars", "size = 3\n");
    dir_.Write("scripts/seed.sh", "echo seed\n");
    dir_.Write(".gitignore", "journal.txt\n");
    Git("init -q -b main");
    Commit("base");
    Git("checkout -q -b feature");
  }

  void Write(const std::string& file, const std::string& content) { dir_.Write(file, content); }

  void Git(const std::string& args) const { GitIn(path(), args); }
  // Sets the commit identity and turns signing off on each call, so commits work without any
  // global git configuration. Standard error is folded into out so a failure shows git's own text.
  // The ASSERT ends only this helper, not the calling test.
  static void GitIn(const fs::path& dir, const std::string& args) {
    const testing::Shell shell = testing::RunShell(
        "cd '" + dir.string() +
        "' && git -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false " + args +
        " 2>&1");
    ASSERT_EQ(shell.status, 0) << "git " << args << ": " << shell.out;
  }
  // add -A stages everything except journal.txt. --allow-empty stops the commit from failing when
  // nothing is staged. The message is wrapped in single quotes, so it must not contain one.
  void Commit(const std::string& message) const {
    Git("add -A");
    Git("commit -q --allow-empty -m '" + message + "'");
  }
  // Returns the first seven characters of the merge-base hash, the form the outputs are compared
  // against. The exit status is not checked.
  std::string MergeBase(const std::string& ref = "main") const {
    return testing::RunShell("cd '" + path().string() + "' && git merge-base " + ref + " HEAD")
        .out.substr(0, 7);
  }
};

// The stack names of a dry run's "level" lines, in order, and each line.
std::vector<std::string> PlannedStacks(const std::string& out) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("level ")) {
      // Skips the token after "level " and takes the next word as the name. For example, in "level
      // 0  db  x", find(' ', 6) gives 7, the name starts at 9, and "db" is taken. With no space
      // after the name, the rest of the line is taken.
      std::size_t name = line.find_first_not_of(' ', line.find(' ', 6));
      names.push_back(line.substr(name, line.find(' ', name) - name));
    }
    start = end + 1;
  }
  return names;
}

// Each case commits its writes on feature and dry-runs a plan of dev since main. It checks the
// planned stacks in order and every reason. An empty stack list means the whole output must be the
// single "no stacks changed" line.
TEST(ChangedSinceTest, EachKindOfChangeSelectsItsStacksWithTheReason) {
  const struct {
    const char* name;
    std::map<std::string, std::string> writes;
    std::vector<std::string> stacks;
    std::vector<std::string> reasons;
  } cases[] = {
      {"a stack's file", {{"web/main.tf", "# changed\n"}}, {"web"}, {"changed-files:web/main.tf"}},
      {"the target's variable file",
       {{"db/dev.tfvars", "size = 2\n"}},
       {"db", "app", "web"},
       {"variables:db/dev.tfvars", "dependant-of:db", "dependant-of:app"}},
      {"a local module",
       {{"modules/svc/main.tf", "# changed\n"}},
       {"app", "web"},
       {"module:modules/svc/main.tf", "dependant-of:app"}},
      {"a watched file",
       {{"scripts/seed.sh", "echo other\n"}},
       {"jobs"},
       {"watch:scripts/seed.sh"}},
      {"the rendered backend key",
       {{"stratoweft.yml",
         [] {
           // 21 is the length of "\"{{ stack }}.tfstate\"" with its quotes. Prefixing the key
           // changes the rendered backend key of every stack, so all six are selected.
           std::string config = kChangedConfig;
           config.replace(config.find("\"{{ stack }}.tfstate\""), 21, "\"v2/{{ stack }}.tfstate\"");
           return config;
         }()}},
       {"net", "db", "app", "web", "jobs", "legacy"},
       {"config:backend.key"}},
      {"files the run writes", {{"net/stratoweft.tf", "#\n"}, {"net/.terraform/x", "x"}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    for (const auto& [file, content] : c.writes) repo.Write(file, content);
    repo.Commit("change");
    const RunResult result =
        RunStratoweft(repo.Options({"plan", "dev", "--changed-since", "main", "--dry-run"}));
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    if (c.stacks.empty()) {
      EXPECT_EQ(result.out, "no stacks changed since main (merge base " + repo.MergeBase() + ")\n");
      continue;
    }
    EXPECT_EQ(PlannedStacks(result.out), c.stacks) << result.out;
    for (const std::string& reason : c.reasons) EXPECT_THAT(result.out, HasSubstr(reason));
    EXPECT_THAT(result.out, HasSubstr("changed since main: merge base " + repo.MergeBase()));
    // A dry run must start no process at all.
    EXPECT_THAT(repo.Starts(), IsEmpty());
  }
}

// plan and validate take the changed stack's dependants by default. apply, destroy, run and init
// take only the changed stack unless --dependants is given, and -d adds the prerequisite net. Both
// lists are sorted, so only membership is compared. One repository serves every case, since each
// run is a dry run.
TEST(ChangedSinceTest, DependantsAndPrerequisitesFollowTheCommandsDefaults) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> stacks;
  } cases[] = {
      {{"plan", "dev"}, {"db", "app", "web"}},
      {{"plan", "dev", "--dependants=false"}, {"db"}},
      {{"plan", "dev", "--dependants=false", "-d"}, {"net", "db"}},
      {{"validate", "dev"}, {"db", "app", "web"}},
      {{"apply", "dev"}, {"db"}},
      {{"apply", "dev", "--dependants"}, {"db", "app", "web"}},
      {{"destroy", "dev"}, {"db"}},
      {{"run", "dev", "true"}, {"db"}},
      {{"init", "dev"}, {"db"}},
      {{"init", "dev", "--dependants"}, {"db", "app", "web"}},
  };
  GitRepo repo;
  repo.Write("db/main.tf", "# changed\n");
  repo.Commit("db");
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--changed-since", "main", "--dry-run"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = RunStratoweft(repo.Options(args));
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    std::vector<std::string> planned = PlannedStacks(result.out);
    std::vector<std::string> want = c.stacks;
    std::sort(planned.begin(), planned.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(planned, want) << result.out;
  }
}

TEST(ChangedSinceTest, ARunStartsTerraformOnlyInTheChangedStacks) {
  GitRepo repo;
  // The change is written but never committed.
  repo.Write("web/main.tf", "# changed\n");
  // Uncommitted changes count unless turned off.
  const RunResult result =
      RunStratoweft(repo.Options({"apply", "dev", "--changed-since", "main", "-c", "1"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  std::set<std::string> dirs;
  // Only terraform starts are counted. Their working directories are reduced to a set of names, so
  // several starts in web count once.
  for (const auto& start : repo.Starts("terraform")) dirs.insert(fs::path(start.cwd).filename());
  EXPECT_EQ(dirs, std::set<std::string>{"web"});

  // With uncommitted changes switched off, the same uncommitted write leaves nothing changed.
  const RunResult committed = RunStratoweft(
      repo.Options({"apply", "dev", "--changed-since", "main", "--changed-uncommitted=false"}));
  ASSERT_EQ(committed.exit_code, 0) << Describe(committed);
  EXPECT_EQ(committed.out, "no stacks changed since main (merge base " + repo.MergeBase() + ")\n");
}

TEST(ChangedSinceTest, ARemovedStackIsNeverRunAndNamesItsDestroyCommand) {
  GitRepo repo;
  std::string config = kChangedConfig;
  // 11 is the length of "  - legacy\n". The stack leaves both the configuration and the tree in
  // one commit.
  config.replace(config.find("  - legacy\n"), 11, "");
  repo.Write("stratoweft.yml", config);
  fs::remove_all(repo.path() / "legacy");
  repo.Commit("remove legacy");
  const RunResult result = RunStratoweft(repo.Options({"plan", "dev", "--changed-since", "main"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_THAT(result.err,
              HasSubstr("legacy was removed since main; run \"stratoweft destroy dev -s legacy\" "
                        "on main before merging"));
  EXPECT_EQ(result.out, "no stacks changed since main (merge base " + repo.MergeBase() + ")\n");
  EXPECT_THAT(repo.Starts(), IsEmpty());

  // A dry run of the same removal must still end with code 0.
  const RunResult dry =
      RunStratoweft(repo.Options({"plan", "dev", "--changed-since", "main", "--dry-run"}));
  EXPECT_EQ(dry.exit_code, 0) << Describe(dry);
}

TEST(ChangedSinceTest, AnUnreadableBaseConfigurationSelectsEveryStackWithAWarning) {
  GitRepo repo;
  // Gives main a second commit whose configuration does not parse. -B then resets feature onto it,
  // so the merge base holds the broken file while feature's own commit mends it.
  repo.Git("checkout -q main");
  repo.Write("stratoweft.yml", "stacks: [net\n");
  repo.Commit("broken");
  repo.Git("checkout -q -B feature");
  repo.Write("stratoweft.yml", kChangedConfig);
  repo.Commit("mended");
  const RunResult result =
      RunStratoweft(repo.Options({"apply", "dev", "--changed-since", "main", "--dry-run"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("cannot be read, so every stack counts as changed"));
  // Six is every stack in kChangedConfig.
  EXPECT_EQ(PlannedStacks(result.out).size(), 6u) << result.out;
  EXPECT_THAT(result.out, HasSubstr("config:unreadable"));
}

TEST(ChangedSinceTest, GitFailuresEndWithCodeThreeAndGitsText) {
  GitRepo repo;
  // The misspelt ref does not exist, so git cannot resolve it.
  const RunResult unknown =
      RunStratoweft(repo.Options({"plan", "dev", "--changed-since", "origin/mian"}));
  EXPECT_EQ(unknown.exit_code, 3) << Describe(unknown);
  EXPECT_THAT(unknown.err, HasSubstr("unknown revision origin/mian: fatal: "));
  EXPECT_THAT(unknown.err, HasSubstr("change detection has failed"));
  EXPECT_THAT(repo.Starts(), IsEmpty());

  testing::TempDir plain;
  plain.Write("stratoweft.yml", "stacks: [a]\n");
  plain.Write("a/main.tf", "#\n");
  // Reuses the repository's options for their environment and points only the working directory at
  // a folder outside any git work tree.
  RunOptions options = repo.Options({"plan", "--changed-since", "main"});
  options.cwd = plain.path();
  const RunResult outside = RunStratoweft(options);
  EXPECT_EQ(outside.exit_code, 3) << Describe(outside);
  EXPECT_THAT(outside.err, HasSubstr("--changed-since needs a git work tree: fatal: "));

  // A shallow clone of two branches that parted before its depth has no merge base to find.
  repo.Write("db/main.tf", "# feature\n");
  // One commit on feature and one on main make the branches diverge after the base commit. A
  // depth-1 clone then holds both tips but not the base commit they share.
  repo.Commit("feature");
  repo.Git("checkout -q main");
  repo.Write("net/main.tf", "# main\n");
  repo.Commit("main");
  testing::TempDir clones;
  GitRepo::GitIn(clones.path(), "clone -q --depth 1 --no-single-branch --branch feature 'file://" +
                                    repo.path().string() + "' clone");
  options.cwd = clones.path() / "clone";
  options.args = {"plan", "dev", "--changed-since", "origin/main"};
  const RunResult shallow = RunStratoweft(options);
  EXPECT_EQ(shallow.exit_code, 3) << Describe(shallow);
  EXPECT_THAT(shallow.err,
              HasSubstr("no merge base of origin/main and HEAD: the clone is shallow; fetch full "
                        "history (fetch-depth: 0) or git fetch --deepen"));
}

TEST(ChangedSinceTest, AnInterruptStopsGitAndEndsWithCodeThree) {
  GitRepo repo;
  testing::TempDir bin;
  const fs::path mark = bin.path() / "started";
  const fs::path git = bin.Write("git", "#!/bin/sh\n: > '" + mark.string() + "'\nexec sleep 600\n");
  fs::permissions(git, fs::perms::owner_all);
  RunOptions options = repo.Options({"plan", "dev", "--changed-since", "main"});
  // Put first so it is found on PATH before the real git.
  options.path_prefix.insert(options.path_prefix.begin(), bin.path());
  auto process = Process::Start(StratoweftBinary(), options);
  // Waiting for the mark makes the SIGINT land while git runs rather than before git has started.
  ASSERT_TRUE(testing::AwaitInFolder(
      bin.path(), [&] { return fs::exists(mark); }, std::chrono::seconds(120)))
      << "git never started";
  process->Signal(SIGINT);
  const RunResult result = process->Wait();
  EXPECT_EQ(result.exit_code, 3) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("change detection was interrupted"));
  EXPECT_THAT(repo.Starts(), IsEmpty());
}

// The JSON graph must carry the change reasons and must not contain the quoted "all-stacks"
// string.
TEST(ChangedSinceTest, GraphDrawsTheChangedSelection) {
  GitRepo repo;
  repo.Write("app/main.tf", "# changed\n");
  repo.Commit("app");
  const RunResult result =
      RunStratoweft(repo.Options({"graph", "--changed-since", "main", "-f", "json"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_THAT(result.out, HasSubstr("changed-files:app/main.tf"));
  EXPECT_THAT(result.out, HasSubstr("dependant-of:app"));
  EXPECT_THAT(result.out, Not(HasSubstr("\"all-stacks\"")));
}

}  // namespace
}  // namespace stratoweft::e2e::changed_since_test
