/*
 * Cancels an ordered plan run part way and checks that every running child is interrupted once,
 * reaped and logged, and that jobs which have not started end silently. Four stacks with no
 * predecessors compete for three slots, while b waits for a; three of them hang in terraform,
 * directly or through a hook, until signalled. The test waits for three journalled starts,
 * cancels, then groups the events by stack. It checks the Started, Aborting, Aborted sequences,
 * one SIGINT per pid with its exit, no surviving processes, and one complete log per started
 * process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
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
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeStack;
using testing::TempDir;
using testing::TfTest;
using testing::Types;

// Cancellation in the middle of a run: three of four independent stacks hold the three slots
// (two terraform tries and one before hook, all hanging until a signal), the fourth waits for a
// slot, and b waits for its predecessor a.
TEST_F(TfTest, CancellationAbortsRunningChildrenOnceAndEndsWaitingJobs) {
  // a, c and e hang in plan; h hangs in apply, which only its before hook runs.
  Stack("a", "hang=plan\n");
  Stack("b");
  Stack("c", "hang=plan\n");
  Stack("e", "hang=plan\n");
  Stack("h", "hang=apply\n");
  auto config = std::make_shared<model::Config>();
  model::Hook slow;
  slow.Name = "slow";
  slow.Before = true;
  slow.Stack = {"h"};
  slow.Run = {"terraform", "apply", "-auto-approve"};
  config->Hooks = {slow};

  Input in;
  in.Config = config;
  in.Action = "plan";
  in.Artefacts = true;
  // Four stacks are ready but only three slots exist, so exactly one of a, c, e and h waits; which
  // one is not fixed.
  in.Concurrency = 3;
  in.Ordered = true;
  // Retries must not start a second try after cancellation; the logs checked below all end in try
  // 1.
  in.Retries = 2;
  in.Stacks = {MakeStack("a"), MakeStack("b"), MakeStack("c"), MakeStack("e"), MakeStack("h")};
  dag::Builder<std::string> builder;
  for (const char* v : {"a", "c", "e", "h"}) builder.AddVertex(v);
  builder.MustAddEdge("a", "b");
  in.Graph = builder.Resolve().value;

  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  EventStream stream = Pipeline(in, ctx);
  console::Events events;
  // The stream closes only after every job has ended, so draining runs on its own thread while
  // this one waits and cancels.
  sync::Thread consumer = sync::StartThread([&] { events = testing::Drain(stream.events); });
  // Three start records mean all three slots hold running processes before cancel.
  EXPECT_TRUE(testing::AwaitJournal(journal_, [](const std::vector<testing::Record>& rs) {
    int starts = 0;
    for (const auto& r : rs) starts += r.kind == "start";
    return starts == 3;
  })) << "three processes never started";
  cancel();
  consumer.Join();

  std::map<std::string, console::Events> by;
  for (const console::Event& e : events) {
    by[std::get<model::Stack>(e.Context.at("stack")).Name].push_back(e);
  }
  EXPECT_THAT(by["b"], IsEmpty()) << "a dependant of an aborted stack never starts";
  int aborted = 0;
  for (const char* name : {"a", "c", "e"}) {
    const console::Events& es = by[name];
    // Exactly one of the four ready stacks has no events; the count of 3 below depends on it.
    if (es.empty()) continue;  // the stack that waited for a slot
    ++aborted;
    ASSERT_THAT(Types(es), ElementsAre(EventType::Started, EventType::Aborting, EventType::Aborted))
        << name;
    EXPECT_EQ(es[2].Message, std::string(name) + " plan aborted!");
    EXPECT_THAT(es[2].Output, HasSubstr("Interrupt received"));
  }
  if (!by["h"].empty()) {
    ++aborted;
    ASSERT_THAT(Types(by["h"]),
                ElementsAre(EventType::Started, EventType::Aborting, EventType::Aborted));
    EXPECT_EQ(by["h"][2].Message, "slow before h was aborted!");
    EXPECT_THAT(by["h"][2].Output, HasSubstr("Interrupt received"));
  }
  EXPECT_EQ(aborted, 3);
  // Only the three aborted stacks report errors; the waiting stack and b add none.
  EXPECT_EQ(events.Errors().size(), 3u);

  // Every child got exactly one SIGINT, ended, and was reaped.
  std::map<int, int> sigints;
  std::map<int, bool> exited;
  for (const auto& r : testing::ReadJournal(journal_)) {
    // Adding 0 creates an entry for every started pid, so a child that got no signal still shows
    // up with a count of 0.
    if (r.kind == "start") sigints[r.pid] += 0;
    if (r.kind == "signal") {
      EXPECT_EQ(r.signal, "SIGINT");
      ++sigints[r.pid];
    }
    if (r.kind == "exit") exited[r.pid] = true;
  }
  ASSERT_EQ(sigints.size(), 3u);
  for (const auto& [pid, n] : sigints) {
    EXPECT_EQ(n, 1) << "pid " << pid;
    EXPECT_TRUE(exited[pid]) << "pid " << pid;
    // Signal 0 only checks that the pid exists; ESRCH means the child is gone and was reaped,
    // since a zombie would still answer.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "pid " << pid << " still exists";
  }

  // One log per started execution, each complete and clean.
  int logs = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
    const std::string file = f.path().filename().string();
    // Leftover .tmp or .old files would mean a log was not finished.
    EXPECT_FALSE(file.ends_with(".tmp") || file.ends_with(".old")) << file;
    if (!file.starts_with("stratoweft--")) continue;
    ++logs;
    // Terraform logs end in try number 1; the hook's log uses the phase and hook name instead.
    EXPECT_THAT(file,
                AnyOf(HasSubstr("--plan--a--1.txt"), HasSubstr("--plan--c--1.txt"),
                      HasSubstr("--plan--e--1.txt"), HasSubstr("--plan--h--before--slow.txt")));
    const std::string text = TempDir::Read(f.path());
    EXPECT_THAT(text, HasSubstr("\nExit:        1\n")) << file;
    EXPECT_THAT(text, HasSubstr("Stopping operation...")) << file;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << file;
  }
  EXPECT_EQ(logs, 3);
}

}  // namespace
}  // namespace stratoweft::tf
