#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/inputs.h"

namespace stratoweft::app {

// The subcommands that run a flow, in the order they are added to the root command.
enum class Command {
  kNone,
  kApply,
  kDestroy,
  kGenerate,
  kInit,
  kPlan,
  kRun,
  kValidate,
  kGraph
};

std::string_view CommandName(Command command);

// One input record per subcommand, named as the process-wide instances they stand for.
struct CommandInputs {
  applyInput applyCmdInput;
  destroyInput destroyCmdInput;
  generateInput generateCmdInput;
  initInput initCmdInput;
  planInput planCmdInput;
  runInput runCmdInput;
  validateInput validateCmdInput;
  graphInput graphCmdInput;
};

// What the command line asks for. Either a flow to run (`command` is set and `inputs` holds its
// record, positional arguments included), or the parser finished the work itself: help,
// version, completion or a parser error, with the texts to print and the exit status.
struct ParseOutcome {
  Command command = Command::kNone;
  CommandInputs inputs;
  // Set when `command` is kNone: what goes to standard output and standard error, and the
  // status to end with.
  std::string out;
  std::string err;
  int status = 0;
  // The parser error's text (also part of `err` and `out`); empty unless parsing failed.
  std::string error;
};

// Builds the command tree with `default_concurrency` as the default of every concurrency flag
// and parses `args` (the program name excluded). Never runs a flow and never writes anything.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args,
                              std::int64_t default_concurrency);

}  // namespace stratoweft::app
