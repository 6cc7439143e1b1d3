#include "app/root.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/env.h"
#include "app/flows.h"
#include "app/interrupt.h"
#include "app/report_flow.h"

namespace stratoweft::app {
namespace {

void Write(const std::string& text, std::FILE* stream) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The run action of the chosen command: the flow gets a copy of the record, standard output,
// standard error and, except for generate, the interrupt context. Its result is the status.
int RunAction(Command command, const CommandInputs& inputs, const sigset_t& original_mask) {
  if (command == Command::kGenerate) {
    // generate has no context: an interrupt must end it the default way, so the signals that
    // the entry blocked are let through again (a pending one is delivered right here).
    pthread_sigmask(SIG_SETMASK, &original_mask, nullptr);
    return generateWrapper(inputs.generateCmdInput, stdout, stderr);
  }
  if (command == Command::kGraph) {
    // graph only reads and prints; an interrupt ends it the default way, as for generate.
    pthread_sigmask(SIG_SETMASK, &original_mask, nullptr);
    return graphWrapper(inputs.graphCmdInput, stdout, stderr);
  }
  const sync::Context ctx = contextWithInterrupt();
  switch (command) {
    case Command::kApply:
      return applyWrapper(inputs.applyCmdInput, stdout, stderr, ctx);
    case Command::kDestroy:
      return destroyWrapper(inputs.destroyCmdInput, stdout, stderr, ctx);
    case Command::kInit:
      return initWrapper(inputs.initCmdInput, stdout, stderr, ctx);
    case Command::kPlan:
      return planWrapper(inputs.planCmdInput, stdout, stderr, ctx);
    case Command::kRun:
      return runWrapper(inputs.runCmdInput, stdout, stderr, ctx);
    case Command::kValidate:
      return validateWrapper(inputs.validateCmdInput, stdout, stderr, ctx);
    case Command::kGenerate:
    case Command::kGraph:
    case Command::kNone:
      break;
  }
  return 1;
}

}  // namespace

int Main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the block, and only the interrupt
  // thread ever takes these signals.
  const sigset_t original_mask = BlockInterrupts();

  env::Load();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  SetCommandArguments(args);
  const ParseOutcome outcome = ParseCommandLine(args, env::Concurrency);
  if (outcome.command == Command::kNone) {
    // A parser error is reported with the usage on standard error and repeated on standard
    // output; help, version and completion texts go to standard output alone.
    Write(outcome.err, stderr);
    Write(outcome.out, stdout);
    return outcome.status;
  }
  return RunAction(outcome.command, outcome.inputs, original_mask);
}

}  // namespace stratoweft::app
