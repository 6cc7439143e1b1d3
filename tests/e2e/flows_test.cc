// Each command's flow from the outside: the exit code for each kind of failure and the report
// headline on standard error, with the terraform and docker stand-ins first on PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::flows_test {
namespace {

constexpr const char* kConfig = R"(image: tf:1
targets:
  dev: {env: dev}
stacks:
  - net
  - {name: app, tags: [web]}
dependencies:
  - {stack: app, needs: net}
)";

// One scenario run against a fresh directory; the positional order of the fields matters because
// the tables below fill them in order and sometimes skip ahead with explicit defaults.
struct Case {
  std::string name;
  std::vector<std::string> args;
  int code;
  // A non-empty headline only needs to appear somewhere in stderr, while an empty one requires
  // stderr to be empty.
  std::string headline{};  // in the report on stderr; empty: no report
  // An empty config means no stratoweft.yml is written, which is how the 'without configuration'
  // cases get exit 2, or exit 1 for generate.
  std::string config = kConfig;
  std::string standin{};  // .standin of the net stack
  std::map<std::string, std::optional<std::string>> env = {};
  bool make_app = true;
};

// Builds the net and app directories, runs the binary and checks only the exit code and the report
// headline; net/main.tf is always written, while app/main.tf depends on make_app.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::TempDir dir;
  if (!c.config.empty()) dir.Write("stratoweft.yml", c.config);
  dir.Write("net/main.tf", "resource \"terraform_data\" \"x\" {}\n");
  if (c.make_app) dir.Write("app/main.tf", "resource \"terraform_data\" \"x\" {}\n");
  if (!c.standin.empty()) dir.Write("net/.standin", c.standin);
  RunOptions options;
  options.args = c.args;
  options.cwd = dir.path();
  options.env = c.env;
  // Set after copying the case's environment, so a case cannot turn colour back on.
  options.env["NO_COLOR"] = "1";
  options.path_prefix = {FixturesBinDir()};
  const RunResult result = RunStratoweft(options);
  EXPECT_EQ(result.exit_code, c.code) << Describe(result);
  if (c.headline.empty()) {
    EXPECT_EQ(result.err, "") << Describe(result);
  } else {
    EXPECT_NE(result.err.find(c.headline), std::string::npos) << Describe(result);
  }
}

TEST(FlowsTest, ActionCommandsExitCodesBeforeThePipeline) {
  // The same eight cases are repeated for each of the four action commands, with the exit codes
  // rising from 0 to 5 in pipeline order.
  for (const std::string command : {"apply", "plan", "destroy", "validate"}) {
    const Case cases[] = {
        {command + " success", {command, "dev"}, 0, ""},
        {command + " concurrency", {command, "dev", "-c", "9"}, 1,
         "Error: input validation has failed"},
        {command + " no configuration", {command, "dev"}, 2, "Error: cannot load stratoweft.yaml",
         ""},
        {command + " unknown stack", {command, "dev", "-s", "ghost"}, 3,
         "ghost stack does not exist"},
        {command + " unknown target", {command, "qa"}, 3, "qa target does not exist"},
        {command + " missing directory", {command, "dev"}, 4,
         "Error: preflight checks have failed", kConfig, "", {}, /*make_app=*/false},
        {command + " cycle", {command, "dev"}, 4, "dependency cycle involving: net, app",
         std::string(kConfig) + "  - {stack: net, needs: app}\n"},
        {command + " image pull", {command, "dev"}, 5,
         "Error: one or image required images could not be pulled", kConfig, "",
         {{"STANDIN_DOCKER_FAIL_PULL", "tf:1"}}},
    };
    for (const Case& c : cases) RunCase(c);
  }
}

TEST(FlowsTest, PipelineFailuresAndIgnoreFailures) {
  // Without the image, so terraform runs directly.
  const std::string config = R"(stacks:
  - net
  - app
dependencies:
  - {stack: app, needs: net}
)";
  // Under 'run', a failing command exits with 5 rather than the 6 the terraform actions use; with
  // --ignore-failures the headline becomes a Warning and the exit code 0.
  const Case cases[] = {
      {"apply fails", {"apply"}, 6, "Error: one or more stacks could not be applied", config,
       "fail=apply\n"},
      {"plan fails", {"plan"}, 6, "Error: failed to plan one or more stacks", config,
       "fail=plan\n"},
      {"plan ignores", {"plan", "--ignore-failures"}, 0,
       "Warning: failed to plan one or more stacks", config, "fail=plan\n"},
      {"destroy fails", {"destroy"}, 6, "Error: one or more stacks could not be destroyed", config,
       "fail=destroy\n"},
      {"validate fails", {"validate"}, 6, "Error: failed to validate one or more stacks", config,
       "fail=validate\n"},
      {"validate ignores", {"validate", "--ignore-failures"}, 0,
       "Warning: failed to validate one or more stacks", config, "fail=validate\n"},
      {"run fails", {"run", "false"}, 5, "Error: one or more executions failed", config},
      {"run ignores", {"run", "--ignore-failures", "false"}, 0,
       "Warning: one or more executions failed", config},
      {"run succeeds", {"run", "true"}, 0, "", config},
      {"init fails", {"init"}, 6, "Error: could not fully initialize", config, "fail=init\n"},
      {"init succeeds", {"init"}, 0, "", config},
      {"generate", {"generate"}, 0, "", config},
      {"generate without configuration", {"generate"}, 1, "Error: cannot load stratoweft.yaml",
       ""},
  };
  for (const Case& c : cases) RunCase(c);
}

// Under --detailed-exitcode and --drift a plan with changes ends the run with 7, unless
// something failed: the stand-in's plan finds changes while its state lacks the resources.
TEST(FlowsTest, PlanChangesSignal) {
  const std::string config = R"(stacks:
  - net
  - app
)";
  // With a single stack given resources=0, the plan sees no changes at all, which is the only way
  // to get exit 0 under --detailed-exitcode.
  const std::string net_only = "stacks:\n  - net\n";
  const Case cases[] = {
      {"changes without the flag", {"plan"}, 0, "", config},
      {"changes", {"plan", "--detailed-exitcode"}, 7, "", config},
      {"drift", {"plan", "--drift"}, 7, "", config},
      {"no changes", {"plan", "--detailed-exitcode"}, 0, "", net_only, "resources=0\n"},
      {"changes in one stack of two", {"plan", "--detailed-exitcode"}, 7, "", config,
       "resources=0\n"},
      {"a failure comes before changes", {"plan", "--detailed-exitcode"}, 6,
       "Error: failed to plan one or more stacks", config, "fail=plan\n"},
      {"ignored failure leaves the changes", {"plan", "--detailed-exitcode", "--ignore-failures"},
       7, "Warning: failed to plan one or more stacks", config, "fail=plan\n"},
      {"a crash is a failure", {"plan", "--drift"}, 6, "Error: failed to plan one or more stacks",
       config, "fail=plan\nexit=11\n"},
      {"changes are not retried into a failure", {"plan", "--detailed-exitcode", "-r", "2"}, 7,
       "", config},
  };
  // The last case checks that a retry count does not treat a changes result as a failure to retry.
  for (const Case& c : cases) RunCase(c);
}

TEST(FlowsTest, RunTakesTheTargetFirstAndNeedsACommand) {
  // 'dev' is taken as the target, leaving no command, which is an exit-3 input error.
  RunCase({"target only", {"run", "dev"}, 3, "no command given"});
  RunCase({"target and command", {"run", "dev", "true"}, 0, ""});
}

}  // namespace
}  // namespace stratoweft::e2e::flows_test
