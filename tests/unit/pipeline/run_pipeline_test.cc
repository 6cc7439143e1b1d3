/*
 * Tests the run pipeline, which runs one shell command in every selected stack. The tests cover
 * how executeTemplate turns an Input and a rendered stack into a command template (argument
 * substitution, environment, container wrapping) and the messages consoleEvent gives each event
 * type. They then run real `sh` processes through Pipeline and Run in stack folders made under the
 * fixture's temporary folder. The end-to-end tests check the `ran` marker and the events to see
 * ordered and unordered scheduling, early stops when preparation fails, and cancellation. The
 * cancellation test reads the fixture's journal and expects exactly one SIGINT.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "execute/id.h"
#include "pipeline/run/run.h"
#include "tf_support.h"

namespace stratoweft::run {
namespace {

using console::EventType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tf::testing::Drain;
using tf::testing::MakeStack;
using tf::testing::Messages;
using tf::testing::Record;
using tf::testing::Rendered;
using tf::testing::Types;

// Builds a resolved graph in which an edge from→to makes `to` wait for `from`; a resolve error
// fails the test but the (possibly empty) graph is still returned.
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

// Each stack prints its name and leaves a "ran" marker; it fails where a "fail" file exists.
Input ShellInput(model::Stacks stacks) {
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Command = "sh";
  in.Arguments = {"-c", "echo out-$STRATOWEFT_STACK; touch ran; test ! -f fail"};
  // Four slots let unrelated stacks run together unless a test lowers this.
  in.Concurrency = 4;
  in.Stacks = std::move(stacks);
  return in;
}

using RunTest = tf::testing::TfTest;

// Only exact "{{ stack }}" in arguments is replaced, every time it occurs: "{{ stack }}-{{ stack
// }}" gives "net-net", while "{{stack}}", "{{ env }}" and the command stay literal.
TEST_F(RunTest, TemplateSubstitutesStackInArgumentsOnly) {
  Input in;
  in.Command = "{{ stack }}";
  in.Arguments = {"{{ stack }}-{{ stack }}", "plain", "{{ env }}", "{{stack}}"};
  in.Target = "prod";
  templating::Stack stack = Rendered(MakeStack("net"));
  stack.Stack.Path = "stacks/net";
  // The expected environment uses the same execution ID as the template, so both calls must return
  // one value within a test.
  const std::string id = execute::ID();
  execute::Template want;
  want.Command = "{{ stack }}";
  want.Arguments = {"net-net", "plain", "{{ env }}", "{{stack}}"};
  // The working folder is the fixture folder joined with the stack's Path.
  want.Dir = dir_.path().string() + "/stacks/net";
  want.Env = {"STRATOWEFT_EXEC_ID=" + id, "STRATOWEFT_RUN=true", "STRATOWEFT_STACK=net",
              "STRATOWEFT_TARGET=prod"};
  EXPECT_EQ(executeTemplate(in, stack), want);
}

// Only a command equal to "terraform" adds TF_IN_AUTOMATION; a path, other case, suffix or another
// tool does not, and an unset Target still yields an empty STRATOWEFT_TARGET entry.
TEST_F(RunTest, TemplateEnvironmentNamesTerraformOnlyForTerraformItself) {
  const std::string id = execute::ID();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"terraform", true},  {"/usr/bin/terraform", false},
      {"Terraform", false}, {"terraform.exe", false},
      {"tofu", false},
  };
  for (const auto& [command, automation] : cases) {
    Input in;
    in.Command = command;
    std::vector<std::string> want = {"STRATOWEFT_EXEC_ID=" + id, "STRATOWEFT_RUN=true",
                                     "STRATOWEFT_STACK=net", "STRATOWEFT_TARGET="};
    if (automation) want.push_back("TF_IN_AUTOMATION=stratoweft");
    EXPECT_EQ(executeTemplate(in, Rendered(MakeStack("net"))).Env, want) << command;
  }
}

// Setting Image wraps the command in docker: the container name turns "my stack" into "my_stack",
// while the log file name keeps the space.
TEST_F(RunTest, TemplateContainerNameReplacesSpacesButLogFileKeepsThem) {
  Input in;
  in.Command = "make";
  in.Arguments = {"{{ stack }}"};
  in.Artefacts = true;
  in.Image = "alpine:3";
  templating::Stack stack = Rendered(MakeStack("my stack"));
  stack.Stack.Path = "my";
  execute::Template t = executeTemplate(in, stack);
  const std::string id = execute::ID();
  EXPECT_EQ(t.Command, "docker");
  EXPECT_EQ(t.LogFile, "stratoweft--" + id + "--run--my stack.txt");
  // The value after "--name" is the container name, so both the flag and a following element must
  // exist before dereferencing.
  auto name = std::find(t.Arguments.begin(), t.Arguments.end(), "--name");
  ASSERT_NE(name, t.Arguments.end());
  ASSERT_NE(name + 1, t.Arguments.end());
  EXPECT_EQ(*(name + 1), "stratoweft_run_" + id + "_my_stack");
  EXPECT_THAT(t.Arguments, Contains("--entrypoint"));
  EXPECT_EQ(t.Arguments.back(), "my stack");
}

// Every event type gets its own wording built around the stack name, a one-entry margin with that
// name and a context of exactly one entry.
TEST_F(RunTest, EventsCarryStackMessageAndMargin) {
  const std::vector<std::pair<EventType, std::string>> cases = {
      {EventType::Started, "net running"},   {EventType::Failed, "net failed"},
      {EventType::Success, "net finished"},  {EventType::Error, "net had an error"},
      {EventType::Aborting, "aborting net"}, {EventType::Aborted, "net aborted!"},
  };
  for (const auto& [et, message] : cases) {
    console::Event e = consoleEvent(et, MakeStack("net"), "o");
    EXPECT_EQ(e.Message, message);
    EXPECT_THAT(e.Margin, ElementsAre("net"));
    EXPECT_EQ(e.Context.size(), 1u);
  }
}

TEST_F(RunTest, RealProcessGetsSubstitutedArgumentsNotCommand) {
  // The program's own name holds the placeholder: substituting it would name a missing file.
  const std::filesystem::path script =
      dir_.Write("bin/{{ stack }}.sh", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > args.txt\n");
  // Makes the written script executable so the launcher can run it directly.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Stack("net");
  Stack("app");
  Input in = ShellInput({MakeStack("net"), MakeStack("app")});
  in.Command = script.string();
  in.Arguments = {"{{ stack }}", "a{{ stack }}b{{ stack }}", "plain {{ env }}"};
  output::StringWriter out;
  // Each stack's args.txt lands in its own folder, which shows the command runs with the stack
  // folder as working directory; $0 stays the unsubstituted script path.
  EXPECT_THAT(run::Run(in, out, sync::Background()).Errors(), IsEmpty());
  for (const std::string name : {"net", "app"}) {
    EXPECT_EQ(stratoweft::testing::TempDir::Read(dir_.path() / name / "args.txt"),
              script.string() + "\n" + name + "\na" + name + "b" + name + "\nplain {{ env }}\n");
  }
}

// With a→b→c and the stacks listed in reverse, only the graph makes a first; its failure must end
// the run before b or c start.
TEST_F(RunTest, OrderedRunStopsDependantsAfterFailure) {
  Stack("a");
  dir_.Write("a/fail", "");
  Stack("b");
  Stack("c");
  Input in = ShellInput({MakeStack("c"), MakeStack("b"), MakeStack("a")});
  in.Ordered = true;
  in.Graph = Graph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  pipeline::EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  // Exactly two events: a's Started and Failed, with no events at all for b and c.
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Failed));
  EXPECT_EQ(events[1].Message, "a failed");
  EXPECT_EQ(events[1].Output, "out-a\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "b/ran"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "c/ran"));
}

TEST_F(RunTest, OrderedRunKeepsDependencyOrderAndIgnoresPredecessorsWithoutJob) {
  // x is not selected and d is disabled: neither holds up a.
  Stack("a");
  Stack("b");
  Input in = ShellInput({MakeStack("b"), MakeStack("a"), MakeStack("d", /*disabled=*/true)});
  in.Ordered = true;
  // x is in the graph but not among the stacks, and d is disabled, so a has no predecessor to wait
  // for.
  in.Graph = Graph({"x", "d", "a", "b"}, {{"x", "a"}, {"d", "a"}, {"a", "b"}});
  pipeline::EventStream stream = Pipeline(in, sync::Background());
  EXPECT_THAT(Messages(Drain(stream.events)),
              ElementsAre("a running", "a finished", "b running", "b finished"));
}

// Without Ordered the a→b edge does not hold b back: b still runs after a fails, and Run reports
// the single failure as an error.
TEST_F(RunTest, UnorderedFailureLetsOthersFinish) {
  Stack("a");
  dir_.Write("a/fail", "");
  Stack("b");
  Input in = ShellInput({MakeStack("a"), MakeStack("b")});
  in.Concurrency = 1;
  in.Graph = Graph({"a", "b"}, {{"a", "b"}});
  output::StringWriter out;
  std::vector<Error> errs = run::Run(in, out, sync::Background()).Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "a failed");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "b/ran"));
  EXPECT_THAT(out.str(), HasSubstr("out-b"));
}

// A folder made at the log file's path makes creating a's log file fail.
TEST_F(RunTest, LogFileThatCannotBeCreatedStopsWaitingStacks) {
  Stack("a");
  Stack("b");
  Input in = ShellInput({MakeStack("a"), MakeStack("b")});
  in.Artefacts = true;
  // b waits for a (concurrency 1 and order), so a's Ready failure must end b without events.
  in.Concurrency = 1;
  in.Ordered = true;
  in.Graph = Graph({"a", "b"}, {{"a", "b"}});
  std::filesystem::create_directory(dir_.path() /
                                    ("stratoweft--" + execute::ID() + "--run--a.txt"));
  pipeline::EventStream stream = Pipeline(in, sync::Background());
  console::Events events = Drain(stream.events);
  ASSERT_THAT(Types(events), ElementsAre(EventType::Started, EventType::Failed));
  EXPECT_THAT(events[1].Output, HasSubstr("cannot create log file"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "b/ran"));
}

// The command is literally "terraform" so the journal's start record must carry TF_IN_AUTOMATION.
TEST_F(RunTest, CancellationInterruptsRunningCommandOnce) {
  Stack("net", "hang=plan\n");
  Input in = ShellInput({MakeStack("net")});
  in.Command = "terraform";
  in.Arguments = {"plan"};
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  pipeline::EventStream stream = Pipeline(in, ctx);
  auto first = stream.events->Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, EventType::Started);
  // Cancelling before the process has really started would test nothing, so the test waits until
  // the journal shows exactly one terraform start in /net.
  EXPECT_TRUE(tf::testing::AwaitJournal(journal_, [](const std::vector<Record>& rs) {
    return tf::testing::CountStarts(rs, "terraform", "/net") == 1;
  })) << "the command never started in net";
  cancel();
  console::Events rest = Drain(stream.events);
  // After cancel only Aborting and Aborted follow, and the aborted output holds what the
  // interrupted process printed.
  ASSERT_THAT(Types(rest), ElementsAre(EventType::Aborting, EventType::Aborted));
  EXPECT_EQ(rest[1].Message, "net aborted!");
  EXPECT_THAT(rest[1].Output, HasSubstr("Interrupt received."));
  int signals = 0;
  for (const Record& r : tf::testing::ReadJournal(journal_)) {
    if (r.kind == "start") {
      EXPECT_THAT(r.env, Contains("TF_IN_AUTOMATION=stratoweft"));
    }
    if (r.kind == "signal") {
      ++signals;
      EXPECT_EQ(r.signal, "SIGINT");
    }
  }
  // Cancellation interrupts once: a single SIGINT and no other signal recorded.
  EXPECT_EQ(signals, 1);
}

}  // namespace
}  // namespace stratoweft::run
