#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "execute/template.h"
#include "output/stream.h"
#include "sync/context.h"

namespace stratoweft::execute {

// One prepared command: its files exist, its process does not run yet. Whoever prepared it
// starts it, then either sees it end (Await returns true) or interrupts it (Abort); dropping it
// before that is allowed only when Start failed or was never called.
class Launch {
 public:
  virtual ~Launch() = default;
  // Starts the command. On failure nothing runs and every file of the command is closed.
  virtual Error Start() = 0;
  // Waits for the first of the command's end and the cancellation of `ctx`. Returns true with the
  // command's result in `*result` once it has ended, false on cancellation (it still runs then).
  virtual bool Await(const sync::Context& ctx, Error* result) = 0;
  // Interrupts the command once and waits until it has ended.
  virtual void Abort() = 0;
  // The captured output; complete once the command has ended.
  virtual std::string Output() const = 0;
  // Standard output alone when the template kept it apart (Template::SeparateStdout); complete
  // once the command has ended. Output() then holds standard error only.
  virtual std::string StandardOutput() const { return {}; }
  // The command's exit status once it has ended by exiting; none while it runs, when it never
  // ran, or when a signal ended it.
  virtual std::optional<int> ExitCode() const = 0;
};

// Prepares commands from templates. The pipelines reach processes only through a Launcher, so
// what a command does can be scripted where no real process is wanted.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Creates the template's files and prepares its command without starting it.
  virtual Result<std::unique_ptr<Launch>> Ready(const Template& t) = 0;
  // The same, and `watch` sees the command's output as it arrives (see Template::Ready). A
  // launcher without live output ignores it.
  virtual Result<std::unique_ptr<Launch>> ReadyWatched(const Template& t,
                                                       std::shared_ptr<output::Writer> watch) {
    (void)watch;
    return Ready(t);
  }
};

}  // namespace stratoweft::execute
