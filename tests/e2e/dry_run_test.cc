// --dry-run from the outside: the plan of work on standard output after every check, no program
// started (the stand-ins' journal stays empty) and no file written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"

namespace stratoweft::e2e::dry_run_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A diamond (net before db and cache, both before app), a chain on from it (app before web), a
// disabled stack, a backend, a hook that writes a file and a sensitive one. The dependencies come
// last, so that a case can add one.
constexpr const char* kDryConfig = R"(targets:
  dev: {env: dev}
stacks:
  - net
  - {name: db, tags: data}
  - {name: cache, tags: data}
  - app
  - web
  - {name: old, disabled: true}
backend:
  key: "state/{{ stack }}.tfstate"
  bucket: "b-{{ env }}"
hooks:
  - {name: lint, before: true, stack: app, action: [plan, apply], run: [sh, -c, "echo linting"], output: lint.txt}
  - name: secrets
    after: true
    stack: app
    sensitive: true
    environment: [TOKEN=s3cret]
    run: [sh, -c, "echo $TOKEN"]
dependencies:
  - {stack: db, needs: net}
  - {stack: cache, needs: net}
  - {stack: app, needs: [db, cache]}
  - {stack: web, needs: app}
)";

// The six keys match the six stacks kDryConfig lists, the disabled old included, which is the 6 in
// each headline's "N of 6 stacks".
const std::map<std::string, std::string> kDryStacks = {{"net", ""}, {"db", ""},  {"cache", ""},
                                                       {"app", ""}, {"web", ""}, {"old", ""}};

// Every path under root, files and directories alike, is listed relative to root. Comparing the
// set before and after a run shows that no entry was added or removed; changed contents would not
// show.
std::set<std::string> DryFiles(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// The "level" lines of a plan, in order.
std::vector<std::string> LevelLines(const std::string& out) {
  // Lines are split on '\n'. A last line without one is still taken, because end is clamped to the
  // size. The order of the "level " lines is kept so the cases can compare them exactly.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("level ")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(DryRunTest, PrintsThePlanOfWorkAndStartsAndWritesNothing) {
  // Each case gives a command, the headline that must open standard output, the exact level lines,
  // and substrings that must or must not appear. plan without -o is unordered, so all five enabled
  // stacks sit at level 0 as all-stacks and old is listed as not run. The secrets hook is
  // sensitive, so TOKEN shows as *** and s3cret never appears.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string headline;
    // With -s app and ordering, apply runs net at level 0, db and cache at 1 and app at 2, which
    // is 4 stacks. destroy reverses the dependencies: web, then app, then cache at level 2, and
    // nothing at level 3.
    std::vector<std::string> levels;
    std::vector<std::string> present;  // parts of standard output
    // destroy shows the secrets hook but not lint, since lint is limited to the plan and apply
    // actions. validate of the data tag covers only db and cache, so no hook of app appears. For
    // run, "{{ stack }}" becomes db and "a b" is quoted as one argument.
    std::vector<std::string> absent;
  } cases[] = {
      {"plan: unordered, every stack at once, hooks around app",
       {"plan", "dev", "--dry-run", "-c", "2"},
       "Dry run: plan dev, 5 of 6 stacks, concurrency 2, unordered\n",
       {"level 0  net    net    all-stacks", "level 0  db     db     all-stacks",
        "level 0  cache  cache  all-stacks", "level 0  app    app    all-stacks",
        "level 0  web    web    all-stacks"},
       {"  before hook lint\n    command:     sh -c 'echo linting'\n", "    output:      ",
        "/app/lint.txt\n", "  plan\n    command:     terraform plan -input=false\n",
        "    environment: STRATOWEFT_ACTION=plan\n", "    environment: STRATOWEFT_STACK=web\n",
        "    environment: TF_IN_AUTOMATION=stratoweft\n",
        "  after hook secrets\n    command:     sh -c 'echo $TOKEN'\n",
        "    environment: TOKEN=***\n", "not run: old (disabled)\n"},
       {"s3cret", "log:"}},
      {"apply of one stack: its dependencies first, level by level",
       {"apply", "dev", "--dry-run", "-c", "3", "-s", "app"},
       "Dry run: apply dev, 4 of 6 stacks, concurrency 3, ordered\n",
       {"level 0  net    net    dependency", "level 1  db     db     dependency",
        "level 1  cache  cache  dependency", "level 2  app    app    selected-by-name"},
       {"    command:     terraform apply -input=false -auto-approve\n", "before hook lint"},
       {"not run:"}},
      {"destroy of one stack: its dependants first",
       {"destroy", "dev", "--dry-run", "-c", "1", "-s", "cache"},
       "Dry run: destroy dev, 3 of 6 stacks, concurrency 1, ordered\n",
       {"level 0  web    web    dependant", "level 1  app    app    dependant",
        "level 2  cache  cache  selected-by-name"},
       {"    command:     terraform destroy -input=false -auto-approve\n",
        "  after hook secrets\n"},
       {"before hook lint", "level 3"}},
      {"validate by tag without dependencies",
       {"validate", "dev", "--dry-run", "-c", "2", "--any-tags", "data", "-d=false"},
       "Dry run: validate dev, 2 of 6 stacks, concurrency 2, unordered\n",
       {"level 0  db     db     selected-by-any-tags",
        "level 0  cache  cache  selected-by-any-tags"},
       {"    command:     terraform validate\n"},
       {"hook"}},
      {"plan with log files and a plan file: named, not written",
       {"plan", "dev", "--dry-run", "-c", "1", "-a", "--file", "-s", "net"},
       "Dry run: plan dev, 1 of 6 stacks, concurrency 1, unordered\n",
       {"level 0  net  net  selected-by-name"},
       {"    command:     terraform plan -input=false -out stratoweft.tfplan\n",
        "    log:         stratoweft--", "--plan--net--1.txt\n"},
       {}},
      {"run with a command, ordered",
       {"run", "dev", "--dry-run", "-c", "2", "-o", "-s", "db", "-d", "--", "echo", "{{ stack }}",
        "a b"},
       "Dry run: run dev, 2 of 6 stacks, concurrency 2, ordered\n",
       {"level 0  net  net  dependency", "level 1  db   db   selected-by-name"},
       {"  run\n    command:     echo db 'a b'\n", "    environment: STRATOWEFT_TARGET=dev\n"},
       {"terraform"}},
      {"init: the backend of the target, nothing generated",
       {"init", "dev", "--dry-run", "-c", "2", "-s", "web"},
       "Dry run: init dev, 1 of 6 stacks, concurrency 2, unordered\n",
       {"level 0  web  web  selected-by-name"},
       {"  init\n    command:     terraform init -input=false -reconfigure "
        "-backend-config=bucket=b-dev -backend-config=key=state/web.tfstate\n",
        "    directory:   web\n",
        "generate: stratoweft.tf in every enabled stack, stratoweft.auto.tfvars in those with "
        "variable files, before init\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh repository, so files or journal records from one case cannot leak
    // into the next.
    StandinRepo repo(kDryConfig, kDryStacks);
    const std::set<std::string> before = DryFiles(repo.path());
    const RunResult result = RunStratoweft(repo.Options(c.args));
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with(c.headline)) << result.out;
    EXPECT_EQ(LevelLines(result.out), c.levels) << result.out;
    for (const std::string& part : c.present) EXPECT_THAT(result.out, HasSubstr(part));
    for (const std::string& part : c.absent) EXPECT_THAT(result.out, Not(HasSubstr(part)));
    EXPECT_TRUE(repo.Journal().empty()) << "a dry run started a program";
    EXPECT_EQ(DryFiles(repo.path()), before) << "a dry run wrote a file";
  }
}

// With an image, terraform and the hooks would run in containers and the images be pulled
// first: the plan shows the docker command lines and the pulls, and docker never starts.
TEST(DryRunTest, ContainersAndPullsAreShownNotStarted) {
  // The image template "tf:{{ env }}" with target dev gives tf:dev. The hook names its own image,
  // scan:1. The plan lists both pulls, scan:1 first, and masks the sensitive KEY inside the docker
  // -e argument.
  StandinRepo repo(R"(targets:
  dev: {env: dev}
image: "tf:{{ env }}"
stacks: [net]
hooks:
  - {name: scan, before: true, image: "scan:1", sensitive: true, environment: [KEY=k3y], run: [scan]}
)",
                   {{"net", ""}});
  const RunResult result = RunStratoweft(repo.Options({"plan", "dev", "--dry-run", "-c", "1"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_THAT(result.out, HasSubstr("    command:     docker run --rm"));
  EXPECT_THAT(result.out, HasSubstr("-e 'KEY=***'"));
  EXPECT_THAT(result.out, HasSubstr(" tf:dev plan -input=false\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("k3y")));
  EXPECT_THAT(result.out, HasSubstr("pull: docker pull scan:1\npull: docker pull tf:dev\n"));
  EXPECT_TRUE(repo.Journal().empty()) << "a dry run started a program";
}

// Every check still runs first and ends the command with its own code; nothing is planned then.
TEST(DryRunTest, AFailingCheckEndsWithItsCodeAndNoPlan) {
  // Each case fails a different check and expects its own exit code and a piece of standard error.
  // An out-of-range -c ends with 1, a load failure with 2, an unknown stack or target or an empty
  // selection with 3, and a dependency on a disabled stack with 4. That last config appends to the
  // dependencies list, which kDryConfig places last.
  const struct {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"concurrency out of range", kDryConfig, {"plan", "dev", "--dry-run", "-c", "9"}, 1, ""},
      {"no configuration", "", {"apply", "dev", "--dry-run"}, 2, "cannot load stratoweft.yaml"},
      {"unknown stack",
       kDryConfig,
       {"destroy", "dev", "--dry-run", "-s", "nope"},
       3,
       "nope stack does not exist"},
      {"unknown target",
       kDryConfig,
       {"init", "prod", "--dry-run"},
       3,
       "prod target does not exist"},
      {"nothing enabled selected",
       kDryConfig,
       {"run", "dev", "--dry-run", "--any-tags", "none", "--", "true"},
       3,
       "no enabled stack matches the selection: --any-tags none"},
      {"dependency on a disabled stack",
       std::string(kDryConfig) + "  - {stack: net, needs: old}\n",
       {"validate", "dev", "--dry-run"},
       4,
       "net depends on disabled stack old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinRepo repo(c.config, kDryStacks);
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.err));
    // A failing check ends the command before any plan is printed, so the "Dry run:" headline
    // never appears.
    EXPECT_THAT(result.out, Not(HasSubstr("Dry run:")));
    EXPECT_TRUE(repo.Journal().empty());
  }
}

}  // namespace
}  // namespace stratoweft::e2e::dry_run_test
