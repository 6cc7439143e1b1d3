// Interrupt and terminate signals delivered to the running program, as a terminal's Ctrl-C or a
// build server's cancel would: every running child gets exactly one interrupt and is reported
// aborted, jobs that still wait never start, no child outlives the program, and every log file
// is complete and cleaned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::signals_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Repo = StandinRepo;

// Waits until terraform has started in the folder of every stack of `stacks`.
bool AwaitStarts(const Repo& repo, const std::vector<std::string>& stacks) {
  return AwaitJournal(repo.journal(), [&](const std::vector<standin::Record>& records) {
    std::set<std::string> started;
    for (const auto& r : records) {
      // terraform's own record: a container's docker client becomes terraform only later.
      if (r.kind == "start" && r.prog == "terraform") {
        started.insert(std::filesystem::path(r.cwd).filename());
      }
    }
    for (const auto& s : stacks) {
      if (!started.count(s)) return false;
    }
    return true;
  });
}

// After a failed wait the program is asked to stop, so that no hanging stand-in outlives the
// test; what it printed goes into the failure message.
std::string StopAndDescribe(Process& process) {
  process.Signal(SIGTERM);
  return Describe(process.Wait());
}

// How many signals each terraform stand-in recorded, by pid (a container's docker client
// becomes terraform under the same pid; image pulls never see a signal).
std::map<long, int> SignalsByPid(const std::vector<standin::Record>& records) {
  std::map<long, int> counts;
  for (const auto& r : records) {
    if (r.kind == "start" && r.prog == "terraform") counts.emplace(r.pid, 0);
    if (r.kind == "signal") ++counts[r.pid];
  }
  return counts;
}

// Every stand-in that the journal saw start has ended and is not left as a zombie.
void ExpectNoChildLeft(const Repo& repo) {
  for (const auto& r : repo.Journal()) {
    if (r.kind != "start") continue;
    EXPECT_EQ(ProcessState(static_cast<pid_t>(r.pid)), "")
        << r.prog << " " << r.pid << " in " << r.cwd << " is still there";
  }
}

// Every log file is whole (header to footer), cleaned of escape sequences, and no transient copy
// of the cleaning is left. Returns the logs by file name.
std::map<std::string, std::string> ExpectCompleteLogs(const Repo& repo) {
  std::map<std::string, std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(repo.path())) {
    const std::string name = entry.path().filename();
    if (name.rfind("stratoweft--", 0) != 0) continue;
    EXPECT_EQ(entry.path().extension(), ".txt") << name << " is a leftover of cleaning";
    const std::string text = testing::TempDir::Read(entry.path());
    EXPECT_EQ(text.rfind("Command:     ", 0), 0u) << name << ":\n" << text;
    EXPECT_THAT(text, HasSubstr("\n\nEnd:")) << name;
    EXPECT_THAT(text, HasSubstr("\nDuration:    ")) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << name << " still has escape sequences";
    logs[name] = text;
  }
  return logs;
}

struct SignalCase {
  std::string name;
  std::vector<std::string> args;
  std::string config;
  std::map<std::string, std::string> stacks;  // stack -> .standin knobs
  std::vector<std::string> running;           // stand-ins running when the signal lands
  int signal = SIGINT;
  bool to_group = false;  // as a terminal's Ctrl-C, to the whole process group
  int code = 6;
  std::string headline;
  std::vector<std::string> aborted;        // messages in the report
  std::vector<std::string> never_started;  // stacks that must see no stand-in
  std::vector<std::string> not_reported{};
};

constexpr const char* kThree = "stacks: [a, b, c]\n";
constexpr const char* kChain = R"(stacks: [net, app]
dependencies:
  - {stack: app, needs: net}
)";

void RunSignalCase(const SignalCase& c) {
  SCOPED_TRACE(c.name);
  Repo repo(c.config, c.stacks);
  auto process = Process::Start(StratoweftBinary(), repo.Options(c.args));
  ASSERT_TRUE(AwaitStarts(repo, c.running)) << StopAndDescribe(*process);
  if (c.to_group) {
    process->SignalGroup(c.signal);
  } else {
    process->Signal(c.signal);
  }
  const RunResult result = process->Wait();

  EXPECT_EQ(result.term_signal, 0) << Describe(result);
  EXPECT_EQ(result.exit_code, c.code) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr(c.headline)) << Describe(result);
  // The report's last word is for the user, not the program's own wording for a cancellation.
  EXPECT_THAT(result.err,
              HasSubstr("interrupted: stacks that had not finished were stopped or never started\n"))
      << Describe(result);
  EXPECT_THAT(result.err, Not(HasSubstr("context canceled"))) << Describe(result);
  for (const auto& message : c.aborted) {
    EXPECT_THAT(result.err, HasSubstr(message)) << Describe(result);
    // init keeps its event messages for the report; the other commands print them as they come.
    if (c.args[0] != "init") {
      EXPECT_THAT(result.out, HasSubstr(message)) << Describe(result);
    }
  }
  for (const auto& message : c.not_reported) {
    EXPECT_THAT(result.err, Not(HasSubstr(message))) << Describe(result);
  }

  const auto records = repo.Journal();
  for (const auto& [pid, count] : SignalsByPid(records)) {
    EXPECT_EQ(count, 1) << "stand-in " << pid << " got " << count << " signals";
  }
  for (const auto& stack : c.running) {
    for (const auto& start : repo.StartsIn(stack)) {
      bool interrupted = false;
      for (const auto& r : records) {
        if (r.kind == "signal" && r.pid == start.pid) interrupted = r.signal == "SIGINT";
      }
      EXPECT_TRUE(interrupted) << stack << ": children get the interrupt, whatever we received";
    }
  }
  for (const auto& stack : c.never_started) {
    EXPECT_TRUE(repo.StartsIn(stack).empty()) << stack << " started after the interrupt";
  }
  ExpectNoChildLeft(repo);
  const auto logs = ExpectCompleteLogs(repo);
  EXPECT_FALSE(logs.empty());
  for (const auto& [name, text] : logs) {
    EXPECT_THAT(text, HasSubstr("Interrupt received.")) << name;
    EXPECT_THAT(text, HasSubstr("\nExit:        1\n")) << name;
  }
}

TEST(SignalsTest, RunningChildrenGetOneInterruptAndAreReportedAborted) {
  const std::map<std::string, std::string> all_hang = {
      {"a", "hang=apply\n"}, {"b", "hang=apply\n"}, {"c", "hang=apply\n"}};
  const SignalCase cases[] = {
      {"unordered apply, SIGINT to the program",
       {"apply", "-a", "-c", "3", "--ordered=false"},
       kThree,
       all_hang,
       {"a", "b", "c"},
       SIGINT,
       false,
       6,
       "Error: one or more stacks could not be applied",
       {"a apply aborted!", "b apply aborted!", "c apply aborted!"},
       {}},
      {"unordered apply, SIGTERM to the program",
       {"apply", "-a", "-c", "3", "--ordered=false"},
       kThree,
       all_hang,
       {"a", "b", "c"},
       SIGTERM,
       false,
       6,
       "Error: one or more stacks could not be applied",
       {"a apply aborted!", "b apply aborted!", "c apply aborted!"},
       {}},
      {"unordered apply, Ctrl-C to the process group",
       {"apply", "-a", "-c", "3", "--ordered=false"},
       kThree,
       all_hang,
       {"a", "b", "c"},
       SIGINT,
       true,
       6,
       "Error: one or more stacks could not be applied",
       {"a apply aborted!", "b apply aborted!", "c apply aborted!"},
       {}},
      {"ordered apply: the dependant never starts",
       {"apply", "-a", "-c", "2"},
       kChain,
       {{"net", "hang=apply\n"}, {"app", ""}},
       {"net"},
       SIGINT,
       false,
       6,
       "Error: one or more stacks could not be applied",
       {"net apply aborted!"},
       {"app"},
       {"app apply"}},
      {"ordered destroy runs in reverse: the dependency never starts",
       {"destroy", "-a", "-c", "2"},
       kChain,
       {{"net", ""}, {"app", "hang=destroy\n"}},
       {"app"},
       SIGTERM,
       false,
       6,
       "Error: one or more stacks could not be destroyed",
       {"app destroy aborted!"},
       {"net"},
       {"net destroy"}},
      {"unordered apply in containers",
       {"apply", "-a", "-c", "2", "--ordered=false"},
       "image: tf:1\nstacks: [a, b]\n",
       {{"a", "hang=apply\n"}, {"b", "hang=apply\n"}},
       {"a", "b"},
       SIGINT,
       false,
       6,
       "Error: one or more stacks could not be applied",
       {"a apply aborted!", "b apply aborted!"},
       {}},
      {"init",
       {"init", "-a", "-c", "2"},
       "stacks: [a, b]\n",
       {{"a", "hang=init\n"}, {"b", "hang=init\n"}},
       {"a", "b"},
       SIGINT,
       false,
       6,
       "Error: could not fully initialize",
       {"a aborted!", "b aborted!"},
       {}},
      {"run",
       {"run", "-a", "-c", "2", "--ordered=false", "terraform", "plan"},
       "stacks: [a, b]\n",
       {{"a", "hang=plan\n"}, {"b", "hang=plan\n"}},
       {"a", "b"},
       SIGTERM,
       false,
       5,
       "Error: one or more executions failed",
       {"a aborted!", "b aborted!"},
       {}},
      // An interrupted run is never a success, even when stack failures are to be ignored.
      {"plan with --ignore-failures",
       {"plan", "-a", "-c", "2", "--ignore-failures"},
       "stacks: [a, b]\n",
       {{"a", "hang=plan\n"}, {"b", "hang=plan\n"}},
       {"a", "b"},
       SIGINT,
       false,
       6,
       "Error: failed to plan one or more stacks",
       {"a plan aborted!", "b plan aborted!"},
       {}},
      {"run with --ignore-failures",
       {"run", "-a", "-c", "2", "--ordered=false", "--ignore-failures", "terraform", "plan"},
       "stacks: [a, b]\n",
       {{"a", "hang=plan\n"}, {"b", "hang=plan\n"}},
       {"a", "b"},
       SIGTERM,
       false,
       5,
       "Error: one or more executions failed",
       {"a aborted!", "b aborted!"},
       {}},
      {"a running before hook is aborted and its stack's terraform never starts",
       {"apply", "-a"},
       R"(stacks: [net]
hooks:
  - {name: lint, before: true, run: [terraform, plan]}
)",
       {{"net", "hang=plan\n"}},
       {"net"},
       SIGINT,
       false,
       6,
       "Error: one or more stacks could not be applied",
       {"lint before net was aborted!"},
       {},
       {"net apply aborted!"}},
  };
  for (const SignalCase& c : cases) RunSignalCase(c);
}

// With one slot, two stacks: whichever took the slot is aborted, the other never starts.
TEST(SignalsTest, JobWaitingForASlotEndsWithoutEvents) {
  Repo repo("stacks: [a, b]\n", {{"a", "hang=plan\n"}, {"b", "hang=plan\n"}});
  auto process = Process::Start(StratoweftBinary(),
                                repo.Options({"plan", "-a", "-c", "1", "--ordered=false"}));
  ASSERT_TRUE(AwaitJournal(repo.journal(), [](const std::vector<standin::Record>& records) {
    for (const auto& r : records) {
      if (r.kind == "start") return true;
    }
    return false;
  })) << StopAndDescribe(*process);
  process->Signal(SIGINT);
  const RunResult result = process->Wait();
  ASSERT_EQ(result.exit_code, 6) << Describe(result);
  const std::string running = repo.StartsIn("a").empty() ? "b" : "a";
  const std::string waiting = running == "a" ? "b" : "a";
  EXPECT_EQ(repo.StartsIn(running).size(), 1u);
  EXPECT_TRUE(repo.StartsIn(waiting).empty());
  EXPECT_THAT(result.err, HasSubstr(running + " plan aborted!")) << Describe(result);
  EXPECT_THAT(result.err, Not(HasSubstr(waiting + " plan"))) << Describe(result);
  EXPECT_THAT(result.out, Not(HasSubstr("planning " + waiting + " stack"))) << Describe(result);
  ExpectNoChildLeft(repo);
  EXPECT_EQ(ExpectCompleteLogs(repo).size(), 1u);
}

// The signals sent to the program itself that it has not taken yet (its shared pending set).
std::set<int> PendingSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::set<int> pending;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    for (int s = 1; s <= 64; ++s) {
      if (mask & (1ULL << (s - 1))) pending.insert(s);
    }
  }
  return pending;
}

// A second interrupt, and a terminate signal after it, change nothing: the children, which are
// still shutting down gracefully, never see a second signal (terraform would take that as an
// order to quit at once), and the program ends when the run does. The children's graceful stop
// lasts until the test releases them, after the program has taken the later signals.
TEST(SignalsTest, LaterSignalsChangeNothing) {
  Repo repo("stacks: [a, b]\n", {{"a", "hang=apply\nstop_until=../released\n"},
                                 {"b", "hang=apply\nstop_until=../released\n"}});
  auto process = Process::Start(StratoweftBinary(),
                                repo.Options({"apply", "-a", "-c", "2", "--ordered=false"}));
  ASSERT_TRUE(AwaitStarts(repo, {"a", "b"})) << StopAndDescribe(*process);
  process->Signal(SIGINT);
  // Both children are inside their graceful stop once they have recorded the first interrupt.
  ASSERT_TRUE(AwaitJournal(repo.journal(), [](const std::vector<standin::Record>& records) {
    int signals = 0;
    for (const auto& r : records) signals += r.kind == "signal";
    return signals == 2;
  })) << StopAndDescribe(*process);
  process->Signal(SIGINT);
  process->SignalGroup(SIGINT);
  process->Signal(SIGTERM);
  const bool taken = testing::Eventually([&] {
    const std::set<int> pending = PendingSignals(process->pid());
    return !pending.count(SIGINT) && !pending.count(SIGTERM);
  });
  std::ofstream(repo.path() / "released").put('\n');
  ASSERT_TRUE(taken) << "the program never took the later signals; " << StopAndDescribe(*process);
  const RunResult result = process->Wait();

  EXPECT_EQ(result.term_signal, 0) << Describe(result);
  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("a apply aborted!")) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("b apply aborted!")) << Describe(result);
  EXPECT_THAT(result.out, Not(HasSubstr("Two interrupts received"))) << Describe(result);
  for (const auto& [pid, count] : SignalsByPid(repo.Journal())) {
    EXPECT_EQ(count, 1) << "stand-in " << pid;
  }
  ExpectNoChildLeft(repo);
  for (const auto& [name, text] : ExpectCompleteLogs(repo)) {
    EXPECT_THAT(text, HasSubstr("Gracefully shutting down...")) << name;
    EXPECT_THAT(text, Not(HasSubstr("Two interrupts received"))) << name;
  }
}

}  // namespace
}  // namespace stratoweft::e2e::signals_test
