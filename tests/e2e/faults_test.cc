// Faults of real child processes and of the file system, seen from outside the program: a child
// killed mid-run, a child that closes its output long before it ends, a child that prints
// 100 MB, descriptors a child must not inherit, and log and hook output files that cannot be
// created. Each ends with its documented events and exit code, no child left behind, and every
// log file either complete or its failure reported.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::faults_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Repo = StandinRepo;

// After a failed wait the program is asked to stop, so that no hanging stand-in outlives the
// test; what it printed goes into the failure message.
std::string StopAndDescribe(Process& process) {
  process.Signal(SIGTERM);
  return Describe(process.Wait());
}

void ExpectNoChildLeft(const Repo& repo) {
  for (const auto& r : repo.Starts()) {
    EXPECT_EQ(ProcessState(static_cast<pid_t>(r.pid)), "")
        << r.prog << " " << r.pid << " in " << r.cwd << " is still there";
  }
}

void ExpectComplete(const std::string& name, const std::string& text) {
  EXPECT_EQ(text.rfind("Command:     ", 0), 0u) << name << ":\n" << text;
  EXPECT_THAT(text, HasSubstr("\n\nEnd:")) << name;
  EXPECT_THAT(text, HasSubstr("\nDuration:    ")) << name;
  EXPECT_TRUE(name.ends_with(".txt")) << name << " is a leftover of cleaning";
}

// What the process wrote, between the header's empty line and the footer's two line feeds.
std::string Body(const std::string& log) {
  const auto start = log.find("\nStart:");
  const auto begin = log.find("\n\n", start);
  const auto end = log.rfind("\n\nEnd:");
  if (start == std::string::npos || begin == std::string::npos || end == std::string::npos ||
      end < begin + 2) {
    return "<no body in:\n" + log + ">";
  }
  return log.substr(begin + 2, end - begin - 2);
}

TEST(FaultsTest, ChildKilledMidRunIsAnErrorAndRetried) {
  struct Case {
    std::string name;
    bool ordered;
  };
  for (const Case& c : {Case{"ordered", true}, Case{"unordered", false}}) {
    SCOPED_TRACE(c.name);
    Repo repo("stacks: [net, app]\ndependencies:\n  - {stack: app, needs: net}\n",
              {{"net", "hang=apply\n"}, {"app", ""}});
    std::vector<std::string> args = {"apply", "-a", "-c", "2", "--retries", "1"};
    if (!c.ordered) args.push_back("--ordered=false");
    auto process = Process::Start(StratoweftBinary(), repo.Options(args));
    for (size_t tries = 1; tries <= 2; ++tries) {
      ASSERT_TRUE(AwaitJournal(repo.journal(), [&](const std::vector<standin::Record>&) {
        return repo.StartsIn("net").size() == tries;
      })) << StopAndDescribe(*process);
      ASSERT_EQ(::kill(static_cast<pid_t>(repo.StartsIn("net").back().pid), SIGKILL), 0);
    }
    const RunResult result = process->Wait();

    EXPECT_EQ(result.exit_code, 6) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("net has failed to apply!")) << Describe(result);
    EXPECT_THAT(result.out, HasSubstr("net stack had an error")) << Describe(result);
    const auto logs = repo.Logs();
    for (const char* name :
         {"stratoweft--ID--apply--net--1.txt", "stratoweft--ID--apply--net--2.txt"}) {
      ASSERT_TRUE(logs.count(name)) << name;
      ExpectComplete(name, logs.at(name));
      EXPECT_THAT(logs.at(name), HasSubstr("\nExit:        -1\n")) << name;
    }
    if (c.ordered) {
      EXPECT_TRUE(repo.StartsIn("app").empty());
      EXPECT_THAT(result.err, Not(HasSubstr("app has failed"))) << Describe(result);
      EXPECT_EQ(logs.size(), 2u);
    } else {
      EXPECT_THAT(result.out, HasSubstr("app stack applied!")) << Describe(result);
      ASSERT_TRUE(logs.count("stratoweft--ID--apply--app--1.txt"));
      EXPECT_THAT(logs.at("stratoweft--ID--apply--app--1.txt"), HasSubstr("\nExit:        0\n"));
    }
    ExpectNoChildLeft(repo);
  }
}

// The child's output streams reach end of file long before the child ends: the program still
// waits for the child and reports its real exit status.
TEST(FaultsTest, ChildThatClosesItsOutputEarlyIsWaitedFor) {
  struct Case {
    int status;
    int code;
    std::string message;
  };
  for (const Case& c : {Case{0, 0, "net finished"}, Case{3, 5, "net failed"}}) {
    SCOPED_TRACE(c.status);
    Repo repo("stacks: [net]\n", {{"net", ""}});
    const std::filesystem::path fifo = repo.path() / "release";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that the child blocks in read until the test lets it go.
    const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    auto process =
        Process::Start(StratoweftBinary(), repo.Options({"run", "-a", "probe", "close-output",
                                                         fifo.string(), std::to_string(c.status)}));
    ASSERT_TRUE(AwaitJournal(repo.journal(), [&](const std::vector<standin::Record>&) {
      return !repo.Starts("probe").empty();
    })) << (::close(hold), Describe(process->Wait()));
    const std::string state = ProcessState(process->pid());
    EXPECT_NE(state, "Z") << "the program ended while its child still ran";
    EXPECT_NE(state, "");
    ::close(hold);
    const RunResult result = process->Wait();

    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_THAT(result.out + result.err, HasSubstr(c.message)) << Describe(result);
    const auto logs = repo.Logs();
    ASSERT_TRUE(logs.count("stratoweft--ID--run--net.txt"));
    const std::string& log = logs.at("stratoweft--ID--run--net.txt");
    ExpectComplete("stratoweft--ID--run--net.txt", log);
    EXPECT_EQ(Body(log), "");
    EXPECT_THAT(log, HasSubstr("\nExit:        " + std::to_string(c.status) + "\n"));
    ExpectNoChildLeft(repo);
  }
}

// 100 MB on standard output, all of it in the log file and on the console, with and without the
// status table after every update.
TEST(FaultsTest, HundredMegabytesOfOutputArriveWhole) {
  // ThreadSanitizer makes every line cost tens of microseconds, so that the full size alone took a
  // quarter of its phase; the hand-over between reader, log and console that it checks repeats
  // with every pipe buffer, which 10 MB fill a few hundred times. The other builds take all 100 MB.
#if defined(__SANITIZE_THREAD__)
  constexpr size_t kBytes = 10'000'000;
#else
  constexpr size_t kBytes = 100'000'000;
#endif
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";  // + \n: 50 bytes
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    Repo repo("stacks: [net]\n", {{"net", ""}});
    const std::string command = "yes " + line + " | head -c " + std::to_string(kBytes);
    std::vector<std::string> args = {"run", "-a"};
    if (verbose) args.push_back("--verbose=true");
    args.insert(args.end(), {"--", "sh", "-c", command});
    const RunResult result = RunStratoweft(repo.Options(args));

    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto logs = repo.Logs();
    ASSERT_TRUE(logs.count("stratoweft--ID--run--net.txt"));
    const std::string& log = logs.at("stratoweft--ID--run--net.txt");
    ExpectComplete("stratoweft--ID--run--net.txt",
                   log.substr(0, 200) + log.substr(log.size() - 200));
    const std::string body = Body(log);
    EXPECT_EQ(body.size(), kBytes);
    EXPECT_EQ(static_cast<size_t>(std::count(body.begin(), body.end(), '\n')), kBytes / 50);
    size_t shown = 0;
    for (size_t at = result.out.find(line); at != std::string::npos;
         at = result.out.find(line, at + line.size())) {
      ++shown;
    }
    EXPECT_EQ(shown, kBytes / 50) << "every line reaches the console";
  }
}

// A child inherits standard input, output and error and nothing else, and the program holds the
// same number of descriptors while each of a row of children runs, so nothing leaks per child.
TEST(FaultsTest, ChildrenInheritNoDescriptorsAndNoneLeak) {
  Repo repo("stacks: [a, b, c, d, e]\n", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}});
  const RunResult result =
      RunStratoweft(repo.Options({"run", "-a", "-c", "1", "--ordered=false", "probe", "fds"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  std::set<std::string> counts;
  const auto logs = repo.Logs();
  ASSERT_EQ(logs.size(), 5u);
  for (const auto& [name, text] : logs) {
    ExpectComplete(name, text);
    const std::string body = Body(text);
    EXPECT_EQ(body.find("fd "), std::string::npos) << name << " inherited:\n" << body;
    const auto at = body.find("parent fds ");
    ASSERT_NE(at, std::string::npos) << body;
    counts.insert(body.substr(at, body.find('\n', at) - at));
  }
  EXPECT_EQ(counts.size(), 1u) << "the program's descriptors grew from child to child: "
                               << ::testing::PrintToString(counts);
}

// The log file of a try cannot be created: the try fails with the reason, the run stops (also
// unordered), and no other log is left half-written.
TEST(FaultsTest, LogFileThatCannotBeCreatedFailsTheStackAndIsReported) {
  Repo repo(R"(stacks:
  - {name: logs/net, path: net}
  - app
)",
            {{"net", ""}, {"app", ""}});
  const RunResult result =
      RunStratoweft(repo.Options({"plan", "-a", "-c", "1", "--ordered=false"}));
  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("logs/net has failed to plan!")) << Describe(result);
  EXPECT_THAT(result.out, HasSubstr("cannot create log file stratoweft--")) << Describe(result);
  EXPECT_TRUE(repo.StartsIn("net").empty()) << "terraform ran without its log";
  for (const auto& [name, text] : repo.Logs()) ExpectComplete(name, text);
  ExpectNoChildLeft(repo);
}

// A before hook whose output file cannot be created (its folder is a regular file) fails before
// anything runs; its stack's terraform never starts, and the failure is the report.
TEST(FaultsTest, HookOutputFileThatCannotBeCreatedFailsTheHook) {
  Repo repo(R"(stacks: [net]
hooks:
  - {name: lint, before: true, run: [terraform, validate], output: blocker/out.txt}
)",
            {{"net", ""}});
  std::filesystem::path blocker = repo.path() / "net" / "blocker";
  { std::ofstream(blocker) << "a file, not a folder\n"; }
  const RunResult result = RunStratoweft(repo.Options({"apply", "-a"}));
  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("lint before net has failed!")) << Describe(result);
  EXPECT_THAT(result.out, HasSubstr("cannot create output file " + (blocker / "out.txt").string()))
      << Describe(result);
  EXPECT_TRUE(repo.Starts().empty()) << "nothing may run";
  for (const auto& [name, text] : repo.Logs()) {
    // The hook's log was opened before its output file failed; it may stay, but empty.
    EXPECT_EQ(text, "") << name;
  }
}

}  // namespace
}  // namespace stratoweft::e2e::faults_test
