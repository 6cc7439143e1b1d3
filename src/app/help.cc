/*
 * Builds the help screen of one command in the CLI11 tree: its description, the usage lines, an
 * alphabetical table of subcommands and an aligned table of flags with their defaults. UsageText
 * drives the layout, pulls the positional hint from the CommandTree and takes its flags from
 * HelpFlags, which puts help and version last. Each table is padded to its widest entry, so the
 * descriptions start in one column.
 */
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/command_tree.h"
#include "app/flags.h"

namespace stratoweft::app {
namespace {

// A flag takes a value when CLI11 lets it consume at least one argument. Switches expect none, so
// their column gets no kind name.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }

// pflag's rule: a default is worth showing when it is not the zero value of its kind.
std::string DefaultSuffix(const CLI::Option& option) {
  const std::string& def = option.get_default_str();
  if (option.get_type_name().empty()) return "";  // help and version flags
  switch (KindOf(option)) {
    case FlagKind::kSwitch:
      // A switch shows its default only when it is on: --generate, which defaults to true, gets "
      // (default true)".
      return def == "true" ? " (default true)" : "";
    case FlagKind::kInt:
      return def == "0" ? "" : fmt::format(" (default {})", def);
    case FlagKind::kDuration:
      return def == "0s" ? "" : fmt::format(" (default {})", def);
    case FlagKind::kText:
      return def.empty() ? "" : fmt::format(" (default \"{}\")", def);
    case FlagKind::kList:
      return "";
  }
  return "";
}

std::string FlagColumn(const CLI::Option& option) {
  std::string column = "  ";
  const auto& shorts = option.get_snames();
  // Four spaces take the place of "-x, " so that long names line up: "  -a, --artefacts" and "
  // --dry-run" both put "--" at column 6.
  column += shorts.empty() ? "    " : fmt::format("-{}, ", shorts.front());
  column += fmt::format("--{}", option.get_lnames().front());
  if (TakesValue(option)) column += fmt::format(" {}", KindName(KindOf(option)));
  return column;
}

std::vector<const CLI::App*> Subcommands(const CLI::App& command) {
  // An empty filter returns every subcommand. Sorting by name keeps the listing stable whatever
  // the registration order.
  std::vector<const CLI::App*> subs = command.get_subcommands({});
  std::sort(subs.begin(), subs.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return subs;
}

}  // namespace

std::vector<const CLI::Option*> HelpFlags(const CLI::App& command) {
  std::vector<const CLI::Option*> flags;
  const CLI::Option* help = command.get_help_ptr();
  const CLI::Option* version = command.get_version_ptr();
  for (const CLI::Option* option : command.get_options()) {
    // Positional arguments are left out. Help and version are held back so they come after every
    // other flag.
    if (option->nonpositional() && option != help && option != version) flags.push_back(option);
  }
  if (help != nullptr) flags.push_back(help);
  if (version != nullptr) flags.push_back(version);
  return flags;
}

std::string CommandPath(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    // Each ancestor's name is put in front, so a child of the root reads "root init".
    path = parent->get_name() + " " + path;
  }
  return path;
}

std::string UsageText(const CommandTree& tree, const CLI::App& command) {
  const std::string path = CommandPath(command);
  const auto subs = Subcommands(command);
  std::string text = "Usage:\n";
  const std::string hint = tree.ArgsHint(command);
  // The hint is separated by a space only when the tree gives one.
  text += fmt::format("  {} [flags]{}{}\n", path, hint.empty() ? "" : " ", hint);
  if (!subs.empty()) {
    text += fmt::format("  {} [command]\n", path);
    std::size_t width = 0;
    for (const CLI::App* sub : subs) width = std::max(width, sub->get_name().size());
    text += "\nAvailable Commands:\n";
    for (const CLI::App* sub : subs) {
      text += fmt::format("  {:<{}}  {}\n", sub->get_name(), width, sub->get_description());
    }
  }

  const auto flags = HelpFlags(command);
  if (!flags.empty()) {
    std::size_t width = 0;
    // The width is the longest whole flag column, so every description starts three spaces after
    // it.
    for (const CLI::Option* flag : flags) width = std::max(width, FlagColumn(*flag).size());
    text += "\nFlags:\n";
    for (const CLI::Option* flag : flags) {
      text += fmt::format("{:<{}}   {}{}\n", FlagColumn(*flag), width, flag->get_description(),
                          DefaultSuffix(*flag));
    }
  }
  if (!subs.empty()) {
    text +=
        fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", path);
  }
  return text;
}

std::string HelpText(const CommandTree& tree, const CLI::App& command) {
  // The description, then a blank line, then the usage text.
  return fmt::format("{}\n\n{}", command.get_description(), UsageText(tree, command));
}

}  // namespace stratoweft::app
