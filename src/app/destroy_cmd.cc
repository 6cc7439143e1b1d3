/*
 * Registers the destroy subcommand: each flag is bound to a field of destroyInput, which FlagSet
 * sets to its default at once, and the returned CommandSpec lets at most one positional target
 * through. The store action runs once parsing is done, when every flag value is final, and then
 * records the positionals.
 */
#include "app/changed_since.h"
#include "app/command_tree.h"
#include "app/flags.h"
#include "app/rerun_failed.h"

namespace stratoweft::app {

using namespace std::chrono_literals;

CommandSpec AddDestroyCmd(CLI::App& root, destroyInput& input) {
  CLI::App* destroyCmd = NewCommand(root, "destroy", "Run terraform destroy across your stacks.");
  FlagSet flags(*destroyCmd);
  flags.Switch("artefacts", 'a', input.Artefacts, false, kArtefactsHelp);
  flags.Interval("checkpoints", '\0', input.Checkpoints, 1min, kCheckpointsHelp);
  // The default is the field's value at registration time, so the field must already hold the
  // default concurrency when this runs.
  flags.Int("concurrency", 'c', input.Concurrency, input.Concurrency, kConcurrencyHelp);
  // Kept so the store action can tell whether --dependencies was given on the command line or left
  // at its default.
  CLI::Option* dependencies =
      flags.Switch("dependencies", 'd', input.Dependencies, true, kDependenciesHelp);
  flags.Switch("ordered", 'o', input.Ordered, true, kOrderedHelp);
  flags.Int("retries", 'r', input.Retries, 0, kRetriesHelp);
  flags.List("stacks", 's', input.Stacks, kStacksHelp);
  flags.List("any-tags", '\0', input.StackAnyTags, kAnyTagsHelp);
  flags.List("all-tags", '\0', input.StackAllTags, kAllTagsHelp);
  flags.Switch("verbose", 'v', input.Verbose, true, kVerboseHelp);
  flags.Switch("dry-run", '\0', input.DryRun, false, kDryRunHelp);
  flags.Text("changed-since", '\0', input.ChangedSince, "", kChangedSinceHelp);
  flags.Switch("changed-uncommitted", '\0', input.ChangedUncommitted, true,
               kChangedUncommittedHelp);
  flags.Switch("dependants", '\0', input.Dependants, false, kDependantsHelp);
  flags.Text("rerun-failed", '\0', input.RerunFailed, "", kRerunFailedHelp);
  flags.Choice("progress", '\0', input.Progress, "auto", {"auto", "plain", "live"}, kProgressHelp);
  flags.List("report", '\0', input.Reports, kReportHelp);
  flags.Int("markdown-limit", '\0', input.MarkdownLimit, 65000, kMarkdownLimitHelp);
  return {.id = Command::kDestroy,
          .app = destroyCmd,
          .rule = AtMostArgs(1),
          .args_hint = "[target]",
          .store = [&input, dependencies](const Strings& args) {
            // Both helpers receive whether --dependencies was given, together with its field, and
            // run before the positionals are stored; input is captured by reference and must
            // outlive the parse.
            ChangedSinceDefaults(input.ChangedSince, Given(dependencies), input.Dependencies);
            RerunFailedDefaults(input.RerunFailed, Given(dependencies), input.Dependencies);
            input.Arguments = args;
          }};
}

}  // namespace stratoweft::app
