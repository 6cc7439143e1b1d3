/*
 * Tests how one hook runs for a stack, and how the pipeline picks hooks and reacts when one fails.
 * The fixture's RunOne calls runHook for stack "app" on a bounded channel, closes the channel and
 * drains it, so each test sees the full event list next to the returned Error. The cases cover
 * captured output, failures before any process starts, the STRATOWEFT_ environment, sensitive
 * output and log files, container runs seen through the journal, and cancellation. Pipeline-level
 * tests check selection by action, stack and target, and what a failed before or after hook does
 * to the rest of a run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "execute/id.h"
#include "execute/process.h"
#include "pipeline/terraform/hooks.h"
#include "pipeline/terraform/pipeline.h"
#include "tf_support.h"

namespace stratoweft::tf {
namespace {

using console::EventType;
using testing::Drain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeStack;
using testing::Messages;
using testing::Rendered;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TfTest;
using testing::Types;

// The whole script is one argument to "sh -c", so the shell handles redirections, ";" and variable
// expansion inside it.
model::Hook Sh(std::string name, std::string script) {
  model::Hook h;
  h.Name = std::move(name);
  h.Run = {"sh", "-c", std::move(script)};
  return h;
}

// Action "apply" is what hooks see as STRATOWEFT_ACTION and what appears in log file names;
// Artefacts stays off, so no log is written unless a test turns it on.
Input HookInput() {
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = "apply";
  return in;
}

class TfHook : public TfTest {
 protected:
  // Runs one hook of the stack "app" and returns its events.
  console::Events RunOne(const Input& in, const model::Hook& hook, const std::string& phase,
                         Error* result, const sync::Context& ctx = sync::Background()) {
    // Events are drained only after runHook returns, so the capacity must hold every event of one
    // hook; these tests send at most three.
    auto out = sync::MakeChannel<console::Event>(16);
    *result = runHook(in, hook, Rendered(MakeStack("app")), phase, ctx, out);
    // Closing first lets Drain stop once the buffered events are read instead of waiting for more.
    out->Close();
    return Drain(out);
  }
  // Log files are the only entries named with the "stratoweft--" prefix, so an empty result means
  // no log was written.
  std::vector<std::string> LogFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().filename().string().starts_with("stratoweft--")) {
        out.push_back(e.path().filename().string());
      }
    }
    return out;
  }
  // The hook runs inside the stack folder, so relative hook paths such as Output resolve under
  // dir_/app.
  void SetUp() override {
    TfTest::SetUp();
    Stack("app");
  }
};

TEST_F(TfHook, SuccessAndFailureCarryCapturedOutput) {
  Error result;
  console::Events ok = RunOne(HookInput(), Sh("lint", "echo fine"), "before", &result);
  EXPECT_FALSE(result);
  EXPECT_THAT(Messages(ok), ElementsAre("running lint before app", "lint before app completed"));
  // Started carries no output; the closing event carries the captured stdout.
  EXPECT_EQ(ok[1].Output, "fine\n");
  EXPECT_EQ(ok[0].Output, "");

  console::Events bad = RunOne(HookInput(), Sh("lint", "echo broken; exit 3"), "after", &result);
  ASSERT_TRUE(result);
  // A non-zero exit comes back as an ExitStatus error that holds the script's own code, 3 here.
  ASSERT_NE(result.As<execute::ExitStatus>(), nullptr);
  EXPECT_EQ(result.As<execute::ExitStatus>()->code, 3);
  EXPECT_THAT(Messages(bad), ElementsAre("running lint after app", "lint after app has failed!"));
  EXPECT_EQ(bad[1].Output, "broken\n");
  // No log files, because Artefacts is off in HookInput.
  EXPECT_THAT(LogFiles(), IsEmpty());
}

TEST_F(TfHook, FilesOrProgramThatFailBeforeStartSendFailedOnly) {
  Error result;
  model::Hook h = Sh("lint", "echo x");
  // The Output path is relative to the stack folder; dir_/app/no/such/dir does not exist, so the
  // file cannot be created and the hook fails before a process starts.
  h.Output = "no/such/dir/out.txt";
  console::Events events = RunOne(HookInput(), h, "before", &result);
  // A hook that never started sends Failed alone, with no Started before it.
  ASSERT_THAT(Types(events), ElementsAre(EventType::Failed));
  EXPECT_THAT(events[0].Output, StartsWith("cannot create output file " +
                                           (dir_.path() / "app/no/such/dir/out.txt").string()));
  // The returned error's message is exactly the Failed event's output.
  EXPECT_EQ(result.Message(), events[0].Output);

  model::Hook missing;
  missing.Name = "ghost";
  missing.Run = {"/no/such/program"};
  events = RunOne(HookInput(), missing, "before", &result);
  EXPECT_TRUE(result);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Failed));
  EXPECT_EQ(events[0].Output, "cannot start \"/no/such/program\": No such file or directory\n");
  // The Failed event's Cause is the same error that runHook returns.
  EXPECT_EQ(events[0].Cause, result);
}

TEST_F(TfHook, EnvironmentStandardEntriesAndOverride) {
  Error result;
  // The ":-none" defaults print "none" when a variable is unset; hooks get the action, stack, hook
  // phase and execution id but neither STRATOWEFT_TRY nor TF_IN_AUTOMATION.
  model::Hook h = Sh("env",
                     "echo $STRATOWEFT_ACTION $STRATOWEFT_STACK $STRATOWEFT_HOOK "
                     "$STRATOWEFT_EXEC_ID ${STRATOWEFT_TRY:-none} ${TF_IN_AUTOMATION:-none}");
  console::Events events = RunOne(HookInput(), h, "after", &result);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Success));
  EXPECT_EQ(events[1].Output, "apply app after " + execute::ID() + " none none\n");

  // A hook's own Environment entries win over the standard ones, so STRATOWEFT_STACK becomes
  // "mine".
  h.Environment = {"STRATOWEFT_STACK=mine"};
  events = RunOne(HookInput(), h, "before", &result);
  EXPECT_THAT(events[1].Output, StartsWith("apply mine before "));
}

TEST_F(TfHook, SensitiveHookWithOutputFileAndArtefacts) {
  Input in = HookInput();
  in.Artefacts = true;
  model::Hook h = Sh("secrets", "echo secret; echo visible >&2");
  // Sensitive with an Output file: stdout goes only to out.txt, while stderr still reaches the
  // event and the log.
  h.Sensitive = true;
  h.Output = "out.txt";
  Error result;
  console::Events events = RunOne(in, h, "before", &result);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Success));
  EXPECT_EQ(events[1].Output, "visible\n");
  EXPECT_EQ(TempDir::Read(dir_.path() / "app/out.txt"), "secret\n");
  const std::string log = TempDir::Read(
      dir_.path() / ("stratoweft--" + execute::ID() + "--apply--app--before--secrets.txt"));
  EXPECT_THAT(log, HasSubstr("visible\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("secret\n")));
  // The log ends its header with the process exit status, 0 here.
  EXPECT_THAT(log, HasSubstr("\nExit:        0\n"));
}

TEST_F(TfHook, OutputFileWithoutArtefactsWritesNoLog) {
  model::Hook h = Sh("dump", "echo data; echo noise >&2");
  h.Output = "dump.txt";
  Error result;
  console::Events events = RunOne(HookInput(), h, "after", &result);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Success));
  EXPECT_EQ(TempDir::Read(dir_.path() / "app/dump.txt"), "data\n");
  // Without Artefacts, the Output file is still written but no log is.
  EXPECT_THAT(LogFiles(), IsEmpty());
}

TEST_F(TfHook, ImageRunsOnlyTheHookInAContainer) {
  Input in = HookInput();
  model::Hook h = Sh("check format", "echo $STRATOWEFT_HOOK $HOME");
  h.Image = "tools:1";
  Error result;
  console::Events events = RunOne(in, h, "after", &result);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Success));
  // Inside the container HOME is the test folder, and STRATOWEFT_HOOK holds only the phase.
  EXPECT_EQ(events[1].Output, "after " + dir_.path().string() + "\n");
  // Only the docker process is journalled for the hook, so exactly one record is expected.
  auto records = testing::ReadJournal(journal_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prog, "docker");
  auto name = std::find(records[0].argv.begin(), records[0].argv.end(), "--name");
  ASSERT_NE(name, records[0].argv.end());
  // The container name joins the id, the hook name with its space turned into "_", the phase and
  // the stack.
  EXPECT_EQ(*(name + 1), execute::ID() + "_check_format_after_app");
}

TEST_F(TfHook, CancelledHookGetsOneInterruptAndReportsAborted) {
  // The terraform stand-in waits for a signal when its apply hangs.
  Stack("app", "hang=apply\n");
  model::Hook h;
  h.Name = "slow";
  h.Run = {"terraform", "apply", "-auto-approve"};
  Input in = HookInput();
  in.Artefacts = true;
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  Error result;
  console::Events events;
  // RunOne blocks until the hook ends, so it runs on its own thread while this thread cancels.
  sync::Thread t = sync::StartThread([&] { events = RunOne(in, h, "before", &result, ctx); });
  // Cancelling only after terraform is journalled as started in /app makes sure the signal reaches
  // a running process.
  EXPECT_TRUE(testing::AwaitJournal(journal_, [](const auto& rs) {
    return testing::CountStarts(rs, "terraform", "/app") == 1;
  })) << "terraform never started in app";
  cancel();
  t.Join();
  // A cancelled hook returns sync::ErrCanceled and reports Aborting, then Aborted, instead of
  // Failed.
  EXPECT_TRUE(result.Is(sync::ErrCanceled));
  ASSERT_THAT(Types(events),
              ElementsAre(EventType::Started, EventType::Aborting, EventType::Aborted));
  EXPECT_EQ(events[2].Message, "slow before app was aborted!");
  EXPECT_THAT(events[2].Output, HasSubstr("Interrupt received"));
  int sigints = 0;
  for (const auto& r : testing::ReadJournal(journal_)) {
    if (r.kind == "signal") {
      EXPECT_EQ(r.signal, "SIGINT");
      ++sigints;
    }
  }
  // Cancellation sends exactly one SIGINT, never a second one.
  EXPECT_EQ(sigints, 1);
  const std::string log = TempDir::Read(
      dir_.path() / ("stratoweft--" + execute::ID() + "--apply--app--before--slow.txt"));
  EXPECT_THAT(log, HasSubstr("\nExit:        1\n"));
  // The log holds no ESC byte, so colour codes never reach it.
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// Resolve's error is ignored; a one-edge graph from a to b cannot fail to resolve.
std::shared_ptr<const dag::Graph<std::string>> Chain(const std::string& a, const std::string& b) {
  dag::Builder<std::string> builder;
  builder.MustAddEdge(a, b);
  return builder.Resolve().value;
}

TEST_F(TfHook, PipelineRunsSelectedHooksAroundTerraform) {
  auto config = std::make_shared<model::Config>();
  model::Hook before = Sh("lint", "echo lint {{ stack }}");
  before.Before = true;
  model::Hook other_action = Sh("never", "exit 1");
  other_action.Before = true;
  // Each of these three hooks is filtered out: one by action (destroy), one by stack (elsewhere),
  // one by target (dev against "prod").
  other_action.Action = {"destroy"};
  model::Hook other_stack = Sh("never2", "exit 1");
  other_stack.After = true;
  other_stack.Stack = {"elsewhere"};
  model::Hook other_target = Sh("never3", "exit 1");
  other_target.After = true;
  other_target.Target = {"dev"};
  model::Hook after = Sh("notify", "echo done");
  after.After = true;
  config->Hooks = {before, other_action, other_stack, other_target, after};
  Input in = HookInput();
  in.Config = config;
  in.Target = "prod";
  in.Stacks = {MakeStack("app")};
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(
      Messages(events),
      ElementsAre("running lint before app", "lint before app completed", "applying app stack",
                  "app stack applied!", "running notify after app", "notify after app completed"));
  // Hook scripts are rendered first, so "{{ stack }}" becomes "app".
  EXPECT_EQ(events[1].Output, "lint app\n") << "hooks come rendered";
}

TEST_F(TfHook, FailedBeforeHookEndsStackBeforeTerraformAndStopsOrderedRun) {
  Stack("web");
  auto config = std::make_shared<model::Config>();
  model::Hook before = Sh("lint", "exit 1");
  before.Before = true;
  // The failing hook is limited to app, so web has no hook of its own.
  before.Stack = {"app"};
  config->Hooks = {before};
  Input in = HookInput();
  in.Config = config;
  // Ordered with app before web: the failed before hook ends app before terraform, and web never
  // starts.
  in.Ordered = true;
  in.Stacks = {MakeStack("app"), MakeStack("web")};
  in.Graph = Chain("app", "web");
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(Messages(events),
              ElementsAre("running lint before app", "lint before app has failed!"));
  // An empty journal shows that no process started, for either stack.
  EXPECT_THAT(testing::ReadJournal(journal_), IsEmpty()) << "no terraform ran";
}

TEST_F(TfHook, FailedAfterHookLeavesStackNotDone) {
  model::Hook after = Sh("notify", "exit 1");
  after.After = true;
  // The same stack runs once with no hooks and once with a failing after hook, so the two barrier
  // states can be compared.
  for (bool fail : {false, true}) {
    Input in = HookInput();
    in.Stacks = {MakeStack("app")};
    in.Graph = Chain("app", "web");
    // The barrier comes from the graph; app is marked done in it only when everything, including
    // after hooks, succeeded.
    auto bar = in.Graph->NewBarrier();
    auto out = sync::MakeChannel<console::Event>(16);
    auto stop = sync::NewStop();
    model::Hooks hooks;
    if (fail) hooks = {after};
    auto job =
        pipelineStack(in, Rendered(MakeStack("app")), hooks, out, sync::NewSemaphore(1), bar, stop);
    // The job returns no error even when the after hook fails; that failure shows up only as an
    // error event.
    EXPECT_FALSE(job(sync::Background()));
    out->Close();
    console::Events events = Drain(out);
    EXPECT_EQ(bar->IsDone("app"), !fail);
    // in.Ordered is false here, so a failed hook must not raise the stop.
    EXPECT_FALSE(stop->Raised()) << "unordered runs never stop for a hook";
    EXPECT_EQ(events.Errors().size(), fail ? 1u : 0u);
    if (fail) {
      EXPECT_EQ(events.Errors()[0].Message(), "notify after app has failed!");
    }
  }
}

}  // namespace
}  // namespace stratoweft::tf
