#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/bin/standin_journal.h"
#include "support/journal.h"

// Runs programs the way a user's shell would and records what they did: standard output and
// standard error captured separately, exit status or ending signal. The child gets its own
// process group, standard input from /dev/null, an empty signal mask and default signal
// dispositions. Waiting is driven by the child's pipes, never by sleeping.
namespace stratoweft::e2e {

class Process;

struct RunOptions {
  std::vector<std::string> args;
  // Working directory of the child; empty keeps the test's own.
  std::filesystem::path cwd;
  // Start from an empty environment instead of the test's.
  bool clear_env = false;
  // Variables to set (a value) or remove (nullopt), applied over the starting environment.
  std::map<std::string, std::optional<std::string>> env;
  // Folders put in front of PATH, in this order (after `env` is applied).
  std::vector<std::filesystem::path> path_prefix;
  // Called once the child runs, before its output is collected to the end: the place to wait
  // for a line and deliver a signal.
  std::function<void(Process&)> on_start;
  // A safety net, not a timing: a child still running then is killed and the run is marked.
  std::chrono::seconds timeout{300};
};

struct RunResult {
  std::string out;
  std::string err;
  // The exit status, or -1 when a signal ended the child.
  int exit_code = -1;
  // The signal that ended the child, or 0.
  int term_signal = 0;
  bool timed_out = false;
};

// Everything about a run, for failure messages.
std::string Describe(const RunResult& result);

enum class Stream { kOut, kErr };

// A started child. Destroying it without Wait() kills its process group and reaps it.
class Process {
 public:
  // Starts `program` (a path; no PATH search) with the options. Throws std::runtime_error when
  // the program cannot be started.
  static std::unique_ptr<Process> Start(const std::filesystem::path& program,
                                        const RunOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Collects output until `needle` has appeared on the stream (true), or the child closed its
  // output or the deadline passed first (false).
  bool WaitForOutput(std::string_view needle, Stream stream = Stream::kOut);
  // What was collected so far.
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

  // Sends a signal to the child alone, or to its whole process group as a terminal's Ctrl-C does.
  void Signal(int signal_number);
  void SignalGroup(int signal_number);

  // Collects the rest of the output, reaps the child and returns the record. Call once.
  RunResult Wait();

 private:
  Process() = default;
  // Reads whatever is available within the deadline; false once both pipes are closed or the
  // deadline passed.
  bool Pump();
  void KillAndReap();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point deadline_;
  RunResult result_;
};

// Start, on_start, Wait.
RunResult Run(const std::filesystem::path& program, const RunOptions& options);

// The program under test: $STRATOWEFT_BINARY_DIR/src/app/stratoweft.
std::filesystem::path StratoweftBinary();
// The terraform and docker stand-ins' folder: $STRATOWEFT_BINARY_DIR/tests/fixtures/bin.
std::filesystem::path FixturesBinDir();

RunResult RunStratoweft(const RunOptions& options);
RunResult RunStratoweft(std::vector<std::string> args);

using stratoweft::testing::AwaitJournal;

// The state letter of `pid` from /proc (R, S, Z, ...), or an empty text once no such process
// exists.
std::string ProcessState(pid_t pid);

// `text` without its SGR escape sequences (ESC, "[", digits and semicolons, "m"): the colours
// that terraform writes whatever NO_COLOR says.
std::string StripSgr(const std::string& text);

}  // namespace stratoweft::e2e
