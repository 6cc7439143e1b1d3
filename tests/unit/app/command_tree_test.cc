/*
 * Checks the CLI11 structure that CommandTree builds. It covers the order and descriptions of the
 * subcommands, and each flag's names, kind, default and help text per command. It also covers the
 * order flags are registered in, where help and version exist, which flags restrict their values
 * to a fixed list, and the messages of CheckArgs. One table, kFlagMatrix, drives the per-flag
 * checks, with HelpFor giving the expected descriptions.
 */
#include "app/command_tree.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <map>

#include "app/flags.h"

namespace stratoweft::app {
namespace {

// The commands with flows, in the order they are added to the root.
const std::vector<std::string> kCommands = {"apply", "destroy", "generate", "init",
                                            "plan",  "run",     "validate", "graph"};

// Every flag of the program: its short name, kind, and its default in each command ("-" where
// the command does not have it; "env" where it is the default concurrency).
struct FlagRow {
  // The long name, which must be the option's only long name.
  std::string name;
  // Empty when the flag has no short form, in which case the option must have no short names at
  // all.
  std::string short_name;
  // Compared with KindOf. Only kSwitch must take no value.
  FlagKind kind;
  // Maps a command to the default string that CLI11 reports. A command missing from the map must
  // not have the flag, and env is replaced by the concurrency given to the tree.
  std::map<std::string, std::string> defaults;
};

// Defaults are written as option strings: durations as 1m0s, switches as true or false, and text
// and lists as empty. Flags registered on a command but absent here, such as report,
// markdown-limit, detailed-exitcode and drift, are not checked by FlagMatrix, only by the
// registration order test.
const std::vector<FlagRow> kFlagMatrix = {
    {"artefacts",
     "a",
     FlagKind::kSwitch,
     {{"apply", "false"},
      {"plan", "false"},
      {"destroy", "false"},
      {"validate", "false"},
      {"run", "false"},
      {"init", "false"}}},
    {"checkpoints",
     "",
     FlagKind::kDuration,
     {{"apply", "1m0s"}, {"plan", "1m0s"}, {"destroy", "1m0s"}, {"run", "1m0s"}}},
    {"concurrency",
     "c",
     FlagKind::kInt,
     {{"apply", "env"},
      {"plan", "env"},
      {"destroy", "env"},
      {"validate", "env"},
      {"run", "env"},
      {"init", "env"}}},
    {"dependencies",
     "d",
     FlagKind::kSwitch,
     {{"apply", "true"},
      {"plan", "true"},
      {"destroy", "true"},
      {"validate", "true"},
      {"run", "false"},
      {"graph", "true"}}},
    {"dry-run",
     "",
     FlagKind::kSwitch,
     {{"apply", "false"},
      {"plan", "false"},
      {"destroy", "false"},
      {"validate", "false"},
      {"run", "false"},
      {"init", "false"}}},
    {"changed-since",
     "",
     FlagKind::kText,
     {{"apply", ""},
      {"plan", ""},
      {"destroy", ""},
      {"validate", ""},
      {"run", ""},
      {"init", ""},
      {"graph", ""}}},
    {"changed-uncommitted",
     "",
     FlagKind::kSwitch,
     {{"apply", "true"},
      {"plan", "true"},
      {"destroy", "true"},
      {"validate", "true"},
      {"run", "true"},
      {"init", "true"},
      {"graph", "true"}}},
    {"dependants",
     "",
     FlagKind::kSwitch,
     {{"apply", "false"},
      {"plan", "true"},
      {"destroy", "false"},
      {"validate", "true"},
      {"run", "false"},
      {"init", "false"},
      {"graph", "true"}}},
    {"rerun-failed",
     "",
     FlagKind::kText,
     {{"apply", ""},
      {"plan", ""},
      {"destroy", ""},
      {"validate", ""},
      {"run", ""},
      {"init", ""},
      {"graph", ""}}},
    {"file", "", FlagKind::kSwitch, {{"apply", "false"}, {"plan", "false"}}},
    {"ignore-failures",
     "",
     FlagKind::kSwitch,
     {{"plan", "false"}, {"validate", "false"}, {"run", "false"}}},
    {"image", "i", FlagKind::kText, {{"run", ""}}},
    {"ordered",
     "o",
     FlagKind::kSwitch,
     {{"apply", "true"}, {"plan", "false"}, {"destroy", "true"}, {"run", "false"}}},
    {"retries", "r", FlagKind::kInt, {{"apply", "0"}, {"plan", "0"}, {"destroy", "0"}}},
    {"reverse",
     "",
     FlagKind::kSwitch,
     {{"apply", "false"}, {"plan", "false"}, {"run", "false"}, {"graph", "false"}}},
    {"stacks",
     "s",
     FlagKind::kList,
     {{"apply", ""},
      {"plan", ""},
      {"destroy", ""},
      {"validate", ""},
      {"run", ""},
      {"init", ""},
      {"graph", ""}}},
    {"any-tags",
     "",
     FlagKind::kList,
     {{"apply", ""},
      {"plan", ""},
      {"destroy", ""},
      {"validate", ""},
      {"run", ""},
      {"init", ""},
      {"graph", ""}}},
    {"all-tags",
     "",
     FlagKind::kList,
     {{"apply", ""},
      {"plan", ""},
      {"destroy", ""},
      {"validate", ""},
      {"run", ""},
      {"init", ""},
      {"graph", ""}}},
    {"verbose",
     "v",
     FlagKind::kSwitch,
     {{"apply", "true"}, {"plan", "true"}, {"destroy", "true"}, {"run", "false"}}},
    {"generate", "", FlagKind::kSwitch, {{"init", "true"}}},
    {"target", "t", FlagKind::kText, {{"generate", ""}}},
    {"direction", "", FlagKind::kText, {{"graph", "LR"}}},
    {"format", "f", FlagKind::kText, {{"graph", "text"}}},
    {"progress",
     "",
     FlagKind::kText,
     {{"apply", "auto"},
      {"plan", "auto"},
      {"destroy", "auto"},
      {"validate", "auto"},
      {"run", "auto"}}},
    {"raw", "", FlagKind::kSwitch, {{"run", "false"}}},
    {"quiet", "q", FlagKind::kSwitch, {{"run", "false"}}},
};

// Expected description of a flag on a command. file and ignore-failures depend on the command; for
// plan, ignore-failures reads "Should a failed plan trip the pipeline or not?". Every other flag
// shares one text. at throws for a flag missing from the table, so the test fails instead of
// comparing against an empty text.
std::string HelpFor(const std::string& flag, const std::string& command) {
  static const std::map<std::string, std::string> shared = {
      {"artefacts", "Write ansi stripped output to text files?"},
      {"checkpoints", "Show status table at set intervals."},
      {"concurrency", "The number of concurrent executions."},
      {"dependencies", "Resolve and include stack dependencies?"},
      {"image", "Use an alternative docker image to config."},
      {"ordered", "Schedule stacks in dependency/reverse order?"},
      {"retries", "The number of times to retry the operation if it fails?"},
      {"reverse", "Reverse order of stacks, useful for destroy or undo operations."},
      {"stacks", "Select stacks that match these names."},
      {"any-tags", "Select stacks that have any of these tags."},
      {"direction", "Draw left to right (LR) or top to bottom (TB)."},
      {"format", "Output format: text, dot, mermaid or json."},
      {"all-tags", "Select stacks that have all of these tags."},
      {"verbose", "Draw status table on every update."},
      {"generate", "generate locals and variables before init?"},
      {"dry-run", "Print what would run, in which order and why, and run nothing?"},
      {"target", "Set attributes quick with a named target."},
      {"changed-since",
       "Run only the stacks changed since this git revision (from its merge base with HEAD)."},
      {"changed-uncommitted", "With --changed-since, count uncommitted and untracked files too?"},
      {"dependants", "With --changed-since, add the stacks that depend on changed ones?"},
      {"rerun-failed",
       "Select only the stacks that failed, were aborted or never started in this JSON report."},
      {"progress",
       "Show progress as a board redrawn in place (live), as appended lines (plain), or live at "
       "a terminal (auto)."},
      {"raw", "Print only the commands' own standard output, whole per stack?"},
      {"quiet", "Print no progress lines or status table?"},
  };
  if (flag == "file") {
    return command == "apply" ? "Use the plan file created by stratoweft?"
                              : "Generate a plan file for use with apply?";
  }
  if (flag == "ignore-failures") {
    return "Should a failed " + command + " trip the pipeline or not?";
  }
  return shared.at(flag);
}

// Dereferences without a check, so the name must be one the root has; every caller passes a name
// from kCommands or a table keyed by those names.
const CLI::App& Sub(const CommandTree& tree, const std::string& name) {
  return *tree.root().get_subcommand(name);
}

// get_subcommands with an empty filter returns all subcommands in the order they were added: the
// eight flow commands of kCommands, then completion, schema and help. commands() holds only the
// eight flow commands, in the same order, and each id's CommandName matches its app's name.
TEST(CommandTreeTest, RootHasTheCommandsInOrderThenCompletionSchemaAndHelp) {
  CommandTree tree(1);
  std::vector<std::string> names;
  for (const CLI::App* sub : tree.root().get_subcommands({})) names.push_back(sub->get_name());
  std::vector<std::string> want = kCommands;
  want.push_back("completion");
  want.push_back("schema");
  want.push_back("help");
  EXPECT_EQ(names, want);
  ASSERT_EQ(tree.commands().size(), 8u);
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    EXPECT_EQ(tree.commands()[i]->spec.app->get_name(), kCommands[i]);
    EXPECT_EQ(CommandName(tree.commands()[i]->spec.id), kCommands[i]);
  }
}

TEST(CommandTreeTest, CommandDescriptions) {
  CommandTree tree(1);
  const std::map<std::string, std::string> want = {
      {"apply", "Run terraform apply across your stacks."},
      {"destroy", "Run terraform destroy across your stacks."},
      {"generate", "Generate terraform variables and locals."},
      {"init", "Initialize terraform across your stacks, based on a target."},
      {"plan", "Run terraform plan across your stacks."},
      {"run", "Execute commands in the context of each stack."},
      {"validate", "Run terraform validate across your stacks."},
      {"graph", "Show the stacks a command would run and the order it would run them in."},
  };
  for (const auto& [name, description] : want) {
    EXPECT_EQ(Sub(tree, name).get_description(), description) << name;
  }
  // The root description is only checked for one word, not compared whole.
  EXPECT_NE(tree.root().get_description().find("Terraform"), std::string::npos);
}

TEST(CommandTreeTest, FlagMatrix) {
  // 7 differs from every fixed integer default in the table (0 for retries), so a match proves
  // that concurrency's default comes from the constructor.
  constexpr std::int64_t kEnvDefault = 7;
  CommandTree tree(kEnvDefault);
  // Every row is tried against every command, so a flag present on a command the row does not list
  // fails as well.
  for (const FlagRow& row : kFlagMatrix) {
    for (const std::string& command : kCommands) {
      SCOPED_TRACE(command + " --" + row.name);
      const CLI::Option* option = Sub(tree, command).get_option_no_throw("--" + row.name);
      const auto want = row.defaults.find(command);
      // No entry for this command means the option must not exist there.
      if (want == row.defaults.end()) {
        EXPECT_EQ(option, nullptr);
        continue;
      }
      ASSERT_NE(option, nullptr);
      if (row.short_name.empty()) {
        EXPECT_TRUE(option->get_snames().empty());
      } else {
        // CLI11 stores short and long names without their dashes.
        EXPECT_EQ(option->get_snames(), std::vector<std::string>{row.short_name});
      }
      EXPECT_EQ(option->get_lnames(), std::vector<std::string>{row.name});
      EXPECT_EQ(KindOf(*option), row.kind);
      // Switches must take no value (expected max 0), and every other kind must have a non-zero
      // maximum.
      EXPECT_EQ(option->get_expected_max() == 0, row.kind == FlagKind::kSwitch);
      // For concurrency the expected default string is 7; other rows use their text as written.
      const std::string def = want->second == "env" ? std::to_string(kEnvDefault) : want->second;
      EXPECT_EQ(option->get_default_str(), def);
      EXPECT_EQ(option->get_description(), HelpFor(row.name, command));
    }
  }
}

// Lists each command's flags in registration order, which is also the order help shows them. This
// is the one check that sees flags outside kFlagMatrix, such as report, markdown-limit,
// detailed-exitcode and drift.
TEST(CommandTreeTest, FlagsAreRegisteredInOrder) {
  const std::map<std::string, std::vector<std::string>> want = {
      {"apply",
       {"artefacts", "checkpoints", "concurrency", "dependencies", "file", "ordered", "retries",
        "reverse", "stacks", "any-tags", "all-tags", "verbose", "dry-run", "changed-since",
        "changed-uncommitted", "dependants", "rerun-failed", "progress", "report",
        "markdown-limit"}},
      {"plan", {"artefacts",  "checkpoints",     "concurrency",   "dependencies",
                "file",       "ignore-failures", "ordered",       "retries",
                "reverse",    "stacks",          "any-tags",      "all-tags",
                "verbose",    "dry-run",         "changed-since", "changed-uncommitted",
                "dependants", "rerun-failed", "progress",        "report",        "markdown-limit",
                "detailed-exitcode", "drift"}},
      {"destroy",
       {"artefacts", "checkpoints", "concurrency", "dependencies", "ordered", "retries", "stacks",
        "any-tags", "all-tags", "verbose", "dry-run", "changed-since", "changed-uncommitted",
        "dependants", "rerun-failed", "progress", "report", "markdown-limit"}},
      {"run",
       {"artefacts",     "checkpoints", "concurrency", "dependencies",  "ignore-failures",
        "image",         "ordered",     "reverse",     "stacks",        "any-tags",
        "all-tags",      "verbose",     "dry-run",     "changed-since", "changed-uncommitted",
        "dependants", "rerun-failed",    "progress",    "raw",         "quiet",         "report",
        "markdown-limit"}},
      {"validate",
       {"artefacts", "concurrency", "dependencies", "ignore-failures", "stacks", "any-tags",
        "all-tags", "dry-run", "changed-since", "changed-uncommitted", "dependants",
        "rerun-failed", "progress", "report", "markdown-limit"}},
      {"init",
       {"generate", "artefacts", "concurrency", "stacks", "any-tags", "all-tags", "dry-run",
        "changed-since", "changed-uncommitted", "dependants", "rerun-failed", "report",
        "markdown-limit"}},
      {"generate", {"target"}},
      {"graph",
       {"dependencies", "direction", "format", "reverse", "stacks", "any-tags", "all-tags",
        "changed-since", "changed-uncommitted", "dependants", "rerun-failed"}},
  };
  CommandTree tree(1);
  for (const auto& [command, flags] : want) {
    const CLI::App& app = Sub(tree, command);
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
      // Positional options and the built-in help flag are skipped, so each list holds only the
      // program's own flags.
      if (option->nonpositional() && option != app.get_help_ptr()) {
        names.push_back(option->get_lnames().front());
      }
    }
    EXPECT_EQ(names, flags) << command;
  }
}

// Every app, the root and each subcommand, has -h and --help. Only the root has -v and --version,
// which leaves -v free for a command's own verbose switch.
TEST(CommandTreeTest, HelpFlagEverywhereVersionOnlyOnRoot) {
  CommandTree tree(1);
  const CLI::App& root = tree.root();
  ASSERT_NE(root.get_version_ptr(), nullptr);
  EXPECT_EQ(root.get_version_ptr()->get_snames(), std::vector<std::string>{"v"});
  EXPECT_EQ(root.get_version_ptr()->get_lnames(), std::vector<std::string>{"version"});
  std::vector<const CLI::App*> all = {&root};
  for (const CLI::App* sub : root.get_subcommands({})) all.push_back(sub);
  for (const CLI::App* app : all) {
    SCOPED_TRACE(app->get_name());
    ASSERT_NE(app->get_help_ptr(), nullptr);
    EXPECT_EQ(app->get_help_ptr()->get_snames(), std::vector<std::string>{"h"});
    EXPECT_EQ(app->get_help_ptr()->get_lnames(), std::vector<std::string>{"help"});
    if (app != &root) {
      EXPECT_EQ(app->get_option_no_throw("--version"), nullptr);
    }
  }
}

// ChoicesOf returns the allowed values in their declared order. It is empty for flags without a
// fixed set, whether they are list or integer flags.
TEST(CommandTreeTest, ChoiceFlagsNameTheirValues) {
  CommandTree tree(1);
  const struct {
    const char* command;
    const char* flag;
    std::vector<std::string> choices;
  } cases[] = {
      {"graph", "--format", {"text", "dot", "mermaid", "json"}},
      {"graph", "--direction", {"LR", "TB"}},
      {"graph", "--stacks", {}},
      {"apply", "--concurrency", {}},
  };
  for (const auto& c : cases) {
    const CLI::Option* option = Sub(tree, c.command).get_option_no_throw(c.flag);
    ASSERT_NE(option, nullptr) << c.flag;
    EXPECT_EQ(ChoicesOf(*option), c.choices) << c.command << " " << c.flag;
  }
}

// A passing check converts to false, and a failing one converts to true and carries the message.
// AtMostArgs(2) passes 0 and 2 and reports 3. AtLeastArgs(1) refuses 0, and AnyArgs accepts even
// 1000.
TEST(CheckArgsTest, MessagesCarryLimitAndCount) {
  EXPECT_FALSE(CheckArgs(AtMostArgs(2), 0));
  EXPECT_FALSE(CheckArgs(AtMostArgs(2), 2));
  EXPECT_EQ(CheckArgs(AtMostArgs(2), 3).Message(), "accepts at most 2 arg(s), received 3");
  EXPECT_EQ(CheckArgs(AtMostArgs(1), 5).Message(), "accepts at most 1 arg(s), received 5");
  EXPECT_FALSE(CheckArgs(AtLeastArgs(1), 1));
  EXPECT_EQ(CheckArgs(AtLeastArgs(1), 0).Message(), "requires at least 1 arg(s), only received 0");
  EXPECT_FALSE(CheckArgs(AnyArgs(), 1000));
}

}  // namespace
}  // namespace stratoweft::app
