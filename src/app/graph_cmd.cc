/*
 * Registers the graph subcommand. Each flag is bound to a field of graphInput together with its
 * default. The returned spec's store callback adjusts those fields after parsing. Both
 * --changed-since and --rerun-failed may change the dependencies default, so each is told whether
 * -d was given on the command line as well as its value.
 */
#include "app/changed_since.h"
#include "app/command_tree.h"
#include "app/flags.h"
#include "app/rerun_failed.h"

namespace stratoweft::app {

CommandSpec AddGraphCmd(CLI::App& root, graphInput& input) {
  CLI::App* graphCmd = NewCommand(
      root, "graph", "Show the stacks a command would run and the order it would run them in.");
  FlagSet flags(*graphCmd);
  // The option is kept so the store callback can ask whether -d was given. The field alone cannot
  // tell an explicit true from the default true.
  CLI::Option* dependencies =
      flags.Switch("dependencies", 'd', input.Dependencies, true, kDependenciesHelp);
  // Only LR or TB is accepted, and the default is the first choice.
  flags.Choice("direction", '\0', input.Direction, "LR", {"LR", "TB"}, kDirectionHelp);
  flags.Choice("format", 'f', input.Format, "text", {"text", "dot", "mermaid", "json"},
               kFormatHelp);
  flags.Switch("reverse", '\0', input.Reverse, false, kReverseHelp);
  flags.List("stacks", 's', input.Stacks, kStacksHelp);
  flags.List("any-tags", '\0', input.StackAnyTags, kAnyTagsHelp);
  flags.List("all-tags", '\0', input.StackAllTags, kAllTagsHelp);
  flags.Text("changed-since", '\0', input.ChangedSince, "", kChangedSinceHelp);
  flags.Switch("changed-uncommitted", '\0', input.ChangedUncommitted, true,
               kChangedUncommittedHelp);
  flags.Switch("dependants", '\0', input.Dependants, true, kDependantsHelp);
  flags.Text("rerun-failed", '\0', input.RerunFailed, "", kRerunFailedHelp);
  return {.id = Command::kGraph,
          .app = graphCmd,
          .rule = AtMostArgs(1),
          .args_hint = "[target]",
          .store = [&input, dependencies](const Strings& args) {
            // The two default helpers run only after parsing, when Given can answer. They run
            // before the positional target is stored.
            ChangedSinceDefaults(input.ChangedSince, Given(dependencies), input.Dependencies);
            RerunFailedDefaults(input.RerunFailed, Given(dependencies), input.Dependencies);
            // Only the first positional is kept; the rule allows no more than one.
            if (!args.empty()) input.Target = args.front();
          }};
}

}  // namespace stratoweft::app
