// Faults that act on the wrong place or hide what happened: paths that leave the repository,
// selections that choose nothing, stacks without a name or with a repeated one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"

namespace stratoweft::e2e::safety_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Absolute paths in the file are joined under the folder they belong to, like any other path:
// a stack's path under the working directory, a hook's output under the stack's directory.
TEST(SafetyTest, AbsolutePathsStayInsideTheRepository) {
  testing::TempDir dir;
  const fs::path repo = dir.path() / "repo";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // The same absolute path, read as relative to the repository.
  const fs::path inside = repo / outside.relative_path();
  fs::create_directories(inside);
  // The hook's output lands here, below the stack's directory; its folder must exist.
  fs::create_directories(inside / outside.relative_path());
  dir.Write("repo/stratoweft.yml", "stacks:\n  - {name: net, path: " + outside.string() +
                                       "}\nhooks:\n  - {name: note, after: true, run: [echo, "
                                       "hi], output: " +
                                       (outside / "note.txt").string() + "}\n");
  dir.Write("repo/" + outside.relative_path().string() + "/main.tf",
            "resource \"terraform_data\" \"x\" {}\n");

  RunOptions options;
  options.cwd = repo;
  options.env["NO_COLOR"] = "1";
  options.path_prefix = {FixturesBinDir()};
  options.args = {"generate"};
  RunResult result = RunStratoweft(options);
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_TRUE(fs::exists(inside / "stratoweft.tf")) << "generate wrote elsewhere";
  EXPECT_FALSE(fs::exists(outside / "stratoweft.tf")) << "generate wrote outside the repository";

  options.args = {"apply"};
  result = RunStratoweft(options);
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  const fs::path note = inside / outside.relative_path() / "note.txt";
  EXPECT_TRUE(fs::exists(note)) << "the hook's output is not under the stack's directory";
  EXPECT_EQ(testing::TempDir::Read(note), "hi\n");
  EXPECT_FALSE(fs::exists(outside / "note.txt")) << "the hook wrote outside the repository";
}

constexpr const char* kSelectionConfig = R"(targets:
  dev: {env: dev}
stacks:
  - {name: net, tags: [web]}
  - {name: old, tags: [legacy], disabled: true}
)";

// A selection by name or tag that leaves no enabled stack is a mistake of the user's, not a
// success: nothing runs, nothing is written, and the report repeats what was asked.
TEST(SafetyTest, ASelectionWithoutAnEnabledStackIsAnInputError) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"apply", "dev", "--any-tags", "nosuch"},
       3,
       "no enabled stack matches the selection: --any-tags nosuch"},
      {{"plan", "dev", "--all-tags", "web,legacy"},
       3,
       "no enabled stack matches the selection: --all-tags web,legacy"},
      {{"destroy", "dev", "--any-tags", "legacy"},
       3,
       "no enabled stack matches the selection: --any-tags legacy"},
      {{"validate", "dev", "--any-tags", "nosuch", "--all-tags", "x"},
       3,
       "no enabled stack matches the selection: --any-tags nosuch --all-tags x"},
      {{"run", "dev", "--any-tags", "legacy", "--", "terraform", "plan"},
       3,
       "no enabled stack matches the selection: --any-tags legacy"},
      {{"init", "dev", "--any-tags", "legacy"},
       3,
       "no enabled stack matches the selection: --any-tags legacy"},
      // What does choose an enabled stack runs as before.
      {{"apply", "dev", "--any-tags", "web,nosuch"}, 0, ""},
      {{"plan", "dev", "-s", "net", "--any-tags", "nosuch"}, 0, ""},
      {{"init", "dev", "--any-tags", "web"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StandinRepo repo(kSelectionConfig, {{"net", ""}, {"old", ""}});
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    if (c.code == 0) {
      EXPECT_FALSE(repo.Starts("terraform").empty()) << Describe(result);
      continue;
    }
    EXPECT_THAT(result.err, HasSubstr("Error: input validation has failed")) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.message + "\n")) << Describe(result);
    EXPECT_THAT(result.out, Not(HasSubstr("All done"))) << Describe(result);
    EXPECT_TRUE(repo.Starts().empty()) << "something ran: " << Describe(result);
    EXPECT_FALSE(fs::exists(repo.path() / "net" / "stratoweft.tf")) << "files were generated";
  }
}

// The image of every docker run, the word after the entrypoint's program.
std::set<std::string> RunImages(const StandinRepo& repo) {
  std::set<std::string> images;
  for (const standin::Record& r : repo.Starts("docker")) {
    if (r.argv.size() < 2 || r.argv[1] != "run") continue;
    for (std::size_t i = 0; i + 2 < r.argv.size(); ++i) {
      if (r.argv[i] == "--entrypoint") images.insert(r.argv[i + 2]);
    }
  }
  return images;
}

std::vector<std::string> PulledImages(const StandinRepo& repo) {
  std::vector<std::string> images;
  for (const standin::Record& r : repo.Starts("docker")) {
    if (r.argv.size() == 3 && r.argv[1] == "pull") images.push_back(r.argv[2]);
  }
  return images;
}

// Images name attributes like any other value: the pulls ask for exactly the rendered images
// that the run then starts, once each, in order, and only those of hooks that run.
TEST(SafetyTest, ImagesArePulledAndRunAsRenderedForTheStackAndTarget) {
  const std::string config = R"(image: "tf:{{ env }}"
targets:
  dev: {env: dev}
  prod: {env: prod}
stacks: [net, app]
hooks:
  - {name: lint, before: true, image: "lint:{{ stack }}", run: [terraform, validate]}
  - {name: audit, after: true, target: prod, image: "audit:{{ env }}", run: [terraform, validate]}
  - {name: dead, after: true, action: apply, image: "dead:{{ env }}", run: [terraform, validate]}
)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> pulled;
  };
  const Case cases[] = {
      {{"plan", "dev"}, {"lint:app", "lint:net", "tf:dev"}},
      {{"plan", "prod", "-s", "net"}, {"audit:prod", "lint:net", "tf:prod"}},
      {{"validate", "dev"}, {"lint:app", "lint:net", "tf:dev"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StandinRepo repo(config, {{"net", ""}, {"app", ""}});
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_EQ(PulledImages(repo), c.pulled);
    const std::set<std::string> pulled(c.pulled.begin(), c.pulled.end());
    EXPECT_EQ(RunImages(repo), pulled) << "what runs is not what was pulled";
  }
  // run pulls nothing, but its container is rendered alike.
  StandinRepo repo(config, {{"net", ""}, {"app", ""}});
  const RunResult result = RunStratoweft(repo.Options({"run", "prod", "terraform", "validate"}));
  EXPECT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(RunImages(repo), std::set<std::string>{"tf:prod"});
}

// A sensitive hook's own environment entries are secrets: its log shows their names only, in
// the environment lines and on a container's command line, while the hook still gets them.
TEST(SafetyTest, ASensitiveHookKeepsItsOwnEntriesOutOfItsLog) {
  StandinRepo repo(R"(stacks: [net]
hooks:
  - {name: direct, before: true, sensitive: true, environment: ["TOKEN=s3cret"],
     run: [terraform, validate]}
  - {name: boxed, before: true, sensitive: true, image: "lint:1",
     environment: ["TOKEN=s3cret", "PASS=hunter2"], run: [terraform, validate]}
  - {name: open, before: true, environment: ["PLAIN=visible"], run: [terraform, validate]}
)",
                   {{"net", ""}});
  const RunResult result = RunStratoweft(repo.Options({"apply", "-a"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);

  int given = 0;
  for (const standin::Record& r : repo.Starts("terraform")) {
    if (r.EnvValue("TOKEN") == "s3cret") ++given;
  }
  EXPECT_EQ(given, 2) << "both sensitive hooks get their entries";

  const auto logs = repo.Logs();
  const std::string direct = logs.at("stratoweft--ID--apply--net--before--direct.txt");
  const std::string boxed = logs.at("stratoweft--ID--apply--net--before--boxed.txt");
  const std::string open = logs.at("stratoweft--ID--apply--net--before--open.txt");
  for (const std::string* log : {&direct, &boxed}) {
    EXPECT_THAT(*log, Not(HasSubstr("s3cret"))) << *log;
    EXPECT_THAT(*log, Not(HasSubstr("hunter2"))) << *log;
    EXPECT_THAT(*log, HasSubstr("STRATOWEFT_STACK=net")) << *log;
  }
  EXPECT_THAT(direct, HasSubstr("\n             TOKEN=***\n")) << direct;
  EXPECT_THAT(boxed, HasSubstr(" -e TOKEN=*** -e PASS=*** ")) << boxed;
  EXPECT_THAT(open, HasSubstr("\n             PLAIN=visible\n")) << open;
}

constexpr const char* kTargetsConfig = R"(targets:
  dev: {env: dev}
  prod: {env: prod}
backend:
  key: "{{ env }}/{{ stack }}"
stacks:
  - net
  - cache
  - {name: old, disabled: true}
dependencies:
  - {stack: cache, needs: net}
)";

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string Record(const StandinRepo& repo, const std::string& stack) {
  const fs::path path = repo.path() / stack / ".terraform" / "stratoweft-target";
  return fs::exists(path) ? testing::TempDir::Read(path) : "<none>";
}

// The generated files and the backend belong to the target they were made for. An action for
// another target would act on the wrong environment; it is refused before anything runs, with
// the command that puts it right.
TEST(SafetyTest, AnActionForAnotherTargetThanTheStacksWereMadeForIsRefused) {
  StandinRepo repo(kTargetsConfig, {{"net", ""}, {"cache", ""}, {"old", ""}});
  auto run = [&](std::vector<std::string> args) {
    return RunStratoweft(repo.Options(std::move(args)));
  };
  auto actions = [&](const std::string& prog, const std::string& action) {
    int n = 0;
    for (const standin::Record& r : repo.Starts(prog)) n += r.argv.size() > 1 && r.argv[1] == action;
    return n;
  };

  RunResult result = run({"init", "prod"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(Record(repo, "net"), "generate prod\ninit prod\n");
  EXPECT_EQ(Record(repo, "old"), "<none>") << "a disabled stack is neither generated nor initialised";

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> refused;  // stacks named in the report; none: the command runs
  };
  const std::string wrong_backend = " stack was initialized for prod, not dev: run stratoweft init dev\n";
  const Case after_init_prod[] = {
      {{"apply", "dev", "-s", "cache", "--dependencies=false"}, {"cache"}},
      {{"plan", "dev"}, {"net", "cache"}},
      {{"destroy", "dev", "-s", "cache"}, {"cache"}},
      {{"validate", "dev", "-s", "net"}, {"net"}},
      {{"plan", "prod"}, {}},
      // Without a target there is nothing to compare.
      {{"run", "dev", "--", "terraform", "version"}, {}},
  };
  for (const Case& c : after_init_prod) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const int applies = actions("terraform", c.args[0]);
    result = run(c.args);
    if (c.refused.empty()) {
      EXPECT_EQ(result.exit_code, 0) << Describe(result);
      continue;
    }
    EXPECT_EQ(result.exit_code, 4) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("Error: preflight checks have failed")) << Describe(result);
    for (const std::string& stack : c.refused) {
      EXPECT_THAT(result.err, HasSubstr(stack + wrong_backend)) << Describe(result);
    }
    EXPECT_EQ(actions("terraform", c.args[0]), applies) << "terraform ran: " << Describe(result);
  }

  // Files generated for dev over a backend initialised for prod: wrong for either target.
  result = run({"generate", "dev"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(Record(repo, "cache"), "generate dev\ninit prod\n");
  result = run({"plan", "prod", "-s", "net"});
  EXPECT_EQ(result.exit_code, 4) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("net stack files were generated for dev, not prod: run "
                                    "stratoweft init prod\n"))
      << Describe(result);
  result = run({"plan", "dev", "-s", "net"});
  EXPECT_EQ(result.exit_code, 4) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("net" + wrong_backend)) << Describe(result);

  // init without generating records only the backend; the files are dev's already.
  result = run({"init", "dev", "--generate=false"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(Record(repo, "net"), "generate dev\ninit dev\n");
  result = run({"plan", "dev"});
  EXPECT_EQ(result.exit_code, 0) << Describe(result);

  // A failed init configured nothing: the stack keeps the target it had.
  Put(repo.path() / "net" / ".standin", "fail=init\n");
  result = run({"init", "prod"});
  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_EQ(Record(repo, "net"), "generate prod\ninit dev\n");
  EXPECT_EQ(Record(repo, "cache"), "generate prod\ninit prod\n");
  result = run({"plan", "prod"});
  EXPECT_EQ(result.exit_code, 4) << Describe(result);
  EXPECT_THAT(result.err,
              HasSubstr("net stack was initialized for dev, not prod: run stratoweft init prod\n"))
      << Describe(result);
  EXPECT_THAT(result.err, Not(HasSubstr("cache stack"))) << Describe(result);

  // A stack without a record, and a disabled one whatever its record says, are not compared.
  fs::remove_all(repo.path() / "net" / ".terraform");
  Put(repo.path() / "old" / ".terraform" / "stratoweft-target",
                              "init dev\n");
  result = run({"plan", "prod"});
  EXPECT_EQ(result.exit_code, 0) << Describe(result);
}

}  // namespace
}  // namespace stratoweft::e2e::safety_test
