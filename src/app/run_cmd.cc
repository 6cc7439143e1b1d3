/*
 * Declares the run subcommand. Each flag is bound to a field of the caller's runInput, which the
 * returned spec's store callback also captures by reference, so that input must outlive the parse.
 * The spec requires at least one positional argument. After parsing, the store step settles
 * --dependencies from --changed-since and --rerun-failed, then keeps the positional words as the
 * command's arguments.
 */
#include "app/changed_since.h"
#include "app/command_tree.h"
#include "app/flags.h"
#include "app/rerun_failed.h"

namespace stratoweft::app {

using namespace std::chrono_literals;

CommandSpec AddRunCmd(CLI::App& root, runInput& input) {
  CLI::App* runCmd = NewCommand(root, "run", "Execute commands in the context of each stack.");
  FlagSet flags(*runCmd);
  flags.Switch("artefacts", 'a', input.Artefacts, false, kArtefactsHelp);
  flags.Interval("checkpoints", '\0', input.Checkpoints, 1min, kCheckpointsHelp);
  // The default is whatever input.Concurrency already holds before parsing, so a value placed
  // there earlier stays unless the flag is given.
  flags.Int("concurrency", 'c', input.Concurrency, input.Concurrency, kConcurrencyHelp);
  // The option handle is kept so that the store step can ask whether the command line gave
  // --dependencies, not only what value it ended with.
  CLI::Option* dependencies =
      flags.Switch("dependencies", 'd', input.Dependencies, false, kDependenciesHelp);
  flags.Switch("ignore-failures", '\0', input.IgnoreFailures, false,
               "Should a failed run trip the pipeline or not?");
  flags.Text("image", 'i', input.Image, "", kImageHelp);
  flags.Switch("ordered", 'o', input.Ordered, false, kOrderedHelp);
  flags.Switch("reverse", '\0', input.Reverse, false, kReverseHelp);
  flags.List("stacks", 's', input.Stacks, kStacksHelp);
  flags.List("any-tags", '\0', input.StackAnyTags, kAnyTagsHelp);
  flags.List("all-tags", '\0', input.StackAllTags, kAllTagsHelp);
  flags.Switch("verbose", 'v', input.Verbose, false, kVerboseHelp);
  flags.Switch("dry-run", '\0', input.DryRun, false, kDryRunHelp);
  flags.Text("changed-since", '\0', input.ChangedSince, "", kChangedSinceHelp);
  flags.Switch("changed-uncommitted", '\0', input.ChangedUncommitted, true,
               kChangedUncommittedHelp);
  flags.Switch("dependants", '\0', input.Dependants, false, kDependantsHelp);
  flags.Text("rerun-failed", '\0', input.RerunFailed, "", kRerunFailedHelp);
  flags.Choice("progress", '\0', input.Progress, "auto", {"auto", "plain", "live"}, kProgressHelp);
  flags.Switch("raw", '\0', input.Raw, false,
               "Print only the commands' own standard output, whole per stack?");
  flags.Switch("quiet", 'q', input.Quiet, false, "Print no progress lines or status table?");
  flags.List("report", '\0', input.Reports, kReportHelp);
  flags.Int("markdown-limit", '\0', input.MarkdownLimit, 65000, kMarkdownLimitHelp);
  // The command's own flags must follow "--" so that they are not read as ours.
  return {.id = Command::kRun,
          .app = runCmd,
          .rule = AtLeastArgs(1),
          .args_hint = "[target] [--] command [args...]",
          .store = [&input, dependencies](const Strings& args) {
            // Both rules are told whether the flag was given rather than its parsed value. When
            // both --changed-since and --rerun-failed are set, the rerun rule runs second and
            // writes last.
            ChangedSinceDefaults(input.ChangedSince, Given(dependencies), input.Dependencies);
            RerunFailedDefaults(input.RerunFailed, Given(dependencies), input.Dependencies);
            input.Arguments = args;
          }};
}

}  // namespace stratoweft::app
