#include "app/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/command_tree.h"
#include "model/config_schema.h"
#include "report/render.h"

namespace stratoweft::app {
namespace {

// The deepest command the parser entered.
const CLI::App& DeepestCommand(const CLI::App& root) {
  const CLI::App* current = &root;
  while (true) {
    const auto subs = current->get_subcommands();
    if (subs.empty()) return *current;
    current = subs.front();
  }
}

const CLI::App* FindSubcommand(const CLI::App& app, std::string_view name) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// "-c=3" is read as "--concurrency=3", as users of other tools expect. CLI11 alone would take
// "=3" as the value of -c, or "=false" as more short switches after -d.
std::vector<std::string> ExpandShortAssignments(const CLI::App& root,
                                                std::vector<std::string> args) {
  const CLI::App* command = nullptr;
  for (std::string& arg : args) {
    if (command == nullptr) {
      if (!arg.empty() && arg.front() != '-') {
        command = FindSubcommand(root, arg);
        if (command == nullptr) break;
      }
      continue;
    }
    if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-' || arg[2] != '=') continue;
    for (const CLI::Option* option : command->get_options()) {
      const auto& shorts = option->get_snames();
      if (std::find(shorts.begin(), shorts.end(), std::string(1, arg[1])) != shorts.end()) {
        arg = fmt::format("--{}={}", option->get_lnames().front(), arg.substr(3));
        break;
      }
    }
  }
  return args;
}

// A friendlier text for the parser's complaints about words it could not place.
std::string ExtrasMessage(const CLI::App& app, const std::string& fallback) {
  const auto extras = app.remaining();
  if (extras.empty()) return fallback;
  const std::string& first = extras.front();
  if (first.size() > 1 && first[0] == '-') {
    if (first[1] == '-') return fmt::format("unknown flag: {}", first.substr(0, first.find('=')));
    // CLI11 reports the letters left over from a group of short flags; name the first.
    return fmt::format("unknown shorthand flag: '{}' in {}", first[1], first);
  }
  if (app.get_parent() == nullptr || !app.get_subcommands({}).empty()) {
    return fmt::format("unknown command \"{}\" for \"{}\"", first, CommandPath(app));
  }
  return fmt::format("unexpected argument \"{}\" for \"{}\"", first, CommandPath(app));
}

ParseOutcome Failure(const CommandTree& tree, const CLI::App& command, std::string message) {
  ParseOutcome outcome;
  outcome.status = 1;
  outcome.err = fmt::format("Error: {}\n{}\n", message, UsageText(tree, command));
  outcome.out = message + "\n";
  outcome.error = std::move(message);
  return outcome;
}

ParseOutcome Printed(std::string out) {
  ParseOutcome outcome;
  outcome.out = std::move(out);
  return outcome;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args,
                              std::int64_t default_concurrency) {
  CommandTree tree(default_concurrency);
  CLI::App& root = tree.root();

  // Everything after the first "--" is positional. CLI11 hands such words back to the parent
  // command when the subcommand has no required positional left, so they are set aside here.
  const auto marker = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> head = ExpandShortAssignments(root, {args.begin(), marker});
  const std::vector<std::string> tail = marker == args.end()
                                            ? std::vector<std::string>{}
                                            : std::vector<std::string>(marker + 1, args.end());

  std::reverse(head.begin(), head.end());
  try {
    root.parse(head);
  } catch (const CLI::CallForHelp&) {
    return Printed(HelpText(tree, DeepestCommand(root)));
  } catch (const CLI::CallForVersion& version) {
    return Printed(std::string(version.what()) + "\n");
  } catch (const CLI::ExtrasError& e) {
    const CLI::App& selected = DeepestCommand(root);
    return Failure(tree, selected, ExtrasMessage(selected, e.what()));
  } catch (const CLI::ParseError& e) {
    return Failure(tree, DeepestCommand(root), e.what());
  }

  const CLI::App& selected = DeepestCommand(root);
  CommandEntry* entry = tree.Find(&selected);
  if (entry == nullptr) {
    if (!tail.empty()) {
      return Failure(tree, selected,
                     fmt::format("unexpected argument \"{}\" for \"{}\"", tail.front(),
                                 CommandPath(selected)));
    }
    if (&selected == tree.help_command()) {
      const Strings& topics = tree.help_topics();
      if (topics.empty()) return Printed(HelpText(tree, root));
      const CLI::App* topic = FindSubcommand(root, topics.front());
      if (topic == nullptr) {
        return Failure(tree, selected, fmt::format("unknown help topic \"{}\"", topics.front()));
      }
      // "help completion bash" describes the shell's subcommand.
      if (topics.size() > 1) {
        if (const CLI::App* sub = FindSubcommand(*topic, topics[1])) topic = sub;
      }
      return Printed(HelpText(tree, *topic));
    }
    if (selected.get_parent() == tree.completion_command()) {
      return Printed(CompletionScript(tree, selected.get_name()));
    }
    if (selected.get_parent() == tree.schema_command()) {
      if (selected.get_name() == "report") return Printed(std::string(report::ReportSchema()));
      return Printed(std::string(model::ConfigSchema()));
    }
    // The root, "completion" or "schema" alone: their help.
    return Printed(HelpText(tree, selected));
  }

  Strings positionals = entry->positionals;
  positionals.insert(positionals.end(), tail.begin(), tail.end());
  if (Error err = CheckArgs(entry->spec.rule, positionals.size())) {
    return Failure(tree, selected, err.Message());
  }
  entry->spec.store(positionals);

  ParseOutcome outcome;
  outcome.command = entry->spec.id;
  outcome.inputs = tree.inputs();
  return outcome;
}

}  // namespace stratoweft::app
