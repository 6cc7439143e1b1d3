/*
 * These tests check the dry-run report and its inputs. sprintCommandLine shell-quotes commands and
 * masks secrets, and sprintDryRun lays out stacks, steps and notes. The Terraform, run and init
 * pipelines each expose Render to choose and template stacks, and Planned to list the labelled
 * steps one stack would execute. The tests compare those steps against the templates the pipelines
 * themselves build, so the dry run shows exactly what a real run starts. Hook selection by action
 * and target, and the exclusion of one of the made stacks, are checked on the same path.
 */
#include "pipeline/dry_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "execute/id.h"
#include "model/config.h"
#include "pipeline/init/init.h"
#include "pipeline/run/run.h"
#include "pipeline/terraform/exec_template.h"
#include "pipeline/terraform/pipeline.h"
#include "support/stacks.h"

namespace stratoweft::pipeline {
namespace {

TEST(DryRunCommandLine, QuotesWhatAShellWouldSplitAndMasksContainerSecrets) {
  // Masked lists whole argument strings; a match keeps the name before '=' and shows its value as
  // ***.
  execute::Template masked;
  masked.Command = "docker";
  masked.Arguments = {"run", "-e", "TOKEN=s3cret", "-e", "STRATOWEFT_STACK=app", "img"};
  masked.Masked = {"TOKEN=s3cret"};
  // Plain words stay bare, while blanks, an empty string and shell syntax get single quotes. An
  // embedded quote becomes '\'' (close, escaped quote, reopen): "it's" prints as 'it'\''s'. The
  // masked "TOKEN=***" is quoted too, since '*' is shell syntax.
  const struct {
    const char* name;
    execute::Template t;
    std::string want;
  } cases[] = {
      {"plain words",
       {.Command = "terraform", .Arguments = {"plan", "-input=false", "-out", "a/b.tfplan"}},
       "terraform plan -input=false -out a/b.tfplan"},
      {"a blank", {.Command = "echo", .Arguments = {"two words"}}, "echo 'two words'"},
      {"an empty argument", {.Command = "printf", .Arguments = {""}}, "printf ''"},
      {"a single quote", {.Command = "echo", .Arguments = {"it's"}}, "echo 'it'\\''s'"},
      {"shell syntax", {.Command = "sh", .Arguments = {"-c", "a; $b > c"}}, "sh -c 'a; $b > c'"},
      {"a program path with a blank", {.Command = "./my tool", .Arguments = {}}, "'./my tool'"},
      {"a container's masked entry", masked,
       "docker run -e 'TOKEN=***' -e STRATOWEFT_STACK=app img"},
  };
  for (const auto& c : cases) EXPECT_EQ(sprintCommandLine(c.t), c.want) << c.name;
}

// The headline gets a "Dry run: " prefix. Each stack line shows its level, name, path and
// comma-joined reasons, with name and path padded to their widest entries plus two spaces ("db "
// and "net    "). Each step's label is indented two spaces, and its fields four, under a 13-column
// label. There is one environment line per entry, secrets are masked there too, and notes close
// the text unindented.
TEST(DryRunText, StacksWithTheirCommandsThenTheNotes) {
  execute::Template hook{.Command = "lint",
                         .Arguments = {"--all"},
                         .Dir = "/repo/net",
                         .Env = {"STRATOWEFT_HOOK=before", "TOKEN=s3cret"},
                         .OutFile = "/repo/net/lint.txt",
                         .Masked = {"TOKEN=s3cret"}};
  execute::Template plan{.Command = "terraform",
                         .Arguments = {"plan", "-input=false"},
                         .Dir = "/repo/net",
                         .Env = {"STRATOWEFT_ACTION=plan"},
                         .LogFile = "stratoweft--1--plan--net--1.txt"};
  // A copy of plan with an empty LogFile, showing that the log line is left out when there is no
  // log file.
  execute::Template db = plan;
  db.Dir = "/repo/data/db";
  db.LogFile = "";
  DryRun run;
  run.Headline = "plan dev, 2 of 3 stacks, concurrency 2, ordered";
  run.Stacks = {
      {"net", "net", 0, {"selected-by-name"}, {{"before hook lint", hook}, {"plan", plan}}},
      {"db", "data/db", 1, {"selected-by-name", "selected-by-any-tags"}, {{"plan", db}}},
  };
  run.Notes = {"not run: old (disabled)", "pull: docker pull img:1"};
  EXPECT_EQ(sprintDryRun(run),
            "Dry run: plan dev, 2 of 3 stacks, concurrency 2, ordered\n"
            "level 0  net  net      selected-by-name\n"
            "  before hook lint\n"
            "    command:     lint --all\n"
            "    directory:   /repo/net\n"
            "    environment: STRATOWEFT_HOOK=before\n"
            "    environment: TOKEN=***\n"
            "    output:      /repo/net/lint.txt\n"
            "  plan\n"
            "    command:     terraform plan -input=false\n"
            "    directory:   /repo/net\n"
            "    environment: STRATOWEFT_ACTION=plan\n"
            "    log:         stratoweft--1--plan--net--1.txt\n"
            "level 1  db   data/db  selected-by-name,selected-by-any-tags\n"
            "  plan\n"
            "    command:     terraform plan -input=false\n"
            "    directory:   /repo/data/db\n"
            "    environment: STRATOWEFT_ACTION=plan\n"
            "not run: old (disabled)\n"
            "pull: docker pull img:1\n");
}

// Sets Before and After as opposites and runs "echo <name>", so a hook step is recognisable by its
// command. An empty action or target set places no limit, as fmt (every action) and cost (every
// target) show in the cases below.
model::Hook DryRunHook(std::string name, bool before, model::StringSet actions,
                       model::StringSet targets = {}) {
  model::Hook h;
  h.Name = std::move(name);
  h.Before = before;
  h.After = !before;
  h.Action = std::move(actions);
  h.Target = std::move(targets);
  h.Run = {"echo", h.Name};
  return h;
}

std::vector<std::string> DryLabels(const std::vector<Planned>& planned) {
  std::vector<std::string> labels;
  for (const Planned& p : planned) labels.push_back(p.Label);
  return labels;
}

// The hooks a stack's job would run, in order, come from the same choice the job makes.
TEST(DryRunTerraform, HooksOfTheActionAndTargetAroundTheAction) {
  auto config = std::make_shared<model::Config>();
  config->Stacks = {stratoweft::testing::MakeStack("net")};
  config->Targets = {{"dev", {}}, {"prod", {}}};
  config->Hooks = {
      DryRunHook("fmt", true, {}),
      DryRunHook("lint", true, {"plan"}),
      DryRunHook("guard", true, {"apply"}),
      DryRunHook("notify", false, {"plan", "apply"}, {"prod"}),
      DryRunHook("cost", false, {"plan"}),
  };
  // Before hooks come first in config order, then the action, then after hooks in config order.
  // That is why notify precedes cost on plan prod. validate matches only fmt, the hook without an
  // action list.
  const struct {
    const char* action;
    const char* target;
    std::vector<std::string> want;
  } cases[] = {
      {"plan", "dev", {"before hook fmt", "before hook lint", "plan", "after hook cost"}},
      {"plan",
       "prod",
       {"before hook fmt", "before hook lint", "plan", "after hook notify", "after hook cost"}},
      {"apply", "prod", {"before hook fmt", "before hook guard", "apply", "after hook notify"}},
      {"validate", "dev", {"before hook fmt", "validate"}},
  };
  for (const auto& c : cases) {
    tf::Input in;
    in.Config = config;
    in.Action = c.action;
    in.Target = c.target;
    in.Stacks = config->Stacks;
    // One enabled stack in the config, so Render must return exactly one rendered stack.
    const templating::Stacks rendered = tf::Render(in);
    ASSERT_EQ(rendered.size(), 1u);
    const std::vector<Planned> planned = tf::Planned(in, rendered.front());
    EXPECT_EQ(DryLabels(planned), c.want) << c.action << " " << c.target;
    // Each is exactly what the pipeline starts: the try and the hooks' own templates.
    for (const Planned& p : planned) {
      // The action step must equal the template the pipeline builds itself; every other step is a
      // hook.
      if (p.Label == c.action) {
        EXPECT_EQ(p.Template, tf::terraformTemplate(in, rendered.front(), 1));
      } else {
        // Each hook step runs its echo command with STRATOWEFT_HOOK set to the side given by its
        // label's prefix.
        EXPECT_EQ(p.Template.Command, "echo") << p.Label;
        EXPECT_THAT(p.Template.Env,
                    ::testing::Contains(p.Label.starts_with("before") ? "STRATOWEFT_HOOK=before"
                                                                      : "STRATOWEFT_HOOK=after"))
            << p.Label;
      }
    }
  }
}

// The stack made with the extra true argument is left out, and the rest keep the given order c, a
// rather than being sorted.
TEST(DryRunTerraform, OnlyEnabledStacksAreRenderedInSelectionOrder) {
  auto config = std::make_shared<model::Config>();
  config->Stacks = {stratoweft::testing::MakeStack("c"),
                    stratoweft::testing::MakeStack("old", true),
                    stratoweft::testing::MakeStack("a")};
  tf::Input in;
  in.Config = config;
  in.Action = "plan";
  in.Stacks = config->Stacks;
  std::vector<std::string> names;
  for (const templating::Stack& s : tf::Render(in)) names.push_back(s.Stack.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a"}));
}

TEST(DryRunRunAndInit, OneCommandEachFromThePipelinesTemplates) {
  auto config = std::make_shared<model::Config>();
  config->Stacks = {stratoweft::testing::MakeStack("net")};
  // The backend key is a template filled from the target's variables, so dev renders it as
  // "dev/state".
  config->Backend["key"] = "{{ env }}/state";
  config->Targets = {{"dev", {{"env", "dev"}}}};

  run::Input run_in;
  run_in.Config = config;
  run_in.Command = "echo";
  // "{{ stack }}" is rendered per stack, so the one planned run step has the argument "net".
  run_in.Arguments = {"{{ stack }}"};
  run_in.Stacks = config->Stacks;
  run_in.Target = "dev";
  const templating::Stacks run_stacks = run::Render(run_in);
  ASSERT_EQ(run_stacks.size(), 1u);
  const std::vector<Planned> run_planned = run::Planned(run_in, run_stacks.front());
  ASSERT_EQ(run_planned.size(), 1u);
  EXPECT_EQ(run_planned.front().Label, "run");
  EXPECT_EQ(run_planned.front().Template, run::executeTemplate(run_in, run_stacks.front()));
  EXPECT_EQ(run_planned.front().Template.Arguments, std::vector<std::string>{"net"});

  init::Input init_in;
  init_in.Config = config;
  init_in.Stacks = config->Stacks;
  init_in.Target = "dev";
  // Init also renders stacks for the target, and its single step is labelled "init".
  const templating::Stacks init_stacks = init::Render(init_in);
  ASSERT_EQ(init_stacks.size(), 1u);
  const std::vector<Planned> init_planned = init::Planned(init_in, init_stacks.front());
  ASSERT_EQ(init_planned.size(), 1u);
  EXPECT_EQ(init_planned.front().Label, "init");
  // The backend rendered for the target, as the init job passes it.
  EXPECT_THAT(init_planned.front().Template.Arguments,
              ::testing::Contains("-backend-config=key=dev/state"));
}

}  // namespace
}  // namespace stratoweft::pipeline
