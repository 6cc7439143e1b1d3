/*
 * Tests the init stage of the pipeline: how a stack's `terraform init` command line, environment
 * and log file name are built, which message each console event carries, and how `Run` behaves per
 * stack. The fixture creates stack folders with `Stack(...)`. The terraform it runs records each
 * start and signal in a journal, and `Starts` reads that journal back. The run tests then check
 * what actually ran against that journal. They also cover failure, an uncreatable log file and
 * cancellation both before and during a run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "execute/id.h"
#include "pipeline/init/init.h"
#include "tf_support.h"

namespace stratoweft::init {
namespace {

using console::EventType;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tf::testing::Drain;
using tf::testing::MakeStack;
using tf::testing::Messages;
using tf::testing::Record;
using tf::testing::Types;

class InitTest : public tf::testing::TfTest {
 protected:
  // Reads `backend_` at call time, so a test must set `backend_` before calling this. The config's
  // default sets env to dev, and the prod target overrides env to prod; which value applies
  // depends on `Input::Target`.
  Input MakeInput(model::Stacks stacks) {
    auto config = std::make_shared<model::Config>();
    config->Backend = backend_;
    config->Default = {{"env", "dev"}};
    config->Targets.push_back({"prod", {{"env", "prod"}}});
    Input in;
    in.Config = config;
    in.Concurrency = 2;
    in.Stacks = std::move(stacks);
    return in;
  }

  // The start records of terraform, by the stack folder they ran in.
  std::map<std::string, Record> Starts() {
    std::map<std::string, Record> out;
    for (const Record& r : tf::testing::ReadJournal(journal_)) {
      if (r.kind == "start" && r.prog == "terraform") {
        // Keyed by the last component of the working folder, so a later start in the same folder
        // replaces the earlier record.
        out[std::filesystem::path(r.cwd).filename().string()] = r;
      }
    }
    return out;
  }

  // Empty unless a test sets it, and then no `-backend-config` arguments are expected from a run.
  model::Attributes backend_;
};

TEST_F(InitTest, TemplateHasSortedBackendArgumentsAndFixedEnvironment) {
  backend_ = {{"key", "{{ stack }}/{{ env }}.tfstate"}, {"bucket", "state"}, {"a", "1"}};
  Input in = MakeInput({});
  in.Artefacts = true;
  templating::Stack stack;
  stack.Stack = MakeStack("net");
  stack.Stack.Path = "stacks/net";
  // The backend arguments come from the map passed here, not from `backend_`: `a=1`, `bucket` and
  // `key` do not appear. They are sorted by key (b, m, z), and a value such as `x=y` is kept whole
  // after the first `=`.
  execute::Template t = initTemplate(in, stack, {{"z", "26"}, {"b", "2"}, {"m", "x=y"}});
  execute::Template want;
  want.Command = "terraform";
  want.Arguments = {"init",
                    "-input=false",
                    "-reconfigure",
                    "-backend-config=b=2",
                    "-backend-config=m=x=y",
                    "-backend-config=z=26"};
  want.Dir = "stacks/net";
  want.Env = {"TF_IN_AUTOMATION=stratoweft", "STRATOWEFT_INIT=true", "STRATOWEFT_STACK=net"};
  // With `Artefacts` set, the log file name joins the execution ID and the stack name, e.g.
  // `stratoweft--<id>--init--net.txt`.
  want.LogFile = "stratoweft--" + execute::ID() + "--init--net.txt";
  EXPECT_EQ(t, want);

  // With `Artefacts` off there is no log file, and an empty map adds no `-backend-config` argument
  // to the three fixed ones.
  in.Artefacts = false;
  EXPECT_THAT(initTemplate(in, stack, {}).Arguments,
              ElementsAre("init", "-input=false", "-reconfigure"));
  EXPECT_EQ(initTemplate(in, stack, {}).LogFile, "");
}

TEST_F(InitTest, EventsCarryStackAndMessagesWithoutMargin) {
  const std::vector<std::pair<EventType, std::string>> cases = {
      {EventType::Started, "net started"},     {EventType::Failed, "net initialization failed"},
      {EventType::Success, "net initialized"}, {EventType::Error, "net had an error"},
      {EventType::Aborting, "aborting net"},   {EventType::Aborted, "net aborted!"},
  };
  for (const auto& [et, message] : cases) {
    // Each event type maps to a fixed message built around the stack name, and its only context
    // entry is the stack under the key "stack".
    console::Event e = consoleEvent(et, MakeStack("net"), "out");
    EXPECT_EQ(e.Type, et);
    EXPECT_EQ(e.Message, message);
    EXPECT_EQ(e.Output, "out");
    EXPECT_THAT(e.Margin, IsEmpty());
    ASSERT_EQ(e.Context.size(), 1u);
    EXPECT_EQ(std::get<model::Stack>(e.Context.at("stack")).Name, "net");
  }
}

TEST_F(InitTest, RunsRenderedBackendPerStackAndSkipsDisabled) {
  backend_ = {{"key", "{{ stack }}/{{ env }}.tfstate"}, {"bucket", "state"}};
  Stack("net");
  Stack("app");
  Stack("old");
  // `old` is disabled, so only `net` and `app` should run. Target prod renders `{{ env }}` as
  // prod, so net's key becomes `net/prod.tfstate`. `bucket` sorts before `key`.
  Input in = MakeInput({MakeStack("net"), MakeStack("old", /*disabled=*/true), MakeStack("app")});
  in.Target = "prod";
  output::StringWriter out;
  EXPECT_THAT(init::Run(in, out, sync::Background()).Errors(), IsEmpty());

  auto starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(starts.contains("old"));
  for (const std::string name : {"net", "app"}) {
    const Record& r = starts[name];
    EXPECT_THAT(r.argv, ElementsAre(::testing::EndsWith("terraform"), "init", "-input=false",
                                    "-reconfigure", "-backend-config=bucket=state",
                                    "-backend-config=key=" + name + "/prod.tfstate"));
    EXPECT_THAT(r.env,
                AllOf(Contains("TF_IN_AUTOMATION=stratoweft"), Contains("STRATOWEFT_INIT=true"),
                      Contains("STRATOWEFT_STACK=" + name)));
    // Init does not pass an execution ID to terraform.
    EXPECT_THAT(r.env, Not(Contains(StartsWith("STRATOWEFT_EXEC_ID="))));
    // Each stack's output is printed whole beside its name.
    EXPECT_THAT(out.str(), HasSubstr(name));
  }
  EXPECT_THAT(out.str(), HasSubstr("Terraform has been successfully initialized!"));
  // The disabled stack's name never reaches the output.
  EXPECT_THAT(out.str(), Not(HasSubstr("old")));
}

TEST_F(InitTest, FailureIsReportedAndOthersCarryOn) {
  // The second argument makes terraform fail its init in `net`, as the "Simulated failure" output
  // below shows.
  Stack("net", "fail=init\n");
  Stack("app");
  Input in = MakeInput({MakeStack("net"), MakeStack("app")});
  output::StringWriter out;
  std::vector<Error> errs = init::Run(in, out, sync::Background()).Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "net initialization failed");
  EXPECT_THAT(out.str(), HasSubstr("Simulated failure"));
  EXPECT_THAT(out.str(), HasSubstr("Terraform has been successfully initialized!"));
  // `app` still starts although `net` failed, so one failure does not stop the other stacks.
  EXPECT_EQ(Starts().size(), 2u);

  // Without a writer nothing is printed, and the errors still come back.
  errs = init::Run(in, sync::Background()).Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "net initialization failed");
}

TEST_F(InitTest, LogFileThatCannotBeCreatedFailsWithItsReason) {
  Stack("net");
  Input in = MakeInput({MakeStack("net")});
  in.Artefacts = true;
  // A folder where the log file should go.
  std::filesystem::create_directory(dir_.path() /
                                    ("stratoweft--" + execute::ID() + "--init--net.txt"));
  // Creating the log file fails before terraform is launched. The stream therefore holds only
  // Started then Failed, with the reason in Failed's output, and the journal has no start.
  pipeline::EventStream stream = pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Failed));
  EXPECT_THAT(events[1].Output, HasSubstr("cannot create log file"));
  EXPECT_THAT(Starts(), IsEmpty());
}

TEST_F(InitTest, ArtefactsKeepOneCleanLogPerStack) {
  Stack("net");
  Input in = MakeInput({MakeStack("net")});
  in.Artefacts = true;
  EXPECT_THAT(init::Run(in, sync::Background()).Errors(), IsEmpty());
  const std::string log = stratoweft::testing::TempDir::Read(
      dir_.path() / ("stratoweft--" + execute::ID() + "--init--net.txt"));
  EXPECT_THAT(log, HasSubstr("Terraform has been successfully initialized!"));
  // The log keeps terraform's text but no ANSI escape sequence.
  EXPECT_THAT(log, Not(HasSubstr("\x1b[")));
}

TEST_F(InitTest, CancellationInterruptsRunningInitOnce) {
  // `hang=init` keeps terraform's init running until it is interrupted.
  Stack("net", "hang=init\n");
  Input in = MakeInput({MakeStack("net")});
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  pipeline::EventStream stream = pipeline(in, ctx);
  auto first = stream.events->Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, EventType::Started);
  // Waits until the journal shows exactly one terraform start in `net`, so the cancel reaches a
  // running process rather than a stack still waiting.
  EXPECT_TRUE(tf::testing::AwaitJournal(journal_, [](const std::vector<Record>& rs) {
    return tf::testing::CountStarts(rs, "terraform", "/net") == 1;
  })) << "terraform never started in net";
  cancel();
  console::Events rest = Drain(stream.events);
  ASSERT_THAT(Types(rest), ElementsAre(EventType::Aborting, EventType::Aborted));
  EXPECT_THAT(Messages(rest), ElementsAre("aborting net", "net aborted!"));
  EXPECT_THAT(rest[1].Output, HasSubstr("Interrupt received."));
  int signals = 0;
  for (const Record& r : tf::testing::ReadJournal(journal_)) {
    if (r.kind == "signal") {
      ++signals;
      EXPECT_EQ(r.signal, "SIGINT");
    }
  }
  // The journal must hold exactly one SIGINT, so cancelling interrupts terraform once and never
  // repeats the signal.
  EXPECT_EQ(signals, 1);
}

TEST_F(InitTest, CancelledBeforeSlotSendsNothing) {
  Stack("net");
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  // Cancelling before the pipeline starts means the stack never takes a slot. No event is sent and
  // terraform never starts.
  cancel();
  pipeline::EventStream stream = pipeline(MakeInput({MakeStack("net")}), ctx);
  EXPECT_THAT(Drain(stream.events), IsEmpty());
  EXPECT_THAT(Starts(), IsEmpty());
}

}  // namespace
}  // namespace stratoweft::init
