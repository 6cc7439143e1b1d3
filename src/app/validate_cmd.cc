/*
 * Registers the validate subcommand on the root CLI app and binds each of its flags directly to a
 * field of the caller's validateInput. The returned CommandSpec carries a store callback for after
 * parsing: it applies the changed-since and rerun-failed defaults, then records the optional
 * target. The callback holds `input` by reference, so that record must outlive the spec.
 */
#include "app/changed_since.h"
#include "app/command_tree.h"
#include "app/flags.h"
#include "app/rerun_failed.h"

namespace stratoweft::app {

CommandSpec AddValidateCmd(CLI::App& root, validateInput& input) {
  CLI::App* validateCmd =
      NewCommand(root, "validate", "Run terraform validate across your stacks.");
  FlagSet flags(*validateCmd);
  flags.Switch("artefacts", 'a', input.Artefacts, false, kArtefactsHelp);
  // The default is the value already in `input`, so whatever the caller put there before
  // registration stays in effect when the flag is absent.
  flags.Int("concurrency", 'c', input.Concurrency, input.Concurrency, kConcurrencyHelp);
  // The option handle is kept so that the store callback can ask, through Given, whether
  // --dependencies was typed rather than merely defaulted to true.
  CLI::Option* dependencies =
      flags.Switch("dependencies", 'd', input.Dependencies, true, kDependenciesHelp);
  flags.Switch("ignore-failures", '\0', input.IgnoreFailures, false,
               "Should a failed validate trip the pipeline or not?");
  flags.List("stacks", 's', input.Stacks, kStacksHelp);
  flags.List("any-tags", '\0', input.StackAnyTags, kAnyTagsHelp);
  flags.List("all-tags", '\0', input.StackAllTags, kAllTagsHelp);
  flags.Switch("dry-run", '\0', input.DryRun, false, kDryRunHelp);
  flags.Text("changed-since", '\0', input.ChangedSince, "", kChangedSinceHelp);
  flags.Switch("changed-uncommitted", '\0', input.ChangedUncommitted, true,
               kChangedUncommittedHelp);
  flags.Switch("dependants", '\0', input.Dependants, true, kDependantsHelp);
  flags.Text("rerun-failed", '\0', input.RerunFailed, "", kRerunFailedHelp);
  flags.Choice("progress", '\0', input.Progress, "auto", {"auto", "plain", "live"}, kProgressHelp);
  flags.List("report", '\0', input.Reports, kReportHelp);
  flags.Int("markdown-limit", '\0', input.MarkdownLimit, 65000, kMarkdownLimitHelp);
  return {.id = Command::kValidate,
          .app = validateCmd,
          .rule = AtMostArgs(1),
          .args_hint = "[target]",
          .store = [&input, dependencies](const Strings& args) {
            // Both helpers get whether --dependencies was given along with input.Dependencies
            // itself; they run in this order.
            ChangedSinceDefaults(input.ChangedSince, Given(dependencies), input.Dependencies);
            RerunFailedDefaults(input.RerunFailed, Given(dependencies), input.Dependencies);
            // AtMostArgs(1) limits the arguments to one, so front is the only possible target;
            // with no argument, Target keeps its earlier value.
            if (!args.empty()) input.Target = args.front();
          }};
}

}  // namespace stratoweft::app
