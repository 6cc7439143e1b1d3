/*
 * Drives the terraform, run and init pipelines through a FakeLauncher that plays Scripts matched
 * by folder instead of starting processes. The tests check each event's stack, type, message,
 * output and exit status, and the order in which the launcher saw commands start. In these tests a
 * folder with no script succeeds with empty output. A script can fail, stop after a number of
 * uses, fail to prepare or start, or be held until released or interrupted. The tests cover
 * retries, ordered stops, hooks, cancellation, exit codes under detailed exit codes and drift, and
 * how free slots are handed out along the graph's longest chain.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "pipeline/init/init.h"
#include "pipeline/run/run.h"
#include "pipeline/terraform/pipeline.h"
#include "support/fake_launcher.h"
#include "support/stacks.h"
#include "support/temp_dir.h"
#include "sync/context.h"
#include "sync/thread.h"
#include "tf_support.h"

// The pipelines driven by a scripted launcher: no process, no stand-in, no sleep.
namespace stratoweft::tf {
namespace {

using console::EventType;
using stratoweft::testing::FakeLauncher;
using stratoweft::testing::MakeStack;
using stratoweft::testing::Script;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using tf::testing::Ending;
using tf::testing::Endings;

constexpr EventType kStarted = EventType::Started, kFailed = EventType::Failed,
                    kSuccess = EventType::Success, kError = EventType::Error,
                    kAborting = EventType::Aborting, kAborted = EventType::Aborted;

// "app" needs "net".
std::shared_ptr<const dag::Graph<std::string>> AppNeedsNet() {
  // One edge net→app, so in an ordered run app waits for net.
  dag::Builder<std::string> b;
  b.AddVertex("net");
  b.AddVertex("app");
  b.MustAddEdge("net", "app");
  auto [g, err] = b.Resolve();
  EXPECT_FALSE(err) << err.Message();
  return g;
}

// The parts of an event the tests compare; the type prints as its number so gtest can show
// mismatches.
struct Seen {
  std::string stack;
  EventType type;
  std::string message;
  std::string output;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.stack << " " << static_cast<int>(s.type) << " \"" << s.message << "\" \""
              << s.output << "\"";
  }
};

// Reads until Receive returns nothing, which happens once the pipeline closes the queue; each
// event's "stack" context must hold a model::Stack.
std::vector<Seen> SeenIn(const pipeline::EventQueue& q) {
  std::vector<Seen> out;
  while (auto e = q->Receive()) {
    out.push_back(
        {std::get<model::Stack>(e->Context.at("stack")).Name, e->Type, e->Message, e->Output});
  }
  return out;
}

// The events of "net", then those of "app", each stack's in their order: what an unordered run
// promises.
std::vector<Seen> NetFirst(std::vector<Seen> events) {
  // stable_partition keeps the order within each stack, so only the interleaving between stacks is
  // dropped.
  std::stable_partition(events.begin(), events.end(),
                        [](const Seen& s) { return s.stack == "net"; });
  return events;
}

// `started` lists the folders the launcher saw started, in order when `ordered` is set.
struct Case {
  std::string name;
  std::vector<Script> scripts;
  long retries;
  bool ordered;
  std::vector<Seen> events;
  std::vector<std::string> started;
};

class ScriptedTerraform : public ::testing::TestWithParam<Case> {};

// One slot, and a list with app first, so any reordering comes from the graph and not from the
// list.
TEST_P(ScriptedTerraform, EventsAndStarts) {
  const Case& c = GetParam();
  auto launcher = std::make_shared<FakeLauncher>(c.scripts);
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = "apply";
  in.Concurrency = 1;
  in.Retries = c.retries;
  in.Ordered = c.ordered;
  in.Graph = AppNeedsNet();
  // "app" comes first in the list, so only the graph can put "net" first.
  in.Stacks = {MakeStack("app"), MakeStack("net")};
  in.Launcher = launcher;
  EventStream stream = Pipeline(in, sync::Background());
  const std::vector<Seen> events = SeenIn(stream.events);
  // Ordered runs must match exactly; unordered ones are compared per stack, and their starts as a
  // set.
  if (c.ordered) {
    EXPECT_THAT(events, ElementsAreArray(c.events));
    EXPECT_THAT(launcher->Started(), ElementsAreArray(c.started));
  } else {
    EXPECT_THAT(NetFirst(events), ElementsAreArray(c.events));
    EXPECT_THAT(launcher->Started(), UnorderedElementsAreArray(c.started));
  }
}

// A command in the folder `dir` that exits with `code` after printing `output`, `uses` times
// (0: every time).
Script Exits(std::string dir, int code, std::string output, int uses = 0) {
  Script s;
  s.Dir = std::move(dir);
  s.ExitCode = code;
  s.Output = std::move(output);
  s.Uses = uses;
  return s;
}

// Makes the job's preparation fail, so the launcher never starts the command.
Script NotReady(std::string dir, std::string message) {
  Script s;
  s.Dir = std::move(dir);
  s.ReadyError = Error::New(std::move(message));
  return s;
}

// Makes starting the command fail after preparation succeeds.
Script NotStarting(std::string dir, std::string message) {
  Script s;
  s.Dir = std::move(dir);
  s.StartError = Error::New(std::move(message));
  return s;
}

// With no use limit, every try in /net exits 1 printing "boom\n".
const Script kNetFails = Exits("/net", 1, "boom\n");

// RetriedUntilSuccess: the script is spent after two uses, so the third of three tries (retries 2)
// falls back to success. FailureStopsTheOrderedRun: retries 1 gives two tries, then Failed with
// empty output and app never starts. In the unordered case app still runs. A preparation or start
// failure is final despite three retries and leaves no start recorded; only the preparation
// failure puts its message in the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedTerraform,
    ::testing::Values(Case{"OrderedRunsPredecessorFirst",
                           {},
                           0,
                           true,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kSuccess, "net stack applied!", ""},
                            {"app", kStarted, "applying app stack", ""},
                            {"app", kSuccess, "app stack applied!", ""}},
                           {"net", "app"}},
                      Case{"RetriedUntilSuccess",
                           {Exits("/net", 1, "no\n", 2)},
                           2,
                           true,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kError, "net stack had an error", "no\n"},
                            {"net", kStarted, "applying net stack", ""},
                            {"net", kError, "net stack had an error", "no\n"},
                            {"net", kStarted, "applying net stack", ""},
                            {"net", kSuccess, "net stack applied!", ""},
                            {"app", kStarted, "applying app stack", ""},
                            {"app", kSuccess, "app stack applied!", ""}},
                           {"net", "net", "net", "app"}},
                      Case{"FailureStopsTheOrderedRun",
                           {kNetFails},
                           1,
                           true,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kError, "net stack had an error", "boom\n"},
                            {"net", kStarted, "applying net stack", ""},
                            {"net", kError, "net stack had an error", "boom\n"},
                            {"net", kFailed, "net has failed to apply!", ""}},
                           {"net", "net"}},
                      Case{"UnorderedRunGoesOnAfterAFailure",
                           {kNetFails},
                           0,
                           false,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kError, "net stack had an error", "boom\n"},
                            {"net", kFailed, "net has failed to apply!", ""},
                            {"app", kStarted, "applying app stack", ""},
                            {"app", kSuccess, "app stack applied!", ""}},
                           {"app", "net"}},
                      Case{"PreparationFailureIsFinalAndStops",
                           {NotReady("/net", "open log: no such folder")},
                           3,
                           true,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kFailed, "net has failed to apply!",
                             "open log: no such folder"}},
                           {}},
                      Case{"StartFailureIsFinal",
                           {NotStarting("/net", "\"terraform\" not found on PATH")},
                           3,
                           true,
                           {{"net", kStarted, "applying net stack", ""},
                            {"net", kFailed, "net has failed to apply!", ""}},
                           {}}),
    [](const auto& param_info) { return param_info.param.name; });

// A held script runs until released or interrupted; here cancellation interrupts it, and the
// output it then prints becomes the Aborted event's output.
TEST(ScriptedAbort, CancellationInterruptsTheRunningCommandOnceAndNothingElseStarts) {
  Script held = Exits("/net", 0, "Interrupt received.\n");
  held.Held = true;
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Script>{held});
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = "apply";
  in.Ordered = true;
  in.Graph = AppNeedsNet();
  in.Stacks = {MakeStack("net"), MakeStack("app")};
  in.Launcher = launcher;
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  EventStream stream = Pipeline(in, ctx);
  // The queue has no buffer: someone must take the events for the job to get to its command.
  std::vector<Seen> events;
  sync::Thread consumer = sync::StartThread([&] { events = SeenIn(stream.events); });
  // Waits for net's command to be running before cancelling, so the abort hits a live command.
  EXPECT_TRUE(launcher->AwaitStarts(1));
  cancel();
  consumer.Join();
  EXPECT_THAT(events,
              ElementsAre(Seen{"net", kStarted, "applying net stack", ""},
                          Seen{"net", kAborting, "aborting net apply", ""},
                          Seen{"net", kAborted, "net apply aborted!", "Interrupt received.\n"}));
  // Only net's one command ever reached the launcher, and it was interrupted; app was never
  // started.
  const auto journal = launcher->Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].Interrupted);
}

TEST(ScriptedHooks, FailedBeforeHookKeepsTerraformFromStarting) {
  // An empty Dir with Command "lint" makes this script apply to the lint hook's command.
  Script lint_fails = Exits("", 2, "bad style\n");
  lint_fails.Command = "lint";
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Script>{lint_fails});
  model::Hook lint;
  lint.Name = "lint";
  lint.Run = {"lint"};
  lint.Before = true;
  auto config = std::make_shared<model::Config>();
  config->Hooks = {lint};
  Input in;
  in.Config = config;
  in.Action = "apply";
  in.Ordered = true;
  in.Graph = AppNeedsNet();
  in.Stacks = {MakeStack("net"), MakeStack("app")};
  in.Launcher = launcher;
  EventStream stream = Pipeline(in, sync::Background());
  EXPECT_THAT(SeenIn(stream.events),
              ElementsAre(Seen{"net", kStarted, "running lint before net", ""},
                          Seen{"net", kFailed, "lint before net has failed!", "bad style\n"}));
  // The only start is the hook in net's folder: terraform never runs there, and app never starts.
  EXPECT_THAT(launcher->Started(), ElementsAre("net"));
}

// Run uses its own wording, and unlike terraform its Failed event carries the command output; no
// retries are set, so one failure ends the ordered run.
TEST(ScriptedRun, OrderedRunStopsAfterAFailedCommand) {
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Script>{kNetFails});
  run::Input in;
  in.Command = "make";
  in.Ordered = true;
  in.Graph = AppNeedsNet();
  in.Stacks = {MakeStack("app"), MakeStack("net")};
  in.Launcher = launcher;
  pipeline::EventStream stream = run::Pipeline(in, sync::Background());
  EXPECT_THAT(SeenIn(stream.events), ElementsAre(Seen{"net", kStarted, "net running", ""},
                                                 Seen{"net", kFailed, "net failed", "boom\n"}));
  EXPECT_THAT(launcher->Started(), ElementsAre("net"));
}

// Init has no order: net's failure does not stop app, which still initializes.
TEST(ScriptedInit, EveryStackRunsWhateverAnotherDoes) {
  // Init runs in the stack's folder as configured, relative to ours.
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Script>{Exits("net", 1, "boom\n")});
  init::Input in;
  in.Stacks = {MakeStack("net"), MakeStack("app")};
  in.Launcher = launcher;
  pipeline::EventStream stream = init::pipeline(in, sync::Background());
  EXPECT_THAT(NetFirst(SeenIn(stream.events)),
              ElementsAre(Seen{"net", kStarted, "net started", ""},
                          Seen{"net", kFailed, "net initialization failed", "boom\n"},
                          Seen{"app", kStarted, "app started", ""},
                          Seen{"app", kSuccess, "app initialized", ""}));
  EXPECT_THAT(launcher->Started(), UnorderedElementsAreArray({"net", "app"}));
}

// Defaults give a plain apply with neither detailed exit codes nor drift.
struct ScriptedExitCase {
  std::string name;
  std::vector<Script> scripts;
  long retries;
  std::vector<Ending> endings;
  std::string action = "apply";
  bool detailed = false;
  bool drift = false;
};

class ScriptedExit : public ::testing::TestWithParam<ScriptedExitCase> {};

// Only an event that reports a command's exit carries its status.
TEST_P(ScriptedExit, TerraformEventsCarryTheStatusOfTheirTry) {
  // Every case runs net alone, so events come in one fixed order.
  const ScriptedExitCase& c = GetParam();
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = c.action;
  in.DetailedExitcode = c.detailed;
  in.Drift = c.drift;
  in.Retries = c.retries;
  in.Stacks = {MakeStack("net")};
  in.Launcher = std::make_shared<FakeLauncher>(c.scripts);
  EventStream stream = Pipeline(in, sync::Background());
  console::Events events;
  while (auto e = stream.events->Receive()) events.push_back(std::move(*e));
  EXPECT_THAT(Endings(events), ElementsAreArray(c.endings));
}

// LastTryDecides: the first script is used once (exit 7), then the second gives 9, and the final
// Failed carries 9. Events that do not end a command, like Started or a failed preparation, have
// no status. An exit code of 2 is a success only for a plan with detailed exit codes or drift;
// with retries 2 it is still not tried again. For a plan, 1 and 11 stay errors, and 2 is an error
// without the flag or for an apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedExit,
    ::testing::Values(
        ScriptedExitCase{"Succeeds", {}, 0, {{kStarted, std::nullopt}, {kSuccess, 0}}},
        ScriptedExitCase{"FailsForGood",
                         {Exits("/net", 7, "")},
                         0,
                         {{kStarted, std::nullopt}, {kError, 7}, {kFailed, 7}}},
        ScriptedExitCase{"LastTryDecides",
                         {Exits("/net", 7, "", 1), Exits("/net", 9, "")},
                         1,
                         {{kStarted, std::nullopt},
                          {kError, 7},
                          {kStarted, std::nullopt},
                          {kError, 9},
                          {kFailed, 9}}},
        ScriptedExitCase{"NotPrepared",
                         {NotReady("/net", "open log: no such folder")},
                         0,
                         {{kStarted, std::nullopt}, {kFailed, std::nullopt}}},
        ScriptedExitCase{"NotStarted",
                         {NotStarting("/net", "no terraform")},
                         0,
                         {{kStarted, std::nullopt}, {kFailed, std::nullopt}}},
        // Under -detailed-exitcode a plan's 2 means changes: a success, never tried again.
        ScriptedExitCase{"PlanChangesSucceedAtOnce",
                         {Exits("/net", 2, "")},
                         2,
                         {{kStarted, std::nullopt}, {kSuccess, 2}},
                         "plan",
                         true},
        ScriptedExitCase{"DriftChangesSucceedAtOnce",
                         {Exits("/net", 2, "")},
                         2,
                         {{kStarted, std::nullopt}, {kSuccess, 2}},
                         "plan",
                         false,
                         true},
        ScriptedExitCase{"PlanErrorIsStillRetried",
                         {Exits("/net", 1, "", 1)},
                         1,
                         {{kStarted, std::nullopt},
                          {kError, 1},
                          {kStarted, std::nullopt},
                          {kSuccess, 0}},
                         "plan",
                         true},
        ScriptedExitCase{"PlanCrashIsAnError",
                         {Exits("/net", 11, "")},
                         0,
                         {{kStarted, std::nullopt}, {kError, 11}, {kFailed, 11}},
                         "plan",
                         true},
        ScriptedExitCase{"PlanTwoWithoutTheFlagFails",
                         {Exits("/net", 2, "")},
                         0,
                         {{kStarted, std::nullopt}, {kError, 2}, {kFailed, 2}},
                         "plan"},
        ScriptedExitCase{"ApplyTwoFailsEvenWithTheFlag",
                         {Exits("/net", 2, "")},
                         0,
                         {{kStarted, std::nullopt}, {kError, 2}, {kFailed, 2}},
                         "apply",
                         true}),
    [](const auto& param_info) { return param_info.param.name; });

// Run and init events carry the status of their command too, per stack.
TEST(ScriptedExitStatus, RunAndInitEventsCarryTheirCommandsStatus) {
  // Groups the endings by stack, because neither pipeline here is ordered and stacks may
  // interleave.
  auto drain = [](const pipeline::EventQueue& q) {
    std::map<std::string, std::vector<Ending>> by_stack;
    while (auto e = q->Receive()) {
      by_stack[std::get<model::Stack>(e->Context.at("stack")).Name].push_back(
          {e->Type, e->ExitCode});
    }
    return by_stack;
  };
  // Run and init go straight from Started to Failed with the exit code, without the Error event
  // terraform adds before a final failure.
  const std::map<std::string, std::vector<Ending>> want = {
      {"net", {{kStarted, std::nullopt}, {kFailed, 4}}},
      {"app", {{kStarted, std::nullopt}, {kSuccess, 0}}},
  };
  {
    run::Input in;
    in.Command = "make";
    in.Stacks = {MakeStack("net"), MakeStack("app")};
    in.Launcher = std::make_shared<FakeLauncher>(std::vector<Script>{Exits("/net", 4, "")});
    pipeline::EventStream stream = run::Pipeline(in, sync::Background());
    EXPECT_EQ(drain(stream.events), want) << "run";
  }
  {
    init::Input in;
    in.Stacks = {MakeStack("net"), MakeStack("app")};
    // Init scripts use the folder as configured, without the leading slash.
    in.Launcher = std::make_shared<FakeLauncher>(std::vector<Script>{Exits("net", 4, "")});
    pipeline::EventStream stream = init::pipeline(in, sync::Background());
    EXPECT_EQ(drain(stream.events), want) << "init";
  }
}

// An init that succeeded but whose target cannot be recorded fails, with its output and the
// reason, and still says how terraform exited.
TEST(ScriptedInit, TargetThatCannotBeRecordedFailsTheStack) {
  stratoweft::testing::TempDir dir;
  // A file where the stack's folder should be: nothing can be written below it.
  model::Stack net = MakeStack("net");
  // The stack's path is a regular file, so creating anything below it fails.
  net.Path = dir.Write("net", "").string();
  init::Input in;
  in.Stacks = {net};
  in.Target = "dev";
  in.Launcher = std::make_shared<FakeLauncher>(
      std::vector<Script>{Exits("/net", 0, "Terraform has been successfully initialized!\n")});
  pipeline::EventStream stream = init::pipeline(in, sync::Background());
  console::Events events;
  while (auto e = stream.events->Receive()) events.push_back(std::move(*e));
  // The failure still reports exit 0, because terraform itself succeeded.
  EXPECT_THAT(Endings(events), ElementsAre(Ending{kStarted, std::nullopt}, Ending{kFailed, 0}));
  ASSERT_EQ(events.size(), 2u);
  // The output is terraform's own output, a blank line, then the reason the target could not be
  // recorded.
  EXPECT_THAT(events[1].Output,
              ::testing::StartsWith(
                  "Terraform has been successfully initialized!\n\ncannot record the target: "));
  EXPECT_EQ(events[1].Message, "net initialization failed");
}

// Which waiting stack gets a free slot no longer depends on which thread wakes first: with one
// slot every run starts the stacks in the same order, the longest chain first.
TEST(ScriptedSlots, OneSlotStartsStacksInTheSameOrderEveryTime) {
  // "web" needs "app" needs "net"; "docs" and "tools" stand alone and come first on display.
  dag::Builder<std::string> b;
  // Chains net→app→web; docs and tools have no edges and come first in display order.
  for (const char* v : {"net", "app", "web", "docs", "tools"}) b.AddVertex(v);
  b.MustAddEdge("net", "app");
  b.MustAddEdge("app", "web");
  auto [graph, err] = b.Resolve();
  ASSERT_FALSE(err) << err.Message();
  struct Order {
    bool ordered;
    std::vector<std::string> want;
  };
  // Ordered: net heads the longest chain and goes first, then app; docs, tools and web then tie
  // and follow display order. Unordered: the graph sets no priority, so the list order decides.
  for (const Order& c : {Order{true, {"net", "app", "docs", "tools", "web"}},
                         Order{false, {"docs", "tools", "web", "app", "net"}}}) {
    SCOPED_TRACE(c.ordered ? "ordered" : "unordered");
    // Twenty rounds make a thread-timing dependence likely to show as a differing order.
    for (int round = 0; round < 20; ++round) {
      auto launcher = std::make_shared<FakeLauncher>();
      Input in;
      in.Config = std::make_shared<model::Config>();
      in.Action = "plan";
      in.Concurrency = 1;
      in.Ordered = c.ordered;
      in.Graph = graph;
      in.Stacks = {MakeStack("docs"), MakeStack("tools"), MakeStack("web"), MakeStack("app"),
                   MakeStack("net")};
      in.Launcher = launcher;
      EventStream stream = Pipeline(in, sync::Background());
      (void)SeenIn(stream.events);
      ASSERT_THAT(launcher->Started(), ElementsAreArray(c.want)) << "run " << round;
    }
  }
}

// With two slots, the head of a long chain takes one of the first two even though eight short
// stacks come before it on display, and the next link takes the slot its predecessor frees.
TEST(ScriptedSlots, CriticalPathGetsTheFirstFreeSlot) {
  // c1→c2→c3 form the long chain; s0 to s7 are unconnected and listed before it.
  dag::Builder<std::string> b;
  for (const char* v : {"c1", "c2", "c3"}) b.AddVertex(v);
  b.MustAddEdge("c1", "c2");
  b.MustAddEdge("c2", "c3");
  model::Stacks stacks;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "s" + std::to_string(i);
    b.AddVertex(name);
    stacks.push_back(MakeStack(name));
  }
  for (const char* c : {"c1", "c2", "c3"}) stacks.push_back(MakeStack(c));
  auto [graph, err] = b.Resolve();
  ASSERT_FALSE(err) << err.Message();
  // Every command is held, so the test decides when each slot frees up.
  Script held;
  held.Held = true;
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Script>{held});
  Input in;
  in.Config = std::make_shared<model::Config>();
  in.Action = "plan";
  in.Concurrency = 2;
  in.Ordered = true;
  in.Graph = graph;
  in.Stacks = stacks;
  in.Launcher = launcher;
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  EventStream stream = Pipeline(in, ctx);
  std::vector<Seen> events;
  sync::Thread consumer = sync::StartThread([&] { events = SeenIn(stream.events); });
  // A failed assertion below must not leave held commands waiting for a release that never comes.
  struct CancelOnExit {
    std::function<void()> cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{cancel};
  // Two slots: c1 for the longest chain and s0 as the first short stack on display.
  ASSERT_TRUE(launcher->AwaitStarts(2));
  EXPECT_THAT(launcher->Started(), UnorderedElementsAreArray({"c1", "s0"}));
  // Freeing c1's slot makes c2 ready, and its remaining chain of two beats s1.
  launcher->Release("/c1");
  ASSERT_TRUE(launcher->AwaitStarts(3));
  EXPECT_EQ(launcher->Started().back(), "c2");
  // c3 still waits on c2, so s0's slot goes to s1.
  launcher->Release("/s0");
  ASSERT_TRUE(launcher->AwaitStarts(4));
  EXPECT_EQ(launcher->Started().back(), "s1");
  // "c3", the last link, has no dependants left: it ties with the short stacks and waits for
  // its place in display order.
  launcher->Release("/c2");
  ASSERT_TRUE(launcher->AwaitStarts(5));
  EXPECT_EQ(launcher->Started().back(), "s2");
  // Let the rest run: release every command started so far until all eleven have started.
  for (std::size_t n = 5; n <= 11; ++n) {
    for (const std::string& started : launcher->Started()) launcher->Release("/" + started);
    if (n < 11) {
      ASSERT_TRUE(launcher->AwaitStarts(n + 1));
    }
  }
  consumer.Join();
  // Started and Success for each of the eleven stacks.
  EXPECT_EQ(events.size(), 22u);  // Started and Success for each stack
}

}  // namespace
}  // namespace stratoweft::tf
