/*
 * Tests the terraform pipeline, one stack at a time and over dependency graphs. Parameterised
 * cases check the event sequence and the exit status per try as Retries and the stack's knobs
 * vary; these knobs make a try fail, limit how many tries fail, or set the exit code. Direct
 * pipelineStack calls with their own channel, semaphore and stop test failures before any process
 * starts, and stops or cancellations before or during a try. Graph runs compare ordered and
 * unordered behaviour. The remaining tests check docker arguments, per-try artefact logs and the
 * console text that tf::Run writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "execute/id.h"
#include "pipeline/terraform/pipeline.h"
#include "tf_support.h"

namespace stratoweft::tf {
namespace {

using console::EventType;
using testing::Drain;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeStack;
using testing::Messages;
using testing::Rendered;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TfTest;
using testing::Types;

// Vertices go in first so that stacks without edges still exist; a Resolve error fails the test,
// but the graph is returned anyway.
std::shared_ptr<const dag::Graph<std::string>> Graph(
    const std::vector<std::string>& vertices,
    const std::vector<std::pair<std::string, std::string>>& edges) {
  dag::Builder<std::string> b;
  for (const std::string& v : vertices) b.AddVertex(v);
  for (const auto& [from, to] : edges) b.MustAddEdge(from, to);
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

Input PlanInput(model::Stacks stacks) {
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = "plan";
  // Concurrency 4 is larger than any graph here, so any serial order seen comes from dependencies,
  // not from slots.
  in.Concurrency = 4;
  in.Stacks = std::move(stacks);
  return in;
}

// The events of each stack of a run, in order.
std::map<std::string, console::Events> ByStack(const console::Events& events) {
  std::map<std::string, console::Events> out;
  for (const console::Event& e : events) {
    out[std::get<model::Stack>(e.Context.at("stack")).Name].push_back(e);
  }
  return out;
}

struct OutcomeCase {
  std::string name;
  std::string knobs;
  // Retries is the number of extra tries: 1 allows two tries in all.
  long retries;
  std::vector<EventType> events;
};

class TfOutcome : public TfTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TfOutcome, EventsOfOneStack) {
  const OutcomeCase& c = GetParam();
  Stack("net", c.knobs);
  Input in = PlanInput({MakeStack("net")});
  in.Retries = c.retries;
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(Types(events), ElementsAreArray(c.events));
  for (const console::Event& e : events) {
    EXPECT_THAT(e.Margin, ElementsAre("net"));
    EXPECT_EQ(std::get<model::Action>(e.Context.at("terraform")), model::Action("plan"));
    if (e.Type == EventType::Error) {
      EXPECT_THAT(e.Output, HasSubstr("Simulated failure"));
    } else if (e.Type == EventType::Success) {
      EXPECT_THAT(e.Output, HasSubstr(" 1 to add, 0 to change, 0 to destroy."));
    } else {
      EXPECT_EQ(e.Output, "");
    }
  }
  // Every try is a process of its own, with its own try number.
  auto records = testing::ReadJournal(journal_);
  int starts = 0;
  for (const auto& r : records) {
    if (r.kind != "start") continue;
    ++starts;
    EXPECT_THAT(r.env, ::testing::Contains("STRATOWEFT_TRY=" + std::to_string(starts)));
    EXPECT_THAT(r.env, ::testing::Contains("TF_IN_AUTOMATION=stratoweft"));
    EXPECT_THAT(r.argv, ElementsAre("terraform", "plan", "-input=false"));
  }
  // Each Started event matches exactly one process start, so a stack with no Started ran nothing.
  EXPECT_EQ(starts, std::count(c.events.begin(), c.events.end(), EventType::Started));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TfOutcome,
    ::testing::Values(OutcomeCase{"FirstTry", "", 2, {EventType::Started, EventType::Success}},
                      OutcomeCase{"SecondTry",
                                  "fail=plan\nfail_tries=1\n",
                                  1,
                                  {EventType::Started, EventType::Error, EventType::Started,
                                   EventType::Success}},
                      OutcomeCase{"AllTriesFail",
                                  "fail=plan\n",
                                  1,
                                  {EventType::Started, EventType::Error, EventType::Started,
                                   EventType::Error, EventType::Failed}},
                      OutcomeCase{"NoRetries",
                                  "fail=plan\n",
                                  0,
                                  {EventType::Started, EventType::Error, EventType::Failed}},
                      OutcomeCase{"NegativeRetries", "", -1, {EventType::Failed}}),
    [](const auto& param_info) { return param_info.param.name; });

struct ExitCase {
  std::string name;
  std::string knobs;
  long retries;
  std::vector<testing::Ending> endings;
};

class TfExitStatus : public TfTest, public ::testing::WithParamInterface<ExitCase> {};

// Each end of a try carries terraform's exit status, and the stack's Failed that of its last try.
TEST_P(TfExitStatus, EventsCarryTheStatusOfTheirTry) {
  const ExitCase& c = GetParam();
  Stack("net", c.knobs);
  Input in = PlanInput({MakeStack("net")});
  in.Retries = c.retries;
  EventStream stream = Pipeline(in, sync::Background());
  EXPECT_THAT(testing::Endings(Drain(stream.events)), ElementsAreArray(c.endings));
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatus, TfExitStatus,
    ::testing::Values(
        ExitCase{"Success", "", 0, {{EventType::Started, std::nullopt}, {EventType::Success, 0}}},
        ExitCase{"EveryTryFails",
                 "fail=plan\nexit=2\n",
                 1,
                 {{EventType::Started, std::nullopt},
                  {EventType::Error, 2},
                  {EventType::Started, std::nullopt},
                  {EventType::Error, 2},
                  {EventType::Failed, 2}}},
        ExitCase{"SecondTrySucceeds",
                 "fail=plan\nfail_tries=1\nexit=3\n",
                 1,
                 {{EventType::Started, std::nullopt},
                  {EventType::Error, 3},
                  {EventType::Started, std::nullopt},
                  {EventType::Success, 0}}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TfTest, LogFileThatCannotBeCreatedFailsAtOnceAndStopsUnorderedRun) {
  // The stack name becomes part of the log file's name; a slash makes it a missing folder.
  Stack("bad");
  Input in = PlanInput({});
  in.Artefacts = true;
  in.Retries = 3;
  // The stack runs in folder "bad", which exists, but its name adds a missing folder to the log
  // path.
  model::Stack bad = MakeStack("no/such");
  bad.Path = "bad";
  // With no capacity given, each send waits for a receiver, so events arrive in the order they are
  // sent.
  auto out = sync::MakeChannel<console::Event>();
  auto stop = sync::NewStop();
  // A second job waits for a slot that the test holds; the stop must end it without events.
  auto held = sync::NewSemaphore(1);
  // The test holds the good job's only slot, so that job can only wait until the stop ends it.
  held->Acquire();
  Stack("good");
  // A null barrier means no ordering; the two jobs share only the stop and the channel.
  auto good = pipelineStack(in, Rendered(MakeStack("good")), {}, out, held, nullptr, stop);
  auto bad_job = pipelineStack(in, Rendered(bad), {}, out, sync::NewSemaphore(1), nullptr, stop);
  sync::Thread t1 = sync::StartThread([&] { good(sync::Background()); });
  sync::Thread t2 = sync::StartThread([&] { bad_job(sync::Background()); });
  auto e1 = out->Receive();
  auto e2 = out->Receive();
  t1.Join();
  t2.Join();
  // Released only after both joins, so the good job must have returned without ever getting the
  // slot.
  held->Release();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->Type, EventType::Started);
  // Both events come from the bad job; it sends Started before finding that the log file cannot be
  // created.
  EXPECT_EQ(e2->Type, EventType::Failed);
  EXPECT_EQ(e2->Message, "no/such has failed to plan!");
  EXPECT_THAT(e2->Output, StartsWith("cannot create log file stratoweft--" + execute::ID() +
                                     "--plan--no/such--1.txt: "));
  // Even an unordered run stops after this failure, and the waiting job ends with it.
  EXPECT_TRUE(stop->Raised());
  // Nothing else was sent, so the good job left without any event.
  EXPECT_FALSE(out->TryReceive().has_value());
  EXPECT_THAT(testing::ReadJournal(journal_), IsEmpty());
}

// No Stack call creates the folder "missing", so the child cannot change into it.
TEST_F(TfTest, ProcessThatCannotStartFailsWithItsReasonAndStops) {
  // A stack folder that does not exist: the child cannot change into it.
  Input in = PlanInput({MakeStack("missing")});
  in.Retries = 2;
  in.Artefacts = true;
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Failed));
  // The reason is the failure's output and its cause, for the console and the report.
  ASSERT_TRUE(events[1].Cause);
  EXPECT_THAT(events[1].Cause.Message(), StartsWith("cannot start \"terraform\": directory "));
  EXPECT_EQ(events[1].Output, events[1].Cause.Message() + "\n");
  // No exit code is set, because the process never ran.
  EXPECT_EQ(events[1].ExitCode, std::nullopt) << "no process ran to its exit";
  // The run's error joins the failure message and the cause with ": ".
  EXPECT_EQ(console::Events(events).Errors()[0].Message(),
            "missing has failed to plan!: " + events[1].Cause.Message());
  // Even then the log file is complete and clean, and its body holds the reason.
  std::string log =
      TempDir::Read(dir_.path() / ("stratoweft--" + execute::ID() + "--plan--missing--1.txt"));
  EXPECT_THAT(log, StartsWith("Command:     terraform plan -input=false\n"));
  EXPECT_THAT(log, HasSubstr("\n\n" + events[1].Output + "\n\nEnd:"));
  // A process that never started is logged with exit status -1.
  EXPECT_THAT(log, HasSubstr("\nExit:        -1\n"));
}

TEST_F(TfTest, StopRaisedDuringTryOneEndsWithFailedInsteadOfTryTwo) {
  Stack("net", "fail=plan\n");
  Input in = PlanInput({});
  in.Retries = 1;
  // With no buffer, the job cannot go on until this thread takes each event.
  auto out = sync::MakeChannel<console::Event>();
  auto stop = sync::NewStop();
  auto job =
      pipelineStack(in, Rendered(MakeStack("net")), {}, out, sync::NewSemaphore(1), nullptr, stop);
  sync::Thread t = sync::StartThread([&] { job(sync::Background()); });
  auto started = out->Receive();
  // The job waits for us to take Started, so the stop comes before try 1 has ended.
  stop->Do();
  auto error = out->Receive();
  auto failed = out->Receive();
  t.Join();
  ASSERT_TRUE(started && error && failed);
  EXPECT_EQ(started->Type, EventType::Started);
  EXPECT_EQ(error->Type, EventType::Error);
  EXPECT_EQ(failed->Type, EventType::Failed);
  // One terraform start in /net proves no second try began.
  EXPECT_EQ(testing::CountStarts(testing::ReadJournal(journal_), "terraform", "/net"), 1);
}

TEST_F(TfTest, StopOrCancellationBeforeTryOneSendsNothing) {
  Stack("net");
  Input in = PlanInput({});
  // Both a raised stop and a cancelled context, set before the job is called, make it return
  // without error, events or processes.
  for (bool cancel : {false, true}) {
    auto out = sync::MakeChannel<console::Event>(16);
    auto stop = sync::NewStop();
    auto [ctx, cancel_fn] = sync::WithCancel(sync::Background());
    if (cancel) {
      cancel_fn();
    } else {
      stop->Do();
    }
    auto job = pipelineStack(in, Rendered(MakeStack("net")), {}, out, sync::NewSemaphore(1),
                             nullptr, stop);
    EXPECT_FALSE(job(ctx));
    EXPECT_EQ(out->Size(), 0u);
    // Cancelling again here releases the context in the stop case, where it was never cancelled.
    cancel_fn();
  }
  EXPECT_THAT(testing::ReadJournal(journal_), IsEmpty());
}

TEST_F(TfTest, OrderedRunNeverStartsDependantsOfFailedStack) {
  Stack("a", "fail=plan\n");
  Stack("b");
  Stack("c");
  Input in = PlanInput({MakeStack("a"), MakeStack("b"), MakeStack("c")});
  in.Ordered = true;
  in.Graph = Graph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  // b and c depend on a, so after a fails only a's events appear.
  EXPECT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Error, EventType::Failed));
  EXPECT_THAT(events.Errors().size(), 1u);
  EXPECT_EQ(events.Errors()[0].Message(), "a has failed to plan!");
}

TEST_F(TfTest, UnorderedRunGoesOnAfterFailure) {
  Stack("a", "fail=plan\n");
  Stack("b");
  Input in = PlanInput({MakeStack("a"), MakeStack("b")});
  // The edge from a to b is ignored without Ordered; b runs and succeeds even though a failed.
  in.Concurrency = 2;
  in.Graph = Graph({"a", "b"}, {{"a", "b"}});
  EventStream stream = Pipeline(in, sync::Background());
  auto by = ByStack(Drain(stream.events));
  EXPECT_THAT(Types(by["a"]), ElementsAre(EventType::Started, EventType::Error, EventType::Failed));
  EXPECT_THAT(Types(by["b"]), ElementsAre(EventType::Started, EventType::Success));
}

TEST_F(TfTest, OrderedRunRunsStacksInDependencyOrder) {
  // Concurrency 4, but c needs b needs a: the journal shows them one after the other.
  Stack("a");
  Stack("b");
  Stack("c");
  // Stacks are listed in reverse, yet the messages follow the graph a, b, c.
  Input in = PlanInput({MakeStack("c"), MakeStack("b"), MakeStack("a")});
  in.Ordered = true;
  in.Graph = Graph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(Messages(events),
              ElementsAre("planning a stack", "a stack planned!", "planning b stack",
                          "b stack planned!", "planning c stack", "c stack planned!"));
}

TEST_F(TfTest, PredecessorWithoutJobCountsAsDone) {
  // x is not selected, d is disabled: neither has a job, so neither holds up app.
  Stack("app");
  Input in = PlanInput({MakeStack("app"), MakeStack("d", /*disabled=*/true)});
  in.Ordered = true;
  // x has no stack in Stacks and d is disabled, so app still runs with both of them as
  // predecessors.
  in.Graph = Graph({"x", "d", "app"}, {{"x", "app"}, {"d", "app"}});
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  EXPECT_THAT(Messages(events), ElementsAre("planning app stack", "app stack planned!"));
}

TEST_F(TfTest, NoEnabledStacksClosesAtOnce) {
  Input in = PlanInput({MakeStack("d", true)});
  EventStream stream = Pipeline(in, sync::Background());
  // With no enabled stack the stream closes without any event.
  EXPECT_THAT(Drain(stream.events), IsEmpty());
}

TEST_F(TfTest, ImageRunsTerraformThroughDocker) {
  Stack("stacks/app");
  Input in = PlanInput({MakeStack("app")});
  in.Stacks[0].Path = "stacks/app";
  in.Image = "hashicorp/terraform:1.9";
  // PlanFile adds "-out" and the file name to the plan command, and the file appears in the stack
  // folder.
  in.PlanFile = "stratoweft.tfplan";
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Success));
  const std::string root = dir_.path().string();
  const std::string id = execute::ID();
  std::vector<std::string> docker_args, tf_env;
  for (const auto& r : testing::ReadJournal(journal_)) {
    if (r.kind != "start") continue;
    if (r.prog == "docker") {
      docker_args = r.argv;
      // Docker starts in the stack folder, and the container uses that same absolute path as its
      // working directory.
      EXPECT_EQ(r.cwd, root + "/stacks/app");
    }
    if (r.prog == "terraform") tf_env = r.env;
  }
  // The container runs as the current user and group taken from getuid and getgid.
  const std::string user = std::to_string(getuid()) + ":" + std::to_string(getgid());
  EXPECT_THAT(
      docker_args,
      ElementsAre("docker", "run", "--rm", "-w", root + "/stacks/app", "-v", root + ":" + root,
                  "-e", "STRATOWEFT_ACTION=plan", "-e", "STRATOWEFT_EXEC_ID=" + id, "-e",
                  "STRATOWEFT_STACK=app", "-e", "STRATOWEFT_TRY=1", "-e",
                  "TF_IN_AUTOMATION=stratoweft", "-e", "HOME=" + root, "--name", id + "_plan_app",
                  "--user", user, "--entrypoint", "terraform", "hashicorp/terraform:1.9", "plan",
                  "-input=false", "-out", "stratoweft.tfplan"));
  // The journal also records terraform inside the container, and it gets the same try number.
  EXPECT_THAT(tf_env, ::testing::Contains("STRATOWEFT_TRY=1"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "stacks/app/stratoweft.tfplan"));
}

TEST_F(TfTest, ArtefactsLeaveCleanLogPerTryWithBuildLine) {
  Stack("net", "fail=plan\nfail_tries=1\n");
  Input in = PlanInput({MakeStack("net")});
  in.Artefacts = true;
  in.Retries = 1;
  // BUILD_URL from the environment becomes the log's "Build:" line; it is removed again once the
  // stream has been drained.
  setenv("BUILD_URL", "https://ci.example/42", 1);
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  unsetenv("BUILD_URL");
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Error, EventType::Started,
                                         EventType::Success));
  for (int attempt : {1, 2}) {
    std::filesystem::path log =
        dir_.path() / fmt::format("stratoweft--{}--plan--net--{}.txt", execute::ID(), attempt);
    std::string text = TempDir::Read(log);
    EXPECT_THAT(text, StartsWith("Command:     terraform plan -input=false\n"));
    EXPECT_THAT(text, HasSubstr("Build:       https://ci.example/42\n"));
    EXPECT_THAT(text, HasSubstr(fmt::format("STRATOWEFT_TRY={}\n", attempt)));
    // Try 1 failed with exit 1 and try 2 succeeded with 0, each in a log of its own.
    EXPECT_THAT(text, HasSubstr(attempt == 1 ? "\nExit:        1\n" : "\nExit:        0\n"));
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "log not cleaned: " << log;
    // Finished logs leave no .tmp or .old file next to them.
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".old"));
  }
  // The events keep the colours the console shows.
  EXPECT_NE(events[3].Output.find('\x1b'), std::string::npos);
}

TEST_F(TfTest, RunPrintsUpdatesAndResourceSummary) {
  Stack("network");
  Stack("app", "fail=plan\n");
  Input in = PlanInput({MakeStack("network"), MakeStack("app"), MakeStack("old", true)});
  // A 1 ms buffer lets console updates come out at once.
  in.Console.Buffer = std::chrono::milliseconds(1);
  output::StringWriter out;
  // Only app fails; the disabled stack old adds no error.
  std::vector<Error> errs = tf::Run(in, out, sync::Background()).Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "app has failed to plan!");
  const std::string& text = out.str();
  EXPECT_THAT(text, HasSubstr("network stack planned!"));
  EXPECT_THAT(text, HasSubstr("Done, with issues, after"));
  // The final table lists the disabled stack; the summary follows it.
  EXPECT_THAT(text, HasSubstr(" \u26D4 old"));
  // The text ends with network's plan summary, its name padded to 30 columns, followed by a blank
  // line.
  EXPECT_THAT(text, ::testing::EndsWith(fmt::format("{:<30} {}\n\n", "network",
                                                    "Plan: 1 to add, 0 to change, 0 to destroy.")));
}

TEST_F(TfTest, RunWithoutEnabledStacksPrintsOnlyTheSummaryUpdate) {
  Input in = PlanInput({});
  // Validate with no stacks still writes the final summary update and ends with a blank line.
  in.Action = "validate";
  output::StringWriter out;
  EXPECT_THAT(tf::Run(in, out, sync::Background()).Errors(), IsEmpty());
  EXPECT_THAT(out.str(), HasSubstr("All done here in 00m 00s!"));
  EXPECT_THAT(out.str(), ::testing::EndsWith("\n\n"));
}

}  // namespace
}  // namespace stratoweft::tf
