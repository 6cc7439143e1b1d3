/*
 * Tests change detection against real git repositories built in temporary directories. ChangeRepo
 * commits four stacks on main and checks out a feature branch at the same commit. Each test
 * writes, removes or commits files, then detects changes from main using the stratoweft.yml on
 * disk. The result maps each changed stack to reasons whose prefix names the kind of change:
 * changed-files, variables, module, watch or config. It also lists removed stacks, warnings and
 * the base commit. Other tests use GIT_TRACE to check the pathspecs git was given. They also cover
 * the Detection object that can start walking before the configuration is read, many stacks at
 * once, git failures and cancellation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "changes/changes.h"
#include "changes/git.h"
#include "model/read_config.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "sync/context.h"

namespace stratoweft::changes {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Counts only commits between the base and HEAD, leaving out edits and untracked files in the work
// tree.
Options Committed() {
  Options options;
  options.Uncommitted = false;
  return options;
}

Options From(std::string ref, std::string dir = "") {
  Options options;
  options.Ref = std::move(ref);
  options.Dir = std::move(dir);
  return options;
}

constexpr const char* kBaseConfig = R"(stacks:
  - net
  - name: app
    watch: [scripts/*.sh]
  - db
  - legacy
dependencies:
  - stack: app
    needs: [net, db]
variables:
  - path: common.tfvars
    root: config
    stack: [db]
  - path: "{{ env }}.tfvars"
backend:
  bucket: state
  key: "{{ stack }}.tfstate"
default:
  env: dev
)";

// A repository with a main branch holding four stacks, and a feature branch checked out at the
// same commit, ready for a change.
class ChangeRepo {
 public:
  // app uses the local module ../modules/web, which in turn uses ./inner, plus a remote module.
  // modules/unused is referenced by nobody, and .gitignore hides ignored/. main and feature start
  // at the same commit, so a fresh repository has no changes.
  ChangeRepo() {
    dir_.Write("stratoweft.yml", kBaseConfig);
    dir_.Write("net/main.tf", "resource \"null_resource\" \"n\" {}\n");
    dir_.Write("app/main.tf",
               "module \"web\" {\n  source = \"../modules/web\"\n}\n"
               "module \"remote\" {\n  source = \"git::https://example.com/x.git\"\n}\n");
    dir_.Write("modules/web/main.tf", "module \"inner\" {\n  source = \"./inner\"\n}\n");
    dir_.Write("modules/web/inner/main.tf", "# inner\n");
    dir_.Write("modules/unused/main.tf", "# nobody's\n");
    dir_.Write("db/main.tf", "# db\n");
    dir_.Write("db/dev.tfvars", "size = 1\n");
    dir_.Write("legacy/main.tf", "# legacy\n");
    dir_.Write("common.tfvars", "region = \"x\"\n");
    dir_.Write("scripts/seed.sh", "echo seed\n");
    dir_.Write(".gitignore", "ignored/\n");
    Git("init -q -b main");
    Commit("base");
    Git("checkout -q -b feature");
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  void Write(const std::string& file, const std::string& content) { dir_.Write(file, content); }
  // Uses remove_all so whole stack folders can be deleted, not just single files.
  void Remove(const std::string& file) { std::filesystem::remove_all(dir_.path() / file); }

  // Passes the committer identity and disables signing on each call, so commits work whatever the
  // host's git settings are. A failing ASSERT ends only this helper, not the calling test.
  void Git(const std::string& args) {
    const testing::Shell shell = testing::RunShell(
        "cd '" + dir_.path().string() +
        "' && git -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false " + args +
        " 2>&1");
    ASSERT_EQ(shell.status, 0) << "git " << args << ": " << shell.out;
  }
  // "add -A" also stages deletions and untracked files. --allow-empty lets the commit succeed when
  // a case wrote nothing.
  void Commit(const std::string& message) {
    Git("add -A");
    Git("commit -q --allow-empty -m '" + message + "'");
  }

  // Reads stratoweft.yml again on every call, so a rewritten configuration in the work tree is the
  // one compared against the base.
  Result<Changes> Detect(Options options = {}) {
    if (options.Ref.empty()) options.Ref = "main";
    options.Dir = dir_.path().string();
    const std::string text = testing::TempDir::Read(dir_.path() / "stratoweft.yml");
    auto [config, err] = model::ParseConfig(text, "stratoweft.yml", ".");
    EXPECT_FALSE(err) << err.Message();
    return changes::Detect(config, options, sync::Background());
  }

 private:
  testing::TempDir dir_;
};

// Records a failure and returns the changed map, which is empty when detection failed.
std::map<std::string, std::vector<std::string>> ChangedOrFail(ChangeRepo& repo,
                                                              Options options = {}) {
  auto [changes, err] = repo.Detect(std::move(options));
  EXPECT_FALSE(err) << err.Message();
  return changes.Changed;
}

// db/dev.tfvars is both a stack file and the target's variable file, so it gets both reasons.
// db/prod.tfvars is only a file, since env is dev. A module used by a module marks app. Generated,
// ignored and unreferenced files mark nothing. Changing the backend key marks all four stacks.
TEST(DetectTest, EachKindOfChangeMarksTheStacksItConcerns) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> writes;
    std::map<std::string, std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"a stack's file", {{"net/main.tf", "# new\n"}}, {{"net", {"changed-files:net/main.tf"}}}},
      {"a new file in a stack", {{"db/extra.tf", "#\n"}}, {{"db", {"changed-files:db/extra.tf"}}}},
      {"a variable file under the target",
       {{"db/dev.tfvars", "size = 2\n"}},
       {{"db", {"changed-files:db/dev.tfvars", "variables:db/dev.tfvars"}}}},
      {"a config-rooted variable file",
       {{"common.tfvars", "#\n"}},
       {{"db", {"variables:common.tfvars"}}}},
      {"a variable file of another target",
       {{"db/prod.tfvars", "#\n"}},
       {{"db", {"changed-files:db/prod.tfvars"}}}},
      {"a module file",
       {{"modules/web/main.tf", "module \"inner\" {\n  source = \"./inner\"\n}\n# x\n"}},
       {{"app", {"module:modules/web/main.tf"}}}},
      {"a module of a module",
       {{"modules/web/inner/main.tf", "# changed\n"}},
       {{"app", {"module:modules/web/inner/main.tf"}}}},
      {"a module nobody uses", {{"modules/unused/main.tf", "# changed\n"}}, {}},
      {"a watched file",
       {{"scripts/seed.sh", "echo other\n"}},
       {{"app", {"watch:scripts/seed.sh"}}}},
      {"generated files",
       {{"net/stratoweft.tf", "#\n"},
        {"net/stratoweft.auto.tfvars", "#\n"},
        {"net/plan.tfplan", "x"},
        {"net/.terraform/x", "x"},
        {"stratoweft--1--plan--net--1.txt", "x"}},
       {}},
      {"an ignored file", {{"ignored/x", "x"}}, {}},
      {"a generated file in a module", {{"modules/web/stratoweft.tf", "#\n"}}, {}},
      {"a module file beside a generated one",
       {{"modules/web/inner/.terraform/x", "x"}, {"modules/web/inner/extra.tf", "#\n"}},
       {{"app", {"module:modules/web/inner/extra.tf"}}}},
      {"the backend key",
       {{"stratoweft.yml", std::string(kBaseConfig)
                               .replace(std::string(kBaseConfig).find("{{ stack }}.tfstate"), 19,
                                        "{{ stack }}/v2.tfstate")}},
       {{"net", {"config:backend.key"}},
        {"app", {"config:backend.key"}},
        {"db", {"config:backend.key"}},
        {"legacy", {"config:backend.key"}}}},
  };
  // Each case gets a fresh repository. The writes are first detected uncommitted, then committed
  // with the default options, and then with uncommitted changes turned off. All three must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeRepo repo;
    for (const auto& [file, content] : c.writes) repo.Write(file, content);
    // Uncommitted and untracked, then committed: the same stacks either way.
    EXPECT_EQ(ChangedOrFail(repo), c.want);
    repo.Commit("change");
    EXPECT_EQ(ChangedOrFail(repo), c.want);
    EXPECT_EQ(ChangedOrFail(repo, Committed()), c.want);
  }
}

// Only the stacks a selection chose are looked at, and each of them gets the reasons a full
// detection gives it: a nested stack still takes the paths below it from its parent.
TEST(DetectTest, ChosenStacksGetTheReasonsOfAFullDetection) {
  // Each writes list is detected for every chosen set below. The result must equal a full
  // detection of the same state, filtered to the chosen names.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> writes;
  };
  const std::vector<Case> cases = {
      {"files of several kinds",
       {{"net/main.tf", "# new\n"},
        {"db/dev.tfvars", "size = 2\n"},
        {"common.tfvars", "#\n"},
        {"modules/web/inner/main.tf", "# changed\n"},
        {"scripts/seed.sh", "echo other\n"},
        {"net/edge/main.tf", "# nested\n"}}},
      {"the configuration",
       {{"stratoweft.yml", std::string(kBaseConfig)
                               .replace(std::string(kBaseConfig).find("  - legacy\n"), 11,
                                        "  - legacy\n  - name: edge\n    path: net/edge\n")},
        {"net/edge/main.tf", "# nested\n"},
        {"modules/web/main.tf", "# x\n"}}},
      {"nothing", {}},
  };
  // The choices cover no stack, single stacks, a pair, all of them, and "edge". edge is defined
  // only by the configuration case, and it sits inside net's folder.
  const std::vector<std::set<std::string>> choices = {
      {}, {"net"}, {"app"}, {"db", "legacy"}, {"edge"}, {"net", "app", "db", "legacy", "edge"}};
  for (const Case& c : cases) {
    ChangeRepo repo;
    for (const auto& [file, content] : c.writes) repo.Write(file, content);
    for (const bool uncommitted : {true, false}) {
      // The second pass commits the same writes, so the uncommitted and committed runs share one
      // repository.
      if (!uncommitted) repo.Commit("change");
      const std::map<std::string, std::vector<std::string>> full = ChangedOrFail(repo);
      for (const std::set<std::string>& chosen : choices) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << chosen.size() << " chosen"
                                          << (uncommitted ? ", uncommitted" : ""));
        std::map<std::string, std::vector<std::string>> want;
        for (const auto& [name, reasons] : full) {
          if (chosen.contains(name)) want[name] = reasons;
        }
        Options options;
        options.Stacks = chosen;
        EXPECT_EQ(ChangedOrFail(repo, options), want);
      }
    }
  }
}

// The arguments after "--" of the last `command` ("diff", "ls-files") in a GIT_TRACE file;
// none when git did not run it.
std::optional<std::vector<std::string>> TracedPathspecs(const std::filesystem::path& trace,
                                                        const std::string& command) {
  // Keeps the last traced call of the command and collects every whitespace-separated word after
  // "--". It returns nullopt when the command never ran.
  std::optional<std::vector<std::string>> found;
  std::istringstream lines(testing::TempDir::Read(trace));
  const std::string marker = "trace: built-in: git " + command + " ";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + marker.size()));
    std::vector<std::string> after;
    bool dashes = false;
    for (std::string word; words >> word;) {
      if (dashes) after.push_back(word);
      if (word == "--") dashes = true;
    }
    found = after;
  }
  return found;
}

// With a few chosen stacks git is asked about their paths alone, and only where that gives what
// a walk of the whole work tree gives; the changes are the same either way.
TEST(DetectTest, GitIsAskedAboutAFewStacksPathsOnlyWhereThatIsExact) {
  using Paths = std::vector<std::string>;
  // An empty list is expected when git diff runs with no pathspec at all. For ls-files, the same
  // case shows up as ":/".
  const Paths whole;  // no pathspec for diff, ":/" for ls-files
  struct Case {
    const char* name;
    std::optional<std::set<std::string>> chosen;
    std::vector<std::pair<std::string, std::string>> writes;
    Paths want;
  };
  const std::string module_outside =
      "module \"x\" {\n  source = \"../../elsewhere\"\n}\n";
  // 11 is the length of "  - legacy\n", so the new stack entry goes right after it.
  const auto with_stack = [](const std::string& stack) {
    std::string config = kBaseConfig;
    return config.replace(config.find("  - legacy\n"), 11, "  - legacy\n" + stack);
  };
  // A narrowed query lists each chosen stack's folder, its variable files, its local modules and
  // the configuration. An empty choice leaves just stratoweft.yml. Watch globs, a module outside
  // the folder, a path containing glob characters, or a stack at "." all fall back to the whole
  // tree.
  const std::vector<Case> cases = {
      {"every stack", std::nullopt, {}, whole},
      {"one stack", std::set<std::string>{"net"}, {}, {"net", "net/dev.tfvars", "stratoweft.yml"}},
      {"a stack with a config-rooted variable file and a module",
       std::set<std::string>{"db"},
       {{"db/main.tf", "module \"web\" {\n  source = \"../modules/web\"\n}\n"}},
       {"common.tfvars", "db", "db/dev.tfvars", "modules/web", "modules/web/inner",
        "stratoweft.yml"}},
      {"no stack", std::set<std::string>{}, {}, {"stratoweft.yml"}},
      {"a stack with watch globs", std::set<std::string>{"net", "app"}, {}, whole},
      {"a module outside the working directory",
       std::set<std::string>{"net"},
       {{"net/main.tf", module_outside}},
       whole},
      {"a stack folder a glob would read",
       std::set<std::string>{"odd"},
       {{"stratoweft.yml", with_stack("  - name: odd\n    path: \"we[ir]d\"\n")},
        {"we[ir]d/main.tf", "#\n"}},
       whole},
      {"a stack at the top",
       std::set<std::string>{"top"},
       {{"stratoweft.yml", with_stack("  - name: top\n    path: .\n")}},
       whole},
  };
  for (const Case& c : cases) {
    for (const bool uncommitted : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (uncommitted ? ", uncommitted" : ""));
      ChangeRepo repo;
      for (const auto& [file, content] : c.writes) repo.Write(file, content);
      // Every case gets edits in net and in a nested module, so the detections have something to
      // agree on.
      repo.Write("net/extra.tf", "# changed\n");
      repo.Write("modules/web/inner/new.tf", "# changed\n");
      if (!uncommitted) repo.Commit("change");
      Options full;
      full.Uncommitted = uncommitted;
      std::map<std::string, std::vector<std::string>> want = ChangedOrFail(repo, full);
      if (c.chosen) {
        // The full detection, filtered to the chosen stacks, is what the narrowed run must return.
        std::erase_if(want, [&](const auto& entry) { return !c.chosen->contains(entry.first); });
      }

      testing::TempDir traces;
      const std::filesystem::path trace = traces.path() / "trace";
      ::setenv("GIT_TRACE", trace.c_str(), 1);
      Options options = full;
      options.Stacks = c.chosen;
      const std::map<std::string, std::vector<std::string>> changed = ChangedOrFail(repo, options);
      ::unsetenv("GIT_TRACE");

      EXPECT_EQ(changed, want);
      EXPECT_EQ(TracedPathspecs(trace, "diff"), c.want);
      if (uncommitted) {
        // Uncommitted runs also list untracked files with the same pathspecs, or ":/" when asked
        // about the whole tree. Committed-only runs never call ls-files.
        EXPECT_EQ(TracedPathspecs(trace, "ls-files"), c.want.empty() ? Paths{":/"} : c.want);
      } else {
        EXPECT_EQ(TracedPathspecs(trace, "ls-files"), std::nullopt);
      }
    }
  }
}

// Walking the whole work tree before the configuration is read finds what a detection that
// waits for it finds.
TEST(DetectTest, AWalkBegunBeforeTheConfigurationFindsTheSame) {
  // The choices are every stack, one stack, or two stacks. The configuration is parsed once, and
  // the changes are written before any detection.
  const std::vector<std::optional<std::set<std::string>>> choices = {
      std::nullopt, std::set<std::string>{"net"}, std::set<std::string>{"app", "db"}};
  ChangeRepo repo;
  repo.Write("net/extra.tf", "# changed\n");
  repo.Write("modules/web/inner/new.tf", "# changed\n");
  repo.Write("common.tfvars", "# changed\n");
  repo.Write("scripts/seed.sh", "echo other\n");
  const std::string text = testing::TempDir::Read(repo.path() / "stratoweft.yml");
  auto [config, parse_err] = model::ParseConfig(text, "stratoweft.yml", ".");
  ASSERT_FALSE(parse_err);
  for (const auto& chosen : choices) {
    Options options;
    options.Ref = "main";
    options.Dir = repo.path().string();
    options.Stacks = chosen;
    // The ordinary one-call detection, used as the reference.
    auto [want, want_err] = Detect(config, options, sync::Background());
    ASSERT_FALSE(want_err) << want_err.Message();
    EXPECT_FALSE(want.Changed.empty());
    // With walk_now, the work tree walk starts when the object is built. Finish then supplies the
    // configuration, and the result, base commit and date must match the reference.
    for (const bool walk_now : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (chosen ? chosen->size() : 99) << " chosen, "
                                        << (walk_now ? "walking at once" : "waiting"));
      Detection detection(options, sync::Background(), walk_now);
      auto [changes, err] = detection.Finish(config, options);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(changes.Changed, want.Changed);
      EXPECT_EQ(changes.Since.Commit, want.Since.Commit);
      EXPECT_EQ(changes.Since.Date, want.Since.Date);
    }
  }
  // Nobody finishes it: git is stopped and the thread ends with the detection.
  Options options;
  options.Ref = "main";
  options.Dir = repo.path().string();
  { Detection abandoned(options, sync::Background(), true); }
}

// Enough stack folders that they are read on several threads while git runs.
TEST(DetectTest, ManyStacksShareALocalModule) {
  // 300 stacks live under many/. Every seventh one (0, 7 … 294, so 43 stacks) uses
  // ../../modules/web, and only those should be marked by the inner module file.
  ChangeRepo repo;
  std::string config = "stacks:\n";
  std::map<std::string, std::vector<std::string>> want;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "s" + std::to_string(i);
    config += "  - {name: " + name + ", path: many/" + name + "}\n";
    std::string text = "resource \"terraform_data\" \"x\" {}\n";
    if (i % 7 == 0) {
      text += "module \"web\" {\n  source = \"../../modules/web\"\n}\n";
      want[name] = {"module:modules/web/inner/main.tf"};
    }
    repo.Write("many/" + name + "/main.tf", text);
  }
  repo.Write("stratoweft.yml", config);
  repo.Commit("many");
  // Moves main to this commit, so the 300 stacks belong to the base and only the later module edit
  // differs.
  repo.Git("branch -f main");
  repo.Write("modules/web/inner/main.tf", "# changed\n");
  EXPECT_EQ(ChangedOrFail(repo), want);
}

// A move counts for the stack it left (net) and the stack it entered (db). A deleted file counts
// for legacy.
TEST(DetectTest, RenamesCountOnBothSidesAndDeletionsCount) {
  ChangeRepo repo;
  repo.Git("mv net/main.tf db/net.tf");
  repo.Remove("legacy/main.tf");
  repo.Commit("move");
  EXPECT_EQ(ChangedOrFail(repo), (std::map<std::string, std::vector<std::string>>{
                                     {"net", {"changed-files:net/main.tf"}},
                                     {"db", {"changed-files:db/net.tf"}},
                                     {"legacy", {"changed-files:legacy/main.tf"}}}));
}

// net is committed, db is modified but not committed, and app/new.tf is untracked. By default all
// three count. With committed changes only, just net counts.
TEST(DetectTest, UncommittedChangesCountUnlessTurnedOff) {
  ChangeRepo repo;
  repo.Write("net/main.tf", "# committed\n");
  repo.Commit("net");
  repo.Write("db/main.tf", "# uncommitted\n");
  repo.Write("app/new.tf", "# untracked\n");
  EXPECT_THAT(ChangedOrFail(repo),
              UnorderedElementsAre(Pair("net", _), Pair("db", _), Pair("app", _)));
  EXPECT_THAT(ChangedOrFail(repo, Committed()),
              UnorderedElementsAre(Pair("net", ElementsAre("changed-files:net/main.tf"))));
}

// main gets a later commit touching db after feature branched off. Since the comparison is against
// the merge base, only feature's change to net is seen.
TEST(DetectTest, TheBaseIsTheMergeBaseNotTheTipOfTheRef) {
  ChangeRepo repo;
  repo.Write("net/main.tf", "# feature\n");
  repo.Commit("feature");
  repo.Git("checkout -q main");
  repo.Write("db/main.tf", "# moved on\n");
  repo.Commit("main moved on");
  repo.Git("checkout -q feature");
  auto [changes, err] = repo.Detect();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(changes.Changed, ElementsAre(Pair("net", _)));
  const testing::Shell base =
      testing::RunShell("cd '" + repo.path().string() + "' && git merge-base main feature");
  // git merge-base prints the hash followed by a newline.
  EXPECT_EQ(changes.Since.Commit + "\n", base.out);
  EXPECT_EQ(changes.Since.Short, changes.Since.Commit.substr(0, 7));
  EXPECT_EQ(changes.Since.Ref, "main");
  EXPECT_THAT(changes.Since.Date, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*"));
}

// legacy is removed from the configuration and from disk. It is listed as removed, and the
// deletion of its files does not put it among the changed stacks.
TEST(DetectTest, RemovedStacksAreReportedAndNeverChanged) {
  ChangeRepo repo;
  std::string config = kBaseConfig;
  config.replace(config.find("  - legacy\n"), 11, "");
  repo.Write("stratoweft.yml", config);
  repo.Remove("legacy");
  repo.Commit("remove legacy");
  auto [changes, err] = repo.Detect();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(changes.Removed, ElementsAre("legacy"));
  EXPECT_FALSE(changes.Changed.contains("legacy"));
  EXPECT_THAT(changes.Changed, IsEmpty());
}

// The broken configuration is committed on main, and feature is reset onto it before the
// configuration is mended. The merge base therefore holds the unreadable file, which gives one
// warning and marks all four stacks with "config:unreadable".
TEST(DetectTest, AnUnreadableBaseConfigurationMarksEveryStack) {
  ChangeRepo repo;
  repo.Git("checkout -q main");
  repo.Write("stratoweft.yml", "stacks: [net\n");
  repo.Commit("broken");
  repo.Git("checkout -q -B feature");
  repo.Write("stratoweft.yml", kBaseConfig);
  repo.Commit("mended");
  auto [changes, err] = repo.Detect();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(changes.Warnings.size(), 1u);
  EXPECT_THAT(changes.Warnings[0].Message(),
              HasSubstr("stratoweft.yml at " + changes.Since.Short +
                        " cannot be read, so every stack counts as changed"));
  EXPECT_EQ(changes.Changed.size(), 4u);
  EXPECT_THAT(changes.Changed["net"], ElementsAre("config:unreadable"));
}

TEST(DetectTest, FailuresCarryGitsTextAndAHint) {
  struct Case {
    const char* name;
    std::string setup;
    std::string ref;
    std::string want;
  };
  // An unknown ref and an orphan branch with no shared history each fail, with git's own text or a
  // hint in the message.
  const std::vector<Case> cases = {
      {"unknown revision", "", "mian", "unknown revision mian: fatal: "},
      {"unrelated histories",
       "checkout -q --orphan lonely && git -c user.name=t -c "
       "user.email=t@example.com commit -q -m lonely",
       "main", "no merge base of main and HEAD: their histories are unrelated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeRepo repo;
    // The setup starts a second git after "&&", which needs the identity again because Git()
    // prefixes only the first git.
    if (!c.setup.empty()) repo.Git(c.setup);
    auto [changes, err] = repo.Detect(From(c.ref));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.want));
  }

  // A directory outside any repository fails, citing --changed-since and git's fatal text.
  testing::TempDir outside;
  auto [config, parse_err] = model::ParseConfig("stacks: [a]\n", "stratoweft.yml", ".");
  ASSERT_FALSE(parse_err);
  auto [changes, err] = Detect(config, From("main", outside.path().string()), sync::Background());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("--changed-since needs a git work tree: fatal: "));
}

TEST(DetectTest, ACancelledContextStopsBeforeGitAndSaysSo) {
  ChangeRepo repo;
  // The context is cancelled before Detect runs, so the error must be ErrInterrupted.
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  cancel();
  const std::string text = testing::TempDir::Read(repo.path() / "stratoweft.yml");
  auto [config, parse_err] = model::ParseConfig(text, "stratoweft.yml", ".");
  ASSERT_FALSE(parse_err);
  auto [changes, err] = Detect(config, From("main", repo.path().string()), ctx);
  EXPECT_TRUE(err.Is(ErrInterrupted));
}

}  // namespace
}  // namespace stratoweft::changes
