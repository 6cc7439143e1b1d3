// Standard output whose reader goes away while children run, as with `stratoweft apply | head -n
// 1`: the program is not killed by SIGPIPE but winds down as after an interrupt. Every running
// child gets exactly one interrupt and is waited for, every log file is complete and cleaned, and
// the program ends with the command's failure code.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::closed_console_test {
namespace {

using ::testing::HasSubstr;

using Repo = StandinRepo;

struct ClosedCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> stacks;
  int code;
  std::string headline;
  std::vector<std::string> aborted;
};

TEST(ClosedConsoleTest, AClosedStandardOutputWindsTheRunDownLikeAnInterrupt) {
  const std::map<std::string, std::string> hang_apply = {{"a", "hang=apply\n"},
                                                         {"b", "hang=apply\n"}};
  // Checkpoints keep the program writing while both children hang, so the write that finds the
  // reader gone comes whenever the test has closed it.
  const ClosedCase cases[] = {
      {"apply",
       {"apply", "-a", "-c", "2", "-o=false", "--checkpoints", "100ms"},
       hang_apply,
       6,
       "Error: one or more stacks could not be applied",
       {"a apply aborted!", "b apply aborted!"}},
      {"run",
       {"run", "-a", "-c", "2", "--checkpoints", "100ms", "--", "terraform", "plan"},
       {{"a", "hang=plan\n"}, {"b", "hang=plan\n"}},
       5,
       "Error: one or more executions failed",
       {"a aborted!", "b aborted!"}},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("stacks: [a, b]\n", c.stacks);
    const std::filesystem::path console = repo.path() / "console";
    ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0);
    // Open before the program does, without blocking, so its redirection finds a reader.
    int reader = ::open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    RunOptions options = repo.Options(c.args);
    options.args.insert(options.args.begin(),
                        {"-c", "exec \"$0\" \"$@\" > console", StratoweftBinary().string()});
    auto process = Process::Start("/bin/sh", options);
    const bool started = AwaitJournal(repo.journal(), [](const auto& records) {
      std::set<std::string> running;
      for (const auto& r : records) {
        if (r.kind == "start") running.insert(std::filesystem::path(r.cwd).filename());
      }
      return running.size() == 2;
    });
    ::close(reader);
    if (!started) {
      process->Signal(SIGTERM);
      FAIL() << "the stand-ins did not start: " << Describe(process->Wait());
    }
    const RunResult result = process->Wait();

    EXPECT_EQ(result.term_signal, 0) << Describe(result);
    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.headline)) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("interrupted: ")) << Describe(result);
    for (const auto& message : c.aborted) {
      EXPECT_THAT(result.err, HasSubstr(message)) << Describe(result);
    }

    std::map<long, int> signals;
    for (const auto& r : repo.Journal()) {
      if (r.kind == "start") signals.emplace(r.pid, 0);
      if (r.kind == "signal") {
        ++signals[r.pid];
        EXPECT_EQ(r.signal, "SIGINT") << r.pid;
      }
    }
    EXPECT_EQ(signals.size(), 2u);
    for (const auto& [pid, count] : signals) {
      EXPECT_EQ(count, 1) << "stand-in " << pid << " got " << count << " signals";
      EXPECT_EQ(ProcessState(static_cast<pid_t>(pid)), "") << pid << " is still there";
    }

    const auto logs = repo.Logs();
    EXPECT_EQ(logs.size(), 2u);
    for (const auto& [name, text] : logs) {
      EXPECT_EQ(text.rfind("Command:     ", 0), 0u) << name << ":\n" << text;
      EXPECT_THAT(text, HasSubstr("Interrupt received.")) << name;
      EXPECT_THAT(text, HasSubstr("\n\nEnd:")) << name;
      EXPECT_THAT(text, HasSubstr("\nExit:        1\n")) << name;
      EXPECT_EQ(text.back(), '\n') << name;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << name << " still has escape sequences";
    }
    for (const auto& entry : std::filesystem::directory_iterator(repo.path())) {
      EXPECT_FALSE(entry.path().extension() == ".tmp" || entry.path().extension() == ".old")
          << entry.path() << " is a leftover of cleaning";
    }
  }
}

}  // namespace
}  // namespace stratoweft::e2e::closed_console_test
