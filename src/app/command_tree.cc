/*
 * Builds the CLI11 command tree: a root with help and version flags, eight flow subcommands, and
 * the completion, schema and help commands that the parser answers itself. CommandTree owns the
 * root app and one input record per flow. Each flow's CommandSpec becomes a CommandEntry, whose
 * catch-all "args" option collects positional words. After parsing, ParseCommandLine uses Find to
 * map the selected CLI::App back to its entry. It then checks the positionals against the entry's
 * ArgRule with CheckArgs before calling the spec's store callback.
 */
#include "app/command_tree.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "app/build_info.h"

namespace stratoweft::app {
namespace {

constexpr std::string_view kRootDescription =
    "stratoweft runs Terraform across the many stacks of one repository, in dependency order.";

}  // namespace

ArgRule AnyArgs() { return {ArgRule::kAny, 0}; }
ArgRule AtMostArgs(int n) { return {ArgRule::kAtMost, n}; }
ArgRule AtLeastArgs(int n) { return {ArgRule::kAtLeast, n}; }

Error CheckArgs(const ArgRule& rule, std::size_t count) {
  // For the limited rules, `limit` is the bound on positionals; for kAny it is 0 and unused.
  const auto limit = static_cast<std::size_t>(rule.limit);
  switch (rule.kind) {
    case ArgRule::kAny:
      break;
    case ArgRule::kAtMost:
      // Example: AtMostArgs(2) with three positionals gives "accepts at most 2 arg(s), received
      // 3"; exactly two passes.
      if (count > limit) return Errorf("accepts at most {} arg(s), received {}", limit, count);
      break;
    case ArgRule::kAtLeast:
      if (count < limit) {
        return Errorf("requires at least {} arg(s), only received {}", limit, count);
      }
      break;
  }
  return {};
}

std::string_view CommandName(Command command) {
  switch (command) {
    case Command::kApply:
      return "apply";
    case Command::kDestroy:
      return "destroy";
    case Command::kGenerate:
      return "generate";
    case Command::kInit:
      return "init";
    case Command::kPlan:
      return "plan";
    case Command::kRun:
      return "run";
    case Command::kValidate:
      return "validate";
    case Command::kGraph:
      return "graph";
    case Command::kNone:
      break;
  }
  // kNone yields an empty name.
  return "";
}

CLI::App* NewCommand(CLI::App& parent, std::string_view name, std::string_view description) {
  CLI::App* command = parent.add_subcommand(std::string(name), std::string(description));
  // Every command gets its own -h/--help, e.g. "help for apply".
  command->set_help_flag("-h,--help", fmt::format("help for {}", name));
  // At most one subcommand per level: otherwise CLI11 would read a positional argument that
  // happens to name a sibling command ("run terraform plan") as a second subcommand.
  command->require_subcommand(0, 1);
  return command;
}

CommandTree::CommandTree(std::int64_t default_concurrency)
    : root_(std::make_unique<CLI::App>(std::string(kRootDescription), "stratoweft")) {
  root_->set_help_flag("-h,--help", "help for stratoweft");
  // The version text is built once here; CLI11 raises it as CallForVersion, which the parser
  // prints. The -v here belongs to the root only, so a subcommand's -v (apply's --verbose) does
  // not clash.
  root_->set_version_flag("-v,--version", versionString(), "version for stratoweft");
  root_->require_subcommand(0, 1);

  // The concurrency flags show and default to the value taken from the environment.
  inputs_.applyCmdInput.Concurrency = default_concurrency;
  inputs_.destroyCmdInput.Concurrency = default_concurrency;
  inputs_.initCmdInput.Concurrency = default_concurrency;
  inputs_.planCmdInput.Concurrency = default_concurrency;
  inputs_.runCmdInput.Concurrency = default_concurrency;
  inputs_.validateCmdInput.Concurrency = default_concurrency;

  // Added in the same order as the Command enum lists its flows.
  Add(AddApplyCmd(*root_, inputs_.applyCmdInput));
  Add(AddDestroyCmd(*root_, inputs_.destroyCmdInput));
  Add(AddGenerateCmd(*root_, inputs_.generateCmdInput));
  Add(AddInitCmd(*root_, inputs_.initCmdInput));
  Add(AddPlanCmd(*root_, inputs_.planCmdInput));
  Add(AddRunCmd(*root_, inputs_.runCmdInput));
  Add(AddValidateCmd(*root_, inputs_.validateCmdInput));
  Add(AddGraphCmd(*root_, inputs_.graphCmdInput));

  completion_ = NewCommand(*root_, "completion",
                           "Generate the autocompletion script for the specified shell");
  for (std::string_view shell : {"bash", "zsh", "fish"}) {
    // The shell commands get no CommandEntry, so Find misses them and the parser recognises them
    // by their parent, completion_.
    NewCommand(*completion_, shell,
               fmt::format("Generate the autocompletion script for {}", shell));
  }

  schema_ = NewCommand(*root_, "schema", "Print a JSON Schema of a stratoweft file");
  NewCommand(*schema_, "config", "Print the JSON Schema of stratoweft.yml");
  NewCommand(*schema_, "report", "Print the JSON Schema of a JSON run report");

  help_ = NewCommand(*root_, "help", "Help about any command");
  // "help" takes any number of words as topics; only the first two are used when looking up the
  // command to describe.
  help_
      ->add_option(
          "command",
          [this](const CLI::results_t& results) {
            // Topics are appended in the order given, e.g. "help completion bash" stores
            // {"completion", "bash"}.
            help_topics_.insert(help_topics_.end(), results.begin(), results.end());
            return true;
          },
          "the command to describe")
      ->expected(0, -1)
      ->allow_extra_args(true)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CommandTree::~CommandTree() = default;

void CommandTree::Add(CommandSpec spec) {
  // Entries live behind unique_ptr so the raw pointer captured below stays valid as commands_
  // grows.
  auto owned = std::make_unique<CommandEntry>(CommandEntry{std::move(spec), {}});
  CommandEntry* raw = owned.get();
  raw->spec.app
      ->add_option(
          "args",
          [raw](const CLI::results_t& results) {
            // The words are kept in command-line order; ParseCommandLine later adds the words
            // after "--" and checks the total.
            raw->positionals.insert(raw->positionals.end(), results.begin(), results.end());
            return true;
          },
          "positional arguments")
      ->expected(0, -1)
      ->allow_extra_args(true)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  commands_.push_back(std::move(owned));
}

// A linear search; root, help, completion, schema and their children have no entry and give null.
CommandEntry* CommandTree::Find(const CLI::App* app) const {
  for (const auto& entry : commands_) {
    if (entry->spec.app == app) return entry.get();
  }
  return nullptr;
}

std::string CommandTree::ArgsHint(const CLI::App& app) const {
  if (const CommandEntry* entry = Find(&app)) return entry->spec.args_hint;
  // Only the flow commands and help have an args hint; the others show none.
  if (&app == help_) return "[command]";
  return "";
}

}  // namespace stratoweft::app
