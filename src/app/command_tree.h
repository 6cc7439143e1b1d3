#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/error.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// The command tree built on CLI11; internal to the command line and its tests.
namespace stratoweft::app {

// How many positional arguments a command accepts.
struct ArgRule {
  enum Kind { kAny, kAtMost, kAtLeast };
  Kind kind = kAny;
  int limit = 0;
};

ArgRule AnyArgs();
ArgRule AtMostArgs(int n);
ArgRule AtLeastArgs(int n);

// The error for `count` positional arguments under `rule`, or success.
Error CheckArgs(const ArgRule& rule, std::size_t count);

// A subcommand with a flow: its CLI11 command, its argument rule, and what its run action does
// with the positional arguments.
struct CommandSpec {
  Command id = Command::kNone;
  CLI::App* app = nullptr;
  ArgRule rule;
  // Shown after "[flags]" in the usage line.
  std::string args_hint;
  std::function<void(const Strings&)> store;
};

// A registered subcommand and the positional arguments the parser collected for it.
struct CommandEntry {
  CommandSpec spec;
  Strings positionals;
};

// Registration of each subcommand on the root; each stores its flag defaults in `input`.
CommandSpec AddApplyCmd(CLI::App& root, applyInput& input);
CommandSpec AddDestroyCmd(CLI::App& root, destroyInput& input);
CommandSpec AddGenerateCmd(CLI::App& root, generateInput& input);
CommandSpec AddInitCmd(CLI::App& root, initInput& input);
CommandSpec AddPlanCmd(CLI::App& root, planInput& input);
CommandSpec AddRunCmd(CLI::App& root, runInput& input);
CommandSpec AddValidateCmd(CLI::App& root, validateInput& input);
CommandSpec AddGraphCmd(CLI::App& root, graphInput& input);

// A command (root, one of the seven, help, completion and its shells) with CLI11's defaults
// adjusted to ours: a "-h, --help" flag described as "help for <name>", no subcommand chaining.
CLI::App* NewCommand(CLI::App& parent, std::string_view name, std::string_view description);

// The whole tree with its input records. Not copyable: the flags are bound to the records.
class CommandTree {
 public:
  explicit CommandTree(std::int64_t default_concurrency);
  ~CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App& root() { return *root_; }
  const CLI::App& root() const { return *root_; }
  CommandInputs& inputs() { return inputs_; }
  // The subcommands with flows, in the order they were added.
  const std::vector<std::unique_ptr<CommandEntry>>& commands() const { return commands_; }
  CommandEntry* Find(const CLI::App* app) const;
  CLI::App* help_command() const { return help_; }
  CLI::App* completion_command() const { return completion_; }
  CLI::App* schema_command() const { return schema_; }
  const Strings& help_topics() const { return help_topics_; }
  // The positional hint of a command's usage line ("[target]", "[command]", ...).
  std::string ArgsHint(const CLI::App& app) const;

 private:
  void Add(CommandSpec spec);

  std::unique_ptr<CLI::App> root_;
  CommandInputs inputs_;
  std::vector<std::unique_ptr<CommandEntry>> commands_;
  CLI::App* help_ = nullptr;
  CLI::App* completion_ = nullptr;
  CLI::App* schema_ = nullptr;
  Strings help_topics_;
};

// Help and usage texts of a command, in the layout of the program's other help.
std::string HelpText(const CommandTree& tree, const CLI::App& command);
std::string UsageText(const CommandTree& tree, const CLI::App& command);
// A command's flags in the order its help lists them: as registered, then help and version.
std::vector<const CLI::Option*> HelpFlags(const CLI::App& command);
// The command's path from the root: "stratoweft apply".
std::string CommandPath(const CLI::App& command);

// The completion script for `shell` ("bash", "zsh" or "fish"), from the tree's commands and flags.
std::string CompletionScript(const CommandTree& tree, std::string_view shell);

}  // namespace stratoweft::app
