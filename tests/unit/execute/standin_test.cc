// The execution layer driving the terraform and docker stand-ins, as the pipelines will.
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "execute/template.h"
#include "fixtures/bin/standin_journal.h"
#include "output/ansi.h"
#include "support/deadline.h"
#include "support/temp_dir.h"
#include "support/writers.h"

namespace stratoweft::execute {
namespace {

using stratoweft::testing::FixturesBin;
using stratoweft::testing::TempDir;
using stratoweft::testing::WatchWriter;
using stratoweft::testing::Watchdog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class StandinTest : public ::testing::Test {
 protected:
  StandinTest() {
    stack_ = dir_.path() / "stacks" / "net";
    std::filesystem::create_directories(stack_);
    dir_.Write("stacks/net/main.tf", "resource \"terraform_data\" \"example\" {}\n");
  }

  // A terraform template as the pipelines make it, with the stand-ins first on PATH.
  Template Terraform(std::vector<std::string> args) const {
    const char* path = getenv("PATH");
    // The order of Env matters: the docker test copies the first two entries, PATH and the journal
    // path, by index. STRATOWEFT_TRY=1 is only a default, and a test can append a later entry to
    // replace it.
    return Template{
        .Command = "terraform",
        .Arguments = std::move(args),
        .Dir = stack_.string(),
        .Env = {"PATH=" + FixturesBin().string() + ":" + (path ? path : ""),
                "STANDIN_JOURNAL=" + Journal(), "STRATOWEFT_TRY=1", "TF_IN_AUTOMATION=stratoweft"}};
  }
  std::string Journal() const { return (dir_.path() / "journal").string(); }
  void Knobs(std::string_view text) const { dir_.Write("stacks/net/.standin", text); }

  TempDir dir_;
  std::filesystem::path stack_;
};

TEST_F(StandinTest, PlanCapturesColouredOutputAndJournalsTheCall) {
  Template t = Terraform({"plan", "-input=false", "-out", "stratoweft.tfplan"});
  // Setting OutFile makes Ready open a file that receives a copy of standard output; the test
  // later compares that file with the capture buffer.
  t.OutFile = (dir_.path() / "plan.out").string();
  auto [p, err] = t.Ready();
  ASSERT_FALSE(err);
  ASSERT_FALSE(p.cmd->Run());
  // The output file is closed, and the result of Close is checked, before the file is read back.
  ASSERT_FALSE(p.out_file->Close());
  std::string out = p.buffer->String();
  EXPECT_THAT(out, HasSubstr("\x1b[1mPlan:\x1b[0m 1 to add, 0 to change, 0 to destroy.\n"));
  // StripAnsi removes escape sequences first, so the check for the absent text cannot pass just
  // because colour codes split the words.
  EXPECT_THAT(output::StripAnsi(out), Not(HasSubstr("Saved the plan")));
  EXPECT_EQ(TempDir::Read(t.OutFile), out);
  // The relative -out path is resolved against the template's Dir, so the saved plan lands in the
  // stack directory.
  EXPECT_TRUE(std::filesystem::exists(stack_ / "stratoweft.tfplan"));

  std::vector<standin::Record> journal = standin::ReadJournal(Journal());
  // One run gives exactly two records: "start" with cwd, argv and environment, then "exit" with
  // the code.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].kind, "start");
  EXPECT_EQ(journal[0].cwd, stack_.string());
  EXPECT_THAT(journal[0].argv,
              ElementsAre("terraform", "plan", "-input=false", "-out", "stratoweft.tfplan"));
  // This proves that the template's Env reaches the child process.
  EXPECT_EQ(journal[0].EnvValue("TF_IN_AUTOMATION"), "stratoweft");
  EXPECT_EQ(journal[1].kind, "exit");
  EXPECT_EQ(journal[1].exit, 0);

  // The saved plan applies once; a second apply finds it stale.
  auto apply = [&] {
    auto [a, a_err] =
        Terraform({"apply", "-input=false", "-auto-approve", "stratoweft.tfplan"}).Ready();
    EXPECT_FALSE(a_err);
    Error run_err = a.cmd->Run();
    return std::make_pair(run_err ? run_err.Message() : "", output::StripAnsi(a.buffer->String()));
  };
  auto [first_err, first_out] = apply();
  EXPECT_EQ(first_err, "");
  EXPECT_THAT(first_out, HasSubstr("Apply complete! Resources: 1 added, 0 changed, 0 destroyed."));
  auto [second_err, second_out] = apply();
  // A failing run's error message has the form "exit status N".
  EXPECT_EQ(second_err, "exit status 1");
  EXPECT_THAT(second_out, HasSubstr("Error: Saved plan is stale"));
}

TEST_F(StandinTest, FailureKnobsAndTries) {
  // The knobs apply to plan only, make it exit with 3, and allow one failing try. The loop then
  // shows try 1 failing and try 2 succeeding.
  Knobs("fail=plan\nexit=3\nfail_tries=1\n");
  for (int try_number : {1, 2}) {
    SCOPED_TRACE(try_number);
    Template t = Terraform({"plan", "-input=false"});
    // This entry comes after the default STRATOWEFT_TRY=1 that Terraform() sets, and later entries
    // win when the environment is merged.
    t.Env.push_back(fmt::format("STRATOWEFT_TRY={}", try_number));
    auto [p, err] = t.Ready();
    ASSERT_FALSE(err);
    Error run_err = p.cmd->Run();
    std::string text = output::StripAnsi(p.buffer->String());
    if (try_number == 1) {
      EXPECT_EQ(run_err.Message(), "exit status 3");
      // ExitCode gives the numeric status apart from the error message.
      EXPECT_EQ(p.cmd->ExitCode(), 3);
      EXPECT_THAT(text, HasSubstr("Planning failed."));
      EXPECT_THAT(text, HasSubstr("Error: Simulated failure"));
    } else {
      EXPECT_FALSE(run_err);
      EXPECT_THAT(text, HasSubstr("Plan: 1 to add"));
    }
  }
}

TEST_F(StandinTest, OneInterruptThroughDockerStopsTerraformGracefully) {
  // With this knob the apply prints its plan and then waits, so the test can interrupt it in the
  // middle of the run.
  Knobs("hang=apply\n");
  Template t = Terraform({"apply", "-input=false", "-auto-approve"});
  // The empty last argument means no extra mounts. The wrapped template comes back with an empty
  // Env, and t.Env travels as -e arguments of "docker run", which is how the terraform start
  // record below sees STRATOWEFT_TRY and HOME.
  Template docker =
      t.RunInDocker("1_apply_net", "hashicorp/terraform:1.5", dir_.path().string(), {});
  // The docker client runs with our environment plus what the test needs to find the stand-ins.
  docker.Env = {t.Env[0], t.Env[1]};
  auto [p, err] = docker.Ready();
  ASSERT_FALSE(err);
  // The capture buffer is read only after the end, so run the prepared command line with a
  // watcher added to its standard output.
  auto watch = std::make_shared<WatchWriter>();
  // Same command line, directory and environment as the prepared command. Standard output goes to
  // both the buffer and the watcher, and standard error only to the buffer.
  Process cmd(p.cmd->Name(), p.cmd->Args(), p.cmd->Dir(), p.cmd->Env(), {p.buffer, watch},
              {p.buffer});
  // Start instead of Run, so the test can act while the child is still running.
  ASSERT_FALSE(cmd.Start());
  Watchdog watchdog("end of the interrupted plan", [&] { ::kill(-cmd.Pid(), SIGKILL); });
  // The stand-in blocks its signals before it prints anything, so once the plan is out the
  // interrupt cannot kill it outright.
  ASSERT_TRUE(watch->WaitFor("Plan:")) << watch->String();
  ASSERT_FALSE(cmd.Interrupt());
  Error run_err = cmd.Wait();
  watchdog.Disarm();
  EXPECT_EQ(run_err.Message(), "exit status 1");
  std::string text = output::StripAnsi(p.buffer->String());
  EXPECT_THAT(text, HasSubstr("\nInterrupt received.\nPlease wait for Terraform to exit or data "
                              "loss may occur.\nGracefully shutting down...\n\n"));
  EXPECT_THAT(text, HasSubstr("Error: execution halted"));
  EXPECT_THAT(text, Not(HasSubstr("Two interrupts")));

  int signals = 0;
  for (const standin::Record& r : standin::ReadJournal(Journal())) {
    if (r.kind == "start" && r.prog == "docker") {
      // argv[0] is the program name, so argv[1] is the docker subcommand.
      EXPECT_EQ(r.argv[1], "run");
    }
    if (r.kind == "start" && r.prog == "terraform") {
      EXPECT_EQ(r.cwd, stack_.string());
      EXPECT_EQ(r.EnvValue("STRATOWEFT_TRY"), "1");
      // HOME is the root directory passed to RunInDocker, added as a -e argument.
      EXPECT_EQ(r.EnvValue("HOME"), dir_.path().string());
    }
    if (r.kind == "signal") {
      EXPECT_EQ(r.signal, "SIGINT");
      ++signals;
    }
  }
  EXPECT_EQ(signals, 1);
}

// Keeps stdout, stderr and the exit code apart, while Ready's single buffer receives both streams.
struct Outcome {
  std::string out;
  std::string err;
  int exit;
};

Outcome RunIn(const Template& t) {
  auto out = std::make_shared<Buffer>();
  auto err = std::make_shared<Buffer>();
  // This bypasses Ready to get two separate buffers. The process environment is merged with the
  // template's Env, and the template's entries win.
  Process p(t.Command, t.Arguments, t.Dir, MergeEnvironment(Environ(), t.Env), {out}, {err});
  (void)p.Run();
  return {out->String(), err->String(), p.ExitCode()};
}

TEST_F(StandinTest, TerraformBytesAndStreams) {
  struct Step {
    std::vector<std::string> args;
    std::string want_out;  // a part of standard output, byte for byte
    std::string want_err;  // a part of standard error
    int exit;
  };
  // Steps run in order in one directory: init, validate, plan, apply, a second plan, destroy.
  const Step steps[] = {
      {{"validate", "-input=false"},
       "",
       "flag provided but not defined: -input\n\x1b[31m\xe2\x95\xb5\x1b[0m\x1b[0m\n\nFor more help "
       "on using this command, run:\n  terraform validate -help\n",
       1},
      {{"init", "-input=false", "-reconfigure", "-backend-config=path=x.tfstate"},
       "\x1b[0m\x1b[1m\x1b[32mTerraform has been successfully initialized!\x1b[0m\x1b[32m\x1b[0m\n",
       "",
       0},
      {{"validate"},
       "\x1b[32m\x1b[1mSuccess!\x1b[0m The configuration is valid.\n\x1b[0m\n",
       "",
       0},
      {{"plan", "-input=false"},
       "\n\x1b[1mPlan:\x1b[0m 1 to add, 0 to change, 0 to destroy.\n\x1b[0m",
       "",
       0},
      {{"apply", "-input=false", "-auto-approve"},
       "\x1b[0m\x1b[1m\x1b[32m\nApply complete! Resources: 1 added, 0 changed, 0 destroyed.\n"
       "\x1b[0m",
       "",
       0},
      {{"plan", "-input=false", "-no-color"},
       "\nNo changes. Your infrastructure matches the configuration.\n\nTerraform has compared "
       "your real infrastructure against your configuration\nand found no differences, so no "
       "changes are needed.\n",
       "",
       0},
      {{"destroy", "-input=false", "-auto-approve", "-no-color"},
       "\nDestroy complete! Resources: 1 destroyed.\n",
       "",
       0},
  };
  // The local backend block is written before any step, so init records the backend and its
  // -backend-config value, which is checked after the loop.
  dir_.Write("stacks/net/backend.tf", "terraform {\n  backend \"local\" {}\n}\n");
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("terraform {}", fmt::join(step.args, " ")));
    Outcome o = RunIn(Terraform(step.args));
    EXPECT_THAT(o.out, HasSubstr(step.want_out));
    EXPECT_THAT(o.err, HasSubstr(step.want_err));
    // HasSubstr with an empty string matches any text, so an expected empty stderr needs this
    // exact comparison.
    if (step.want_err.empty()) {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(o.exit, step.exit);
  }
  // -backend-config values are recorded with the backend.
  EXPECT_EQ(TempDir::Read(stack_ / ".terraform" / "terraform.tfstate"),
            "backend=local\nconfig=path=x.tfstate\n");
  // With -no-color not a single escape byte is written.
  Outcome plain = RunIn(Terraform({"plan", "-no-color"}));
  // find returns npos only when no ESC byte occurs anywhere in the output.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

TEST_F(StandinTest, BackendBlockRequiresInit) {
  dir_.Write("stacks/net/backend.tf", "terraform {\n  backend \"s3\" {}\n}\n");
  // Without a prior init, a backend block makes plan fail with exit 1, print nothing on stdout and
  // write the reason on stderr.
  Outcome o = RunIn(Terraform({"plan", "-input=false", "-no-color"}));
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, HasSubstr("Error: Backend initialization required, please run \"terraform "
                               "init\"\n\nReason: Initial configuration of the requested backend "
                               "\"s3\"\n"));
}

TEST_F(StandinTest, DockerPullFailsPerImage) {
  const char* path = getenv("PATH");
  for (const std::string image : {"ok/image:1", "broken/image"}) {
    SCOPED_TRACE(image);
    Template t{.Command = "docker",
               .Arguments = {"pull", image},
               .Env = {"PATH=" + FixturesBin().string() + ":" + (path ? path : ""),
                       "STANDIN_DOCKER_FAIL_PULL=broken/image,other"}};
    auto [p, err] = t.Ready();
    ASSERT_FALSE(err);
    Error run_err = p.cmd->Run();
    if (image == "broken/image") {
      EXPECT_EQ(run_err.Message(), "exit status 1");
      // Ready's buffer holds both streams, so this check does not depend on which stream the
      // message went to.
      EXPECT_THAT(p.buffer->String(), HasSubstr("pull access denied for broken/image"));
    } else {
      EXPECT_FALSE(run_err);
      EXPECT_THAT(p.buffer->String(), HasSubstr("Status: Image is up to date for ok/image:1"));
    }
  }
}

}  // namespace
}  // namespace stratoweft::execute
