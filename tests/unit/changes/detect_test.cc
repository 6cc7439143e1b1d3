#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
  void Remove(const std::string& file) { std::filesystem::remove_all(dir_.path() / file); }

  void Git(const std::string& args) {
    const testing::Shell shell = testing::RunShell(
        "cd '" + dir_.path().string() +
        "' && git -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false " + args +
        " 2>&1");
    ASSERT_EQ(shell.status, 0) << "git " << args << ": " << shell.out;
  }
  void Commit(const std::string& message) {
    Git("add -A");
    Git("commit -q --allow-empty -m '" + message + "'");
  }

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

std::map<std::string, std::vector<std::string>> ChangedOrFail(ChangeRepo& repo,
                                                              Options options = {}) {
  auto [changes, err] = repo.Detect(std::move(options));
  EXPECT_FALSE(err) << err.Message();
  return changes.Changed;
}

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
      {"the backend key",
       {{"stratoweft.yml", std::string(kBaseConfig)
                               .replace(std::string(kBaseConfig).find("{{ stack }}.tfstate"), 19,
                                        "{{ stack }}/v2.tfstate")}},
       {{"net", {"config:backend.key"}},
        {"app", {"config:backend.key"}},
        {"db", {"config:backend.key"}},
        {"legacy", {"config:backend.key"}}}},
  };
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
  EXPECT_EQ(changes.Since.Commit + "\n", base.out);
  EXPECT_EQ(changes.Since.Short, changes.Since.Commit.substr(0, 7));
  EXPECT_EQ(changes.Since.Ref, "main");
  EXPECT_THAT(changes.Since.Date, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*"));
}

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
    if (!c.setup.empty()) repo.Git(c.setup);
    auto [changes, err] = repo.Detect(From(c.ref));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.want));
  }

  testing::TempDir outside;
  auto [config, parse_err] = model::ParseConfig("stacks: [a]\n", "stratoweft.yml", ".");
  ASSERT_FALSE(parse_err);
  auto [changes, err] = Detect(config, From("main", outside.path().string()), sync::Background());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("--changed-since needs a git work tree: fatal: "));
}

TEST(DetectTest, ACancelledContextStopsBeforeGitAndSaysSo) {
  ChangeRepo repo;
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
