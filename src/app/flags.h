#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inputs.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Typed flag registration on top of CLI11. Every value is converted by our own strict parsers
// (app/values.h), so that a bad value is an error naming the flag and the value, never a silent
// clamp or a partial read.
namespace stratoweft::app {

enum class FlagKind { kSwitch, kInt, kDuration, kText, kList };

// The kind's name as the help shows it after a value-taking flag ("int", "duration", ...).
std::string_view KindName(FlagKind kind);
// The kind of a flag registered through FlagSet, read back from the option.
FlagKind KindOf(const CLI::Option& option);
// Whether the command line gave the flag, after parsing.
bool Given(const CLI::Option* option);
// The values a flag registered with FlagSet::Choice accepts, in order; empty for other flags.
std::vector<std::string> ChoicesOf(const CLI::Option& option);

// Help texts shared by every command that has the flag.
inline constexpr std::string_view kArtefactsHelp = "Write ansi stripped output to text files?";
inline constexpr std::string_view kCheckpointsHelp = "Show status table at set intervals.";
inline constexpr std::string_view kConcurrencyHelp = "The number of concurrent executions.";
inline constexpr std::string_view kDependenciesHelp = "Resolve and include stack dependencies?";
inline constexpr std::string_view kImageHelp = "Use an alternative docker image to config.";
inline constexpr std::string_view kOrderedHelp = "Schedule stacks in dependency/reverse order?";
inline constexpr std::string_view kRetriesHelp =
    "The number of times to retry the operation if it fails?";
inline constexpr std::string_view kReverseHelp =
    "Reverse order of stacks, useful for destroy or undo operations.";
inline constexpr std::string_view kStacksHelp = "Select stacks that match these names.";
inline constexpr std::string_view kAnyTagsHelp = "Select stacks that have any of these tags.";
inline constexpr std::string_view kAllTagsHelp = "Select stacks that have all of these tags.";
inline constexpr std::string_view kVerboseHelp = "Draw status table on every update.";
inline constexpr std::string_view kGenerateHelp = "generate locals and variables before init?";
inline constexpr std::string_view kDryRunHelp =
    "Print what would run, in which order and why, and run nothing?";
inline constexpr std::string_view kChangedSinceHelp =
    "Run only the stacks changed since this git revision (from its merge base with HEAD).";
inline constexpr std::string_view kChangedUncommittedHelp =
    "With --changed-since, count uncommitted and untracked files too?";
inline constexpr std::string_view kDependantsHelp =
    "With --changed-since, add the stacks that depend on changed ones?";
inline constexpr std::string_view kRerunFailedHelp =
    "Select only the stacks that failed, were aborted or never started in this JSON report.";
inline constexpr std::string_view kProgressHelp =
    "Show progress as a board redrawn in place (live), as appended lines (plain), or live at a "
    "terminal (auto).";
inline constexpr std::string_view kReportHelp =
    "Write a run report: FORMAT=PATH, FORMAT json, junit or markdown (or STRATOWEFT_REPORT).";
inline constexpr std::string_view kMarkdownLimitHelp =
    "Most bytes of a markdown report; details are cut to fit, never the table.";
inline constexpr std::string_view kTargetHelp = "Set attributes quick with a named target.";
inline constexpr std::string_view kFormatHelp = "Output format: text, dot, mermaid or json.";
inline constexpr std::string_view kDirectionHelp = "Draw left to right (LR) or top to bottom (TB).";

// Registers flags on one command, binding each to a field of the command's input record. Each
// registration stores the default in the field, so the record holds the defaults before parsing
// and the help shows exactly those values. A short name of '\0' means none.
class FlagSet {
 public:
  explicit FlagSet(CLI::App& command) : command_(command) {}

  // On/off; the flag alone turns it on, "--name=false" turns it off.
  // Returns the option, whose count() tells whether the command line gave it.
  CLI::Option* Switch(std::string_view name, char short_name, bool& field, bool def,
                      std::string_view help);
  void Int(std::string_view name, char short_name, std::int64_t& field, std::int64_t def,
           std::string_view help);
  // Rejects negative intervals: a negative period has no meaning for the commands that take one.
  void Interval(std::string_view name, char short_name, Duration& field, Duration def,
                std::string_view help);
  void Text(std::string_view name, char short_name, std::string& field, std::string def,
            std::string_view help);
  // A text that must be one of `choices`; shells complete it from them.
  void Choice(std::string_view name, char short_name, std::string& field, std::string def,
              std::vector<std::string> choices, std::string_view help);
  // Comma-separated values; repeating the flag adds to the list. Empty by default.
  void List(std::string_view name, char short_name, Strings& field, std::string_view help);

 private:
  CLI::Option* Add(std::string_view name, char short_name, std::string_view help, FlagKind kind,
                   std::string default_text,
                   std::function<bool(const std::vector<std::string>&)> callback);

  CLI::App& command_;
};

}  // namespace stratoweft::app
