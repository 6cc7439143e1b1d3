/*
 * Registers the generate subcommand with its single --target/-t text flag. The returned spec's
 * store callback lets one positional argument override the flag once parsing is done.
 */
#include "app/command_tree.h"
#include "app/flags.h"

namespace stratoweft::app {

CommandSpec AddGenerateCmd(CLI::App& root, generateInput& input) {
  CLI::App* generateCmd = NewCommand(root, "generate", "Generate terraform variables and locals.");
  FlagSet flags(*generateCmd);
  flags.Text("target", 't', input.Target, "", kTargetHelp);
  // A positional target replaces the flag's value.
  return {.id = Command::kGenerate,
          .app = generateCmd,
          .rule = AtMostArgs(1),
          .args_hint = "[target]",
          .store = [&input](const Strings& args) {
            // AtMostArgs(1) allows zero or one argument. With none, the flag's value, or its empty
            // default, stays in place.
            if (args.size() == 1) input.Target = args.front();
          }};
}

}  // namespace stratoweft::app
