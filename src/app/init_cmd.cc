#include "app/command_tree.h"
#include "app/flags.h"

namespace stratoweft::app {

// Registers the init subcommand under `root` and binds each of its flags to a field of `input`.
// The returned spec's store callback captures `input` by reference, so the record must outlive
// parsing and the call to store.
CommandSpec AddInitCmd(CLI::App& root, initInput& input) {
  CLI::App* initCmd =
      NewCommand(root, "init", "Initialize terraform across your stacks, based on a target.");
  FlagSet flags(*initCmd);
  flags.Switch("generate", '\0', input.Generate, true, kGenerateHelp);
  flags.Switch("artefacts", 'a', input.Artefacts, false, kArtefactsHelp);
  // The default is whatever input.Concurrency holds at registration, 0 in a fresh record, which
  // DefaultSuffix leaves out of the help.
  flags.Int("concurrency", 'c', input.Concurrency, input.Concurrency, kConcurrencyHelp);
  flags.List("stacks", 's', input.Stacks, kStacksHelp);
  flags.List("any-tags", '\0', input.StackAnyTags, kAnyTagsHelp);
  flags.List("all-tags", '\0', input.StackAllTags, kAllTagsHelp);
  flags.Switch("dry-run", '\0', input.DryRun, false, kDryRunHelp);
  flags.Text("changed-since", '\0', input.ChangedSince, "", kChangedSinceHelp);
  flags.Switch("changed-uncommitted", '\0', input.ChangedUncommitted, true,
               kChangedUncommittedHelp);
  flags.Switch("dependants", '\0', input.Dependants, false, kDependantsHelp);
  flags.Text("rerun-failed", '\0', input.RerunFailed, "", kRerunFailedHelp);
  flags.List("report", '\0', input.Reports, kReportHelp);
  flags.Int("markdown-limit", '\0', input.MarkdownLimit, 65000, kMarkdownLimitHelp);
  // Any number of arguments: the first is the target and the rest are ignored.
  return {.id = Command::kInit,
          .app = initCmd,
          .rule = AnyArgs(),
          .args_hint = "[target]",
          .store = [&input](const Strings& args) {
            // With no arguments, Target keeps the value it had before.
            if (!args.empty()) input.Target = args.front();
          }};
}

}  // namespace stratoweft::app
