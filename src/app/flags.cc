/*
 * FlagSet registers typed CLI11 options on one command, each writing straight into a bound field.
 * The field receives its default at registration; afterwards a callback parses the last given
 * value, or every value for lists, and throws CLI::ConversionError worded as the program's other
 * errors. The type name records the flag kind so KindOf can recover it, and a choice flag keeps
 * its values in a named validator that never refuses, which ChoicesOf reads back. Fields are
 * captured by reference, so they must outlive the parse.
 */
#include "app/flags.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/values.h"

namespace stratoweft::app {
namespace {

// pflag-style names for the value the flag takes; a switch takes none.
constexpr std::string_view kKindNames[] = {"bool", "int", "duration", "string", "strings"};

// CLI11's name string, "-c,--concurrency" or "--changed-since"; '\0' means no short spelling.
std::string OptionName(std::string_view name, char short_name) {
  if (short_name == '\0') return fmt::format("--{}", name);
  return fmt::format("-{},--{}", short_name, name);
}

// The spelling used in error messages: "-c, --concurrency".
std::string DisplayName(std::string_view name, char short_name) {
  if (short_name == '\0') return fmt::format("--{}", name);
  return fmt::format("-{}, --{}", short_name, name);
}

// The name of the validator that carries a choice flag's values. It accepts everything: the
// flag's own callback refuses a value in the program's wording.
constexpr std::string_view kChoicesValidator = "choices";

// Gives, for example, invalid argument "x" for "-c, --concurrency" flag: followed by the parser's
// reason.
[[noreturn]] void ThrowBadValue(std::string_view value, std::string_view display,
                                const Error& why) {
  throw CLI::ConversionError(
      fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", value, display, why.Message()));
}

}  // namespace

std::string_view KindName(FlagKind kind) { return kKindNames[static_cast<int>(kind)]; }

// A type name not in the table, as on options FlagSet did not create, counts as text; choice flags
// are registered as text too.
FlagKind KindOf(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  for (int i = 0; i < static_cast<int>(std::size(kKindNames)); ++i) {
    if (type == kKindNames[i]) return static_cast<FlagKind>(i);
  }
  return FlagKind::kText;
}

// get_validator throws OptionNotFound when no validator has that name; the name check below also
// rejects any validator returned under another name.
std::vector<std::string> ChoicesOf(const CLI::Option& option) {
  try {
    // CLI11 looks validators up only on a mutable option; nothing is changed here.
    const CLI::Validator* v =
        const_cast<CLI::Option&>(option).get_validator(std::string(kChoicesValidator));
    if (v->get_name() != kChoicesValidator) return {};
    std::vector<std::string> choices;
    const std::string description = v->get_description();
    std::string_view rest = description;
    // The description "auto|plain|live" splits into auto, plain and live; an empty description
    // gives no choices.
    while (!rest.empty()) {
      const std::size_t bar = rest.find('|');
      choices.emplace_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    return choices;
  } catch (const CLI::OptionNotFound&) {
    return {};
  }
}

CLI::Option* FlagSet::Add(std::string_view name, char short_name, std::string_view help,
                          FlagKind kind, std::string default_text,
                          std::function<bool(const std::vector<std::string>&)> callback) {
  // The callback form of add_option leaves all conversion to the callback.
  CLI::Option* option =
      command_.add_option(OptionName(name, short_name), std::move(callback), std::string(help));
  // The type name and default string are what help and completion show, and KindOf reads the type
  // name back.
  option->type_name(std::string(KindName(kind)));
  option->default_str(std::move(default_text));
  return option;
}

// Counts occurrences, so a flag given with its default value still counts as given.
bool Given(const CLI::Option* option) { return option->count() > 0; }

// Returns the option so a caller can test Given on it; the other kinds return nothing.
CLI::Option* FlagSet::Switch(std::string_view name, char short_name, bool& field, bool def,
                             std::string_view help) {
  field = def;
  const std::string display = DisplayName(name, short_name);
  // A switch given alone reaches the callback as "true"; "--name=value" passes the value. The
  // last occurrence wins, as with every single-valued flag.
  return Add(name, short_name, help, FlagKind::kSwitch, def ? "true" : "false",
             [&field, display](const CLI::results_t& results) {
               // With TakeLast the callback sees only the final occurrence: "-v --verbose=false"
               // leaves the field false.
               const std::string& value = results.back();
               auto [on, err] = ParseBool(value);
               if (err) ThrowBadValue(value, display, err);
               field = on;
               return true;
             })
      ->expected(0)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void FlagSet::Int(std::string_view name, char short_name, std::int64_t& field, std::int64_t def,
                  std::string_view help) {
  field = def;
  const std::string display = DisplayName(name, short_name);
  Add(name, short_name, help, FlagKind::kInt, std::to_string(def),
      [&field, display](const CLI::results_t& results) {
        const std::string& value = results.back();
        // No range check is made here; any base-10 64-bit integer is accepted.
        auto [number, err] = ParseInt64(value);
        if (err) ThrowBadValue(value, display, err);
        field = number;
        return true;
      })
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void FlagSet::Interval(std::string_view name, char short_name, Duration& field, Duration def,
                       std::string_view help) {
  field = def;
  const std::string display = DisplayName(name, short_name);
  Add(name, short_name, help, FlagKind::kDuration, FormatDuration(def),
      [&field, display](const CLI::results_t& results) {
        const std::string& value = results.back();
        auto [duration, err] = ParseDuration(value);
        if (err) ThrowBadValue(value, display, err);
        // Zero is accepted; only negative intervals are refused.
        if (duration.count() < 0) {
          ThrowBadValue(value, display, Error::New("an interval cannot be negative"));
        }
        field = duration;
        return true;
      })
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void FlagSet::Text(std::string_view name, char short_name, std::string& field, std::string def,
                   std::string_view help) {
  field = def;
  Add(name, short_name, help, FlagKind::kText, std::move(def),
      [&field](const CLI::results_t& results) {
        // Any string is accepted, the empty one included.
        field = results.back();
        return true;
      })
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A value must equal one of the choices exactly; the list is copied into the callback and also
// joined with ", " for the error message.
void FlagSet::Choice(std::string_view name, char short_name, std::string& field, std::string def,
                     std::vector<std::string> choices, std::string_view help) {
  field = def;
  const std::string display = DisplayName(name, short_name);
  const std::string listed = fmt::format("{}", fmt::join(choices, ", "));
  CLI::Option* option =
      Add(name, short_name, help, FlagKind::kText, std::move(def),
          [&field, display, choices, listed](const CLI::results_t& results) {
            const std::string& value = results.back();
            if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
              ThrowBadValue(value, display, Errorf("must be one of {}", listed));
            }
            field = value;
            return true;
          });
  option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // A CLI11 validator passes when it returns an empty string, so this one refuses nothing; its
  // description "auto|plain|live" is what ChoicesOf parses.
  option->check(CLI::Validator([](std::string&) { return std::string(); },
                               fmt::format("{}", fmt::join(choices, "|")),
                               std::string(kChoicesValidator)));
}

void FlagSet::List(std::string_view name, char short_name, Strings& field, std::string_view help) {
  // The field starts empty rather than taking a default, and items are appended in command-line
  // order.
  field.clear();
  // Each occurrence is one result (CLI11's own delimiter splitting is not used, so that an
  // empty occurrence adds nothing); the callback sees them all in command-line order.
  Add(name, short_name, help, FlagKind::kList, "",
      [&field](const CLI::results_t& results) {
        for (const std::string& value : results) {
          // Every occurrence goes through SplitList and its items are appended one by one.
          for (std::string& item : SplitList(value)) field.push_back(std::move(item));
        }
        return true;
      })
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace stratoweft::app
