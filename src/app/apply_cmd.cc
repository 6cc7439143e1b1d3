/*
 * Registers the "apply" subcommand on `root` and binds each of its flags to a field of `input`,
 * with the defaults shown in help. It returns a CommandSpec that allows at most two positionals
 * ("[target] [plan-file]"). The spec's store callback runs only after parsing succeeds, so it can
 * see which flags the user actually typed before it settles the defaults that depend on them.
 */
#include "app/changed_since.h"
#include "app/command_tree.h"
#include "app/flags.h"
#include "app/rerun_failed.h"

namespace stratoweft::app {

using namespace std::chrono_literals;

CommandSpec AddApplyCmd(CLI::App& root, applyInput& input) {
  CLI::App* applyCmd = NewCommand(root, "apply", "Run terraform apply across your stacks.");
  FlagSet flags(*applyCmd);
  flags.Switch("artefacts", 'a', input.Artefacts, false, kArtefactsHelp);
  flags.Interval("checkpoints", '\0', input.Checkpoints, 1min, kCheckpointsHelp);
  // The default is input.Concurrency itself, which CommandTree fills from the environment before
  // calling this, so help shows and keeps that value.
  flags.Int("concurrency", 'c', input.Concurrency, input.Concurrency, kConcurrencyHelp);
  // The option pointer is kept so store can ask Given() whether --dependencies was typed, rather
  // than only reading its value.
  CLI::Option* dependencies =
      flags.Switch("dependencies", 'd', input.Dependencies, true, kDependenciesHelp);
  flags.Switch("file", '\0', input.File, false, "Use the plan file created by stratoweft?");
  flags.Switch("ordered", 'o', input.Ordered, true, kOrderedHelp);
  flags.Int("retries", 'r', input.Retries, 0, kRetriesHelp);
  flags.Switch("reverse", '\0', input.Reverse, false, kReverseHelp);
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
  return {.id = Command::kApply,
          .app = applyCmd,
          .rule = AtMostArgs(2),
          .args_hint = "[target] [plan-file]",
          .store = [&input, dependencies](const Strings& args) {
            // These run before the positionals are stored, and both get the same dependencies
            // facts; ChangedSinceDefaults turns --dependencies off only for a non-empty
            // --changed-since without an explicit -d.
            ChangedSinceDefaults(input.ChangedSince, Given(dependencies), input.Dependencies);
            RerunFailedDefaults(input.RerunFailed, Given(dependencies), input.Dependencies);
            input.Arguments = args;
          }};
}

}  // namespace stratoweft::app
