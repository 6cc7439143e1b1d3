#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "execute/launcher.h"
#include "execute/template.h"
#include "sync/signal.h"

namespace stratoweft::testing {

// What one scripted command does. A template takes the first script of the table that matches it
// and still has uses left.
struct Script {
  // Matches templates whose directory ends with this ("" matches every one).
  std::string Dir;
  // Matches templates of this command ("" matches every one).
  std::string Command;
  // How many commands this script answers; 0: any number.
  int Uses = 0;
  // Fails the preparation, or the start, with this error.
  Error ReadyError;
  Error StartError;
  // The command's exit status and captured output.
  int ExitCode = 0;
  std::string Output;
  // Runs until the test releases it (FakeLauncher::Release) or it is interrupted.
  bool Held = false;
};

// One command the fake was asked for, in the order of the requests.
struct Launched {
  execute::Template Template;
  bool Started = false;
  bool Ended = false;
  bool Interrupted = false;
};

// A launcher without processes: every command does what its script says, and the fake keeps a
// journal of what was prepared, started and interrupted. A template no script matches exits 0
// without output.
class FakeLauncher final : public execute::Launcher {
 public:
  explicit FakeLauncher(std::vector<Script> scripts = {});

  Result<std::unique_ptr<execute::Launch>> Ready(const execute::Template& t) override;

  // Blocks until at least `n` commands have started; fails the test after a minute (a hang, not
  // a timing assumption).
  bool AwaitStarts(std::size_t n);
  // Ends every held command started so far whose directory ends with `dir`, with its script's
  // exit status.
  void Release(std::string_view dir);
  std::vector<Launched> Journal() const;
  // The directories' last components of the started commands, in order of their start.
  std::vector<std::string> Started() const;

 private:
  class Command;
  friend class Command;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Script> scripts_;
  std::vector<int> used_;
  std::vector<Launched> journal_;
  std::vector<std::size_t> start_order_;
  std::vector<std::pair<std::string, std::shared_ptr<sync::Signal>>> held_;
};

}  // namespace stratoweft::testing
