/*
 * Tests how command templates for terraform and hooks are built from an Input, a rendered stack
 * and a try number. The checks cover arguments per action and flag, the working directory under
 * the current directory, environment entries, log and output file names, masking, and the docker
 * wrapping used when an image is set. Terraform templates list their environment entries sorted by
 * name. Hook templates put fixed entries first and the hook's own entries after them, unsorted.
 * Expectations use execute::ID() and workingDirectory(), so they follow the run id and the
 * process's current directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "execute/id.h"
#include "pipeline/terraform/exec_template.h"
#include "pipeline/terraform/input.h"

namespace stratoweft::tf {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Rendered stack with only name and path set; its attributes stay empty unless a test fills them.
templating::Stack Rendered(std::string name, std::string path) {
  templating::Stack s;
  s.Stack.Name = std::move(name);
  s.Stack.Path = std::move(path);
  return s;
}

std::string Cwd() { return workingDirectory(); }

// The plan file is added only when it is non-empty: plan writes it via -out, and apply takes it as
// the last positional argument.
TEST(TfArguments, PlanAndApplyWithAndWithoutPlanFile) {
  EXPECT_THAT(planArguments(""), ElementsAre("plan", "-input=false"));
  EXPECT_THAT(planArguments("x.tfplan"), ElementsAre("plan", "-input=false", "-out", "x.tfplan"));
  EXPECT_THAT(applyArguments(""), ElementsAre("apply", "-input=false", "-auto-approve"));
  EXPECT_THAT(applyArguments("x.tfplan"),
              ElementsAre("apply", "-input=false", "-auto-approve", "x.tfplan"));
}

struct ActionCase {
  const char* action;
  const char* plan_file;
  std::vector<std::string> args;
};

class TfTemplateByAction : public ::testing::TestWithParam<ActionCase> {};

// With Artefacts unset there is no log file, and the try number 1 shows up as STRATOWEFT_TRY=1.
TEST_P(TfTemplateByAction, ArgumentsDirAndSortedEnvironment) {
  const ActionCase& c = GetParam();
  Input in;
  in.Action = c.action;
  in.PlanFile = c.plan_file;
  execute::Template t = terraformTemplate(in, Rendered("network", "stacks/network"), 1);
  EXPECT_EQ(t.Command, "terraform");
  EXPECT_THAT(t.Arguments, ElementsAreArray(c.args));
  // Dir is the stack path joined onto the current directory, not the relative path alone.
  EXPECT_EQ(t.Dir, Cwd() + "/stacks/network");
  EXPECT_THAT(t.Env, ElementsAre(std::string("STRATOWEFT_ACTION=") + c.action,
                                 "STRATOWEFT_EXEC_ID=" + execute::ID(), "STRATOWEFT_STACK=network",
                                 "STRATOWEFT_TRY=1", "TF_IN_AUTOMATION=stratoweft"));
  EXPECT_EQ(t.LogFile, "");
  EXPECT_EQ(t.OutFile, "");
  EXPECT_FALSE(t.Sensitive);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, TfTemplateByAction,
    ::testing::Values(
        ActionCase{"plan", "", {"plan", "-input=false"}},
        ActionCase{
            "plan", "stratoweft.tfplan", {"plan", "-input=false", "-out", "stratoweft.tfplan"}},
        ActionCase{"apply", "", {"apply", "-input=false", "-auto-approve"}},
        ActionCase{"apply",
                   "stratoweft.tfplan",
                   {"apply", "-input=false", "-auto-approve", "stratoweft.tfplan"}},
        // destroy and validate never take the plan file.
        ActionCase{"destroy", "stratoweft.tfplan", {"destroy", "-input=false", "-auto-approve"}},
        ActionCase{"validate", "stratoweft.tfplan", {"validate"}},
        ActionCase{"refresh", "", {"refresh"}}));

struct ChangesCase {
  const char* action;
  bool detailed;
  bool drift;
  const char* plan_file;
  std::vector<std::string> args;
};

// The changes signal is terraform's plan flag; no other action may receive it.
TEST(TfTemplate, DetailedExitcodeAndDriftReachOnlyPlan) {
  // -detailed-exitcode comes after -out and before -refresh-only. Drift alone also adds
  // -detailed-exitcode, so drift implies the changes signal.
  const std::vector<ChangesCase> cases = {
      {"plan", true, false, "", {"plan", "-input=false", "-detailed-exitcode"}},
      {"plan", false, true, "", {"plan", "-input=false", "-detailed-exitcode", "-refresh-only"}},
      {"plan", true, true, "", {"plan", "-input=false", "-detailed-exitcode", "-refresh-only"}},
      {"plan",
       true,
       false,
       "p.tfplan",
       {"plan", "-input=false", "-out", "p.tfplan", "-detailed-exitcode"}},
      {"apply", true, true, "", {"apply", "-input=false", "-auto-approve"}},
      {"destroy", true, true, "", {"destroy", "-input=false", "-auto-approve"}},
  };
  for (const ChangesCase& c : cases) {
    Input in;
    in.Action = c.action;
    in.DetailedExitcode = c.detailed;
    in.Drift = c.drift;
    in.PlanFile = c.plan_file;
    execute::Template t = terraformTemplate(in, Rendered("network", "stacks/network"), 1);
    EXPECT_THAT(t.Arguments, ElementsAreArray(c.args))
        << c.action << " detailed=" << c.detailed << " drift=" << c.drift;
  }
}

// With Artefacts set, the log file is named stratoweft--<id>--<action>--<stack>--<try>.txt.
TEST(TfTemplate, LaterTryChangesTryEntryAndLogFile) {
  Input in;
  in.Action = "apply";
  in.Artefacts = true;
  execute::Template t1 = terraformTemplate(in, Rendered("app", "app"), 1);
  execute::Template t2 = terraformTemplate(in, Rendered("app", "app"), 2);
  EXPECT_EQ(t1.LogFile, "stratoweft--" + execute::ID() + "--apply--app--1.txt");
  EXPECT_EQ(t2.LogFile, "stratoweft--" + execute::ID() + "--apply--app--2.txt");
  // Index 3 holds the try entry because the sorted order is ACTION, EXEC_ID, STACK, TRY.
  EXPECT_EQ(t2.Env[3], "STRATOWEFT_TRY=2");
  // Once the try entry and log file are made equal, the two templates must match, so the try
  // number affects nothing else.
  t1.Env[3] = t2.Env[3];
  t1.LogFile = t2.LogFile;
  EXPECT_EQ(t1.Env, t2.Env);
  EXPECT_EQ(t1.Arguments, t2.Arguments);
}

// With an image set, the command becomes docker and Env is empty. The same sorted entries move
// into -e pairs, followed by HOME set to the current directory. The current directory is mounted
// at the same path so Dir stays valid. The container is named id_action_stack and runs as the
// caller's uid:gid. terraform is the entrypoint, and the image comes before terraform's arguments.
TEST(TfTemplate, ImageRunsTerraformInContainerWithSortedEnvPairs) {
  Input in;
  in.Action = "plan";
  in.Image = "hashicorp/terraform:1.9";
  in.Artefacts = true;
  const std::string root = Cwd();
  const std::string id = execute::ID();
  execute::Template t = terraformTemplate(in, Rendered("app", "stacks/app"), 2);
  EXPECT_EQ(t.Command, "docker");
  EXPECT_TRUE(t.Env.empty());
  EXPECT_EQ(t.Dir, root + "/stacks/app");
  EXPECT_EQ(t.LogFile, "stratoweft--" + id + "--plan--app--2.txt");
  const std::string user = std::to_string(getuid()) + ":" + std::to_string(getgid());
  EXPECT_THAT(t.Arguments,
              ElementsAre("run", "--rm", "-w", root + "/stacks/app", "-v", root + ":" + root, "-e",
                          "STRATOWEFT_ACTION=plan", "-e", "STRATOWEFT_EXEC_ID=" + id, "-e",
                          "STRATOWEFT_STACK=app", "-e", "STRATOWEFT_TRY=2", "-e",
                          "TF_IN_AUTOMATION=stratoweft", "-e", "HOME=" + root, "--name",
                          id + "_plan_app", "--user", user, "--entrypoint", "terraform",
                          "hashicorp/terraform:1.9", "plan", "-input=false"));
}

// The configuration's image names attributes like any other value; the container runs it as
// rendered for the stack, without surrounding spaces.
TEST(TfTemplate, ImageIsRenderedForTheStack) {
  Input in;
  in.Action = "plan";
  struct Case {
    std::string image;
    std::string want;  // empty: terraform runs directly
  };
  // The image is rendered with the stack's attributes and trimmed; a whitespace-only image renders
  // empty and terraform then runs directly.
  const Case cases[] = {
      {"tf:{{ env }}", "tf:dev"},
      {" registry/{{ stack }}:1 ", "registry/app:1"},
      {"  ", ""},
  };
  templating::Stack stack = Rendered("app", "stacks/app");
  stack.Attributes = {{"env", "dev"}, {"stack", "app"}};
  for (const Case& c : cases) {
    in.Image = c.image;
    execute::Template t = terraformTemplate(in, stack, 1);
    if (c.want.empty()) {
      EXPECT_EQ(t.Command, "terraform") << c.image;
      continue;
    }
    // The image sits two positions after --entrypoint, following the "terraform" entry.
    auto entry = std::find(t.Arguments.begin(), t.Arguments.end(), "--entrypoint");
    ASSERT_NE(entry, t.Arguments.end());
    // This bound is checked before the iterator is dereferenced.
    ASSERT_LT(entry + 2, t.Arguments.end());
    EXPECT_EQ(*(entry + 2), c.want) << c.image;
  }
}

model::Hook LintHook() {
  model::Hook h;
  h.Name = "lint";
  h.Before = true;
  h.Run = {"tflint", "--format", "compact"};
  return h;
}

// Hook environment order is EXEC_ID, ACTION, STACK, then HOOK with the phase, followed by the
// hook's own entries as given. An entry reusing a fixed name is appended and does not replace the
// fixed one.
TEST(TfHookTemplate, UnsortedEnvironmentThenHookEntries) {
  Input in;
  in.Action = "apply";
  model::Hook h = LintHook();
  h.Environment = {"ZED=1", "STRATOWEFT_STACK=mine"};
  execute::Template t = hookTemplate(in, h, Rendered("network", "net"), "before");
  EXPECT_EQ(t.Command, "tflint");
  EXPECT_THAT(t.Arguments, ElementsAre("--format", "compact"));
  EXPECT_EQ(t.Dir, Cwd() + "/net");
  EXPECT_THAT(t.Env, ElementsAre("STRATOWEFT_EXEC_ID=" + execute::ID(), "STRATOWEFT_ACTION=apply",
                                 "STRATOWEFT_STACK=network", "STRATOWEFT_HOOK=before", "ZED=1",
                                 "STRATOWEFT_STACK=mine"));
  EXPECT_EQ(t.LogFile, "");
  EXPECT_EQ(t.OutFile, "");
}

// Run's first entry is the command and the rest are arguments, so a single entry leaves the
// arguments empty; Env[3] is the phase entry.
TEST(TfHookTemplate, SingleEntryRunHasNoArguments) {
  Input in;
  in.Action = "plan";
  model::Hook h = LintHook();
  h.Run = {"make"};
  execute::Template t = hookTemplate(in, h, Rendered("a", "a"), "after");
  EXPECT_EQ(t.Command, "make");
  EXPECT_TRUE(t.Arguments.empty());
  EXPECT_EQ(t.Env[3], "STRATOWEFT_HOOK=after");
}

// Hooks ignore Input.Image and use only their own. Sensitive flags the template and masks only the
// hook's Environment entries. Output resolves under the stack directory. The log file name adds
// the phase and the hook name, with the space kept.
TEST(TfHookTemplate, FilesSensitiveAndContainerName) {
  Input in;
  in.Action = "plan";
  in.Artefacts = true;
  in.Image = "ignored/for-hooks";
  model::Hook h = LintHook();
  h.Name = "check format";
  h.Sensitive = true;
  h.Output = "out/lint.txt";
  const std::string root = Cwd();
  const std::string id = execute::ID();

  h.Environment = {"TOKEN=x"};
  execute::Template direct = hookTemplate(in, h, Rendered("app", "stacks/app"), "after");
  EXPECT_EQ(direct.Command, "tflint") << "the run's image never applies to hooks";
  EXPECT_TRUE(direct.Sensitive);
  // Only the hook's own entries are hidden from the log.
  EXPECT_THAT(direct.Masked, ElementsAre("TOKEN=x"));
  // Clearing Sensitive empties Masked; the flag is then set again so the container template below
  // is built sensitive.
  h.Sensitive = false;
  EXPECT_TRUE(hookTemplate(in, h, Rendered("app", "stacks/app"), "after").Masked.empty());
  h.Sensitive = true;
  EXPECT_EQ(direct.OutFile, root + "/stacks/app/out/lint.txt");
  EXPECT_EQ(direct.LogFile, "stratoweft--" + id + "--plan--app--after--check format.txt");

  h.Image = "tools:1";
  execute::Template boxed = hookTemplate(in, h, Rendered("app", "stacks/app"), "after");
  EXPECT_EQ(boxed.Command, "docker");
  EXPECT_TRUE(boxed.Sensitive);
  EXPECT_THAT(boxed.Masked, ElementsAre("TOKEN=x"));
  EXPECT_EQ(boxed.OutFile, direct.OutFile);
  EXPECT_EQ(boxed.LogFile, direct.LogFile);
  auto name = std::find(boxed.Arguments.begin(), boxed.Arguments.end(), "--name");
  ASSERT_NE(name, boxed.Arguments.end());
  // In the container name the hook name's space becomes an underscore, and the order is hook,
  // phase, stack.
  EXPECT_EQ(*(name + 1), id + "_check_format_after_app");
  auto entry = std::find(boxed.Arguments.begin(), boxed.Arguments.end(), "--entrypoint");
  ASSERT_NE(entry, boxed.Arguments.end());
  // After --entrypoint come the hook's command, then the image, then the rest of the Run entries.
  EXPECT_THAT(std::vector<std::string>(entry + 1, boxed.Arguments.end()),
              ElementsAre("tflint", "tools:1", "--format", "compact"));
}

}  // namespace
}  // namespace stratoweft::tf
