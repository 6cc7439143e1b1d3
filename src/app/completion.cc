/*
 * Builds the bash, zsh and fish completion scripts by walking the CLI11 tree. Commands turns each
 * direct subcommand of the root into a CommandInfo with its nonpositional flags and its own sorted
 * subcommand names, and sorts them by name. Each shell's generator formats these records into case
 * arms, _arguments specs or complete lines and splices them, with the root's flags, into a fixed
 * script template through fmt's named arguments. Quoted wraps every generated word in single
 * quotes, so help texts and choice lists reach the shell as literal text. CompletionScript picks
 * the generator by shell name.
 */
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/command_tree.h"
#include "app/flags.h"

// Completion scripts are written from the command tree itself, so that they always offer the
// commands and flags this build has.
namespace stratoweft::app {
namespace {

// One nonpositional option, reduced to what the generators need; names are stored without their
// dashes, which each generator adds back.
struct FlagInfo {
  std::string long_name;
  std::string short_name;  // empty when none
  bool takes_value = false;
  std::string help;
  // The values the flag accepts, when it names them.
  std::vector<std::string> choices;
};

struct CommandInfo {
  std::string name;
  std::string help;
  std::vector<FlagInfo> flags;
  std::vector<std::string> subcommands;
};

// Positional options are skipped because only flags have spellings to complete.
std::vector<FlagInfo> FlagsOf(const CLI::App& app) {
  std::vector<FlagInfo> flags;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) continue;
    FlagInfo flag;
    // Precondition: every nonpositional option has a long name, as FlagSet always registers one;
    // front() on an empty list would be undefined.
    flag.long_name = option->get_lnames().front();
    if (!option->get_snames().empty()) flag.short_name = option->get_snames().front();
    // Switches are registered with expected(0), so they count as valueless; every other FlagSet
    // kind uses expected(1).
    flag.takes_value = option->get_expected_max() > 0;
    flag.help = option->get_description();
    // Empty unless the option carries the "choices" validator that FlagSet::Choice attaches.
    flag.choices = ChoicesOf(*option);
    flags.push_back(std::move(flag));
  }
  return flags;
}

// An empty filter returns every subcommand; sorting keeps the script independent of registration
// order.
std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  std::sort(names.begin(), names.end());
  return names;
}

// Only the root's direct subcommands get a record; deeper levels, such as completion's shells,
// appear only as names in their parent's subcommands.
std::vector<CommandInfo> Commands(const CLI::App& root) {
  std::vector<CommandInfo> commands;
  for (const CLI::App* sub : root.get_subcommands({})) {
    commands.push_back(
        {sub->get_name(), sub->get_description(), FlagsOf(*sub), SubcommandNames(*sub)});
  }
  std::sort(commands.begin(), commands.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return commands;
}

// Words are separated by one space; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

enum class Which { kAll, kTakingValues };

// Every spelling of the flags, or the spellings that take a value in the next word.
std::vector<std::string> Spellings(const std::vector<FlagInfo>& flags, Which which) {
  std::vector<std::string> words;
  for (const FlagInfo& flag : flags) {
    if (which == Which::kTakingValues && !flag.takes_value) continue;
    // The long spelling comes before the short one: a flag "format" with short "f" gives "--format
    // -f".
    words.push_back("--" + flag.long_name);
    if (!flag.short_name.empty()) words.push_back("-" + flag.short_name);
  }
  return words;
}

// Text inside single quotes for sh, zsh and fish alike.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot appear inside single quotes, so it closes the quoted run, adds an escaped
      // quote and reopens: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// Pairs of flag spelling and its values, as the elements of a bash array.
std::string BashChoices(const std::vector<FlagInfo>& flags) {
  std::vector<std::string> words;
  for (const FlagInfo& flag : flags) {
    if (flag.choices.empty()) continue;
    // The values are joined into one word so that each pair is exactly two array elements, which
    // the script walks with k += 2.
    const std::string values = Quoted(Join(flag.choices));
    words.push_back(Quoted("--" + flag.long_name));
    words.push_back(values);
    // The short spelling repeats the values so that either spelling finds them.
    if (!flag.short_name.empty()) {
      words.push_back(Quoted("-" + flag.short_name));
      words.push_back(values);
    }
  }
  return "(" + Join(words) + ")";
}

// Each command becomes one case arm that sets flags, valued, words and choices; the shared code
// after the case statement uses them for whichever command was typed.
std::string BashScript(const CLI::App& root) {
  const auto commands = Commands(root);
  std::vector<std::string> names;
  for (const CommandInfo& command : commands) names.push_back(command.name);

  std::string cases;
  for (const CommandInfo& command : commands) {
    // help completes command names; commands with subcommands complete those.
    std::string words = command.name == "help" ? Join(names) : Join(command.subcommands);
    cases += fmt::format(
        "        {})\n"
        "            flags={}\n"
        "            valued={}\n"
        "            words={}\n"
        "            choices={}\n"
        "            ;;\n",
        command.name, Quoted(Join(Spellings(command.flags, Which::kAll))),
        Quoted(Join(Spellings(command.flags, Which::kTakingValues))), Quoted(words),
        BashChoices(command.flags));
  }

  // Doubled braces are fmt's escape for literal braces in the shell code. The script treats the
  // first word after the program that does not start with a dash as the command and counts later
  // such words in position, so subcommand words are offered only as the first argument. Choice
  // values are checked before the valued list so a flag with named values offers them; "-o
  // default" lets bash fall back to its own completion when nothing is offered.
  return fmt::format(R"(# bash completion for stratoweft
# Load it with: source <(stratoweft completion bash)

_stratoweft()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local prev=""
    (( COMP_CWORD > 0 )) && prev="${{COMP_WORDS[COMP_CWORD-1]}}"
    local command="" position=0 i
    for (( i = 1; i < COMP_CWORD; i++ )); do
        case "${{COMP_WORDS[i]}}" in
            -*) ;;
            *) if [[ -z $command ]]; then command="${{COMP_WORDS[i]}}"; else (( position++ )); fi ;;
        esac
    done

    COMPREPLY=()
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=( $(compgen -W {root_flags} -- "$cur") )
        else
            COMPREPLY=( $(compgen -W {names} -- "$cur") )
        fi
        return 0
    fi

    local flags="" valued="" words=""
    local -a choices=()
    case "$command" in
{cases}        *)
            return 0
            ;;
    esac

    # "--format=d" reaches us as "--format", "=" and "d".
    local flag_word="$prev"
    [[ $prev == = ]] && (( COMP_CWORD > 1 )) && flag_word="${{COMP_WORDS[COMP_CWORD-2]}}"
    local k
    for (( k = 0; k < ${{#choices[@]}}; k += 2 )); do
        if [[ $flag_word == "${{choices[k]}}" ]]; then
            COMPREPLY=( $(compgen -W "${{choices[k+1]}}" -- "$cur") )
            return 0
        fi
    done

    local word
    for word in $valued; do
        # The word being completed is the value of a flag: nothing sensible to offer.
        [[ $prev == "$word" ]] && return 0
    done
    if [[ $cur == -* ]]; then
        [[ $cur == *=* ]] && return 0
        COMPREPLY=( $(compgen -W "$flags" -- "$cur") )
    elif [[ -n $words && $position -eq 0 ]]; then
        COMPREPLY=( $(compgen -W "$words" -- "$cur") )
    fi
    return 0
}}

complete -o default -F _stratoweft stratoweft
)",
                     fmt::arg("root_flags", Quoted(Join(Spellings(FlagsOf(root), Which::kAll)))),
                     fmt::arg("names", Quoted(Join(names))), fmt::arg("cases", cases));
}

// One _arguments spec per flag: exclusive spellings, description, and a value slot.
std::string ZshFlagSpecs(const std::vector<FlagInfo>& flags, std::string_view indent) {
  std::string specs;
  for (const FlagInfo& flag : flags) {
    std::string help = flag.help;
    // Square brackets delimit the description in an _arguments spec and a colon starts the value
    // slot, so they are replaced in the help text.
    std::replace(help.begin(), help.end(), '[', '(');
    std::replace(help.begin(), help.end(), ']', ')');
    std::replace(help.begin(), help.end(), ':', ' ');
    // "=[" lets a long flag take its value after "=" or in the next word.
    const std::string value = flag.takes_value ? "=[" : "[";
    // A slot with an empty action after the colon accepts a value without offering any; named
    // choices replace it with a list, as in ":value:(auto plain live)".
    std::string slot = flag.takes_value ? ":value: " : "";
    if (!flag.choices.empty()) slot = ":value:(" + Join(flag.choices) + ")";
    // A flag without a short spelling needs one spec: "--progress=[help]:value:(auto plain live)".
    if (flag.short_name.empty()) {
      specs += fmt::format("{}{} \\\n", indent,
                           Quoted("--" + flag.long_name + value + help + "]" + slot));
    } else {
      // Both spellings carry the exclusion list "(-f --format)", so once either is on the line
      // neither is offered again; "+" lets the short flag's value follow it directly or in the
      // next word.
      specs += fmt::format(
          "{}{} \\\n", indent,
          Quoted("(-" + flag.short_name + " --" + flag.long_name + ")-" + flag.short_name +
                 (flag.takes_value ? "+[" : "[") + help + "]" + slot));
      specs += fmt::format("{}{} \\\n", indent,
                           Quoted("(-" + flag.short_name + " --" + flag.long_name + ")--" +
                                  flag.long_name + value + help + "]" + slot));
    }
  }
  return specs;
}

std::string ZshScript(const CLI::App& root) {
  const auto commands = Commands(root);
  // _describe reads each entry as "name:description".
  std::string described;
  std::vector<std::string> names;
  for (const CommandInfo& command : commands) {
    described += fmt::format("        {}\n", Quoted(command.name + ":" + command.help));
    names.push_back(command.name);
  }
  std::string cases;
  for (const CommandInfo& command : commands) {
    // By default any number of arguments is completed with zsh's _default, which offers files.
    std::string rest = "'*::argument:_default'";
    if (command.name == "help") rest = Quoted("1:command:(" + Join(names) + ")");
    // Checked after help, so a command's own subcommands take precedence over the help list.
    if (!command.subcommands.empty()) {
      rest = Quoted("1:command:(" + Join(command.subcommands) + ")");
    }
    cases += fmt::format(
        "        {})\n            _arguments -s \\\n{}                {}\n            ;;\n",
        command.name, ZshFlagSpecs(command.flags, "                "), rest);
  }
  // $words[1] is the program, so the loop starts at 2 and stops at the first word without a
  // leading dash; when none comes before the cursor, the root's flags or the command names are
  // offered. Otherwise words is shifted so the command's _arguments sees its own name as the first
  // word. The final test runs the function when autoloaded from the #compdef file and registers it
  // with compdef when sourced.
  return fmt::format(R"(#compdef stratoweft
# zsh completion for stratoweft
# Load it with: source <(stratoweft completion zsh); compdef _stratoweft stratoweft

_stratoweft() {{
    local -a commands
    commands=(
{described}    )
    local -i i
    for (( i = 2; i < CURRENT; i++ )); do
        [[ $words[i] != -* ]] && break
    done
    if (( i >= CURRENT )); then
        if [[ $PREFIX == -* ]]; then
            _arguments -s \
{root_specs}                '*::argument:_default'
        else
            _describe -t commands 'stratoweft command' commands
        fi
        return
    fi
    local command=$words[i]
    shift $(( i - 1 )) words
    (( CURRENT -= i - 1 ))
    case $command in
{cases}    esac
}}

if [[ $funcstack[1] == _stratoweft ]]; then
    _stratoweft "$@"
else
    compdef _stratoweft stratoweft
fi
)",
                     fmt::arg("described", described),
                     fmt::arg("root_specs", ZshFlagSpecs(FlagsOf(root), "                ")),
                     fmt::arg("cases", cases));
}

// Each flag becomes one complete line guarded by `condition`, quoted because it may hold spaces
// and a semicolon.
std::string FishFlagLines(const std::vector<FlagInfo>& flags, std::string_view condition) {
  std::string lines;
  for (const FlagInfo& flag : flags) {
    lines += fmt::format("complete -c stratoweft -n {}", Quoted(condition));
    if (!flag.short_name.empty()) lines += " -s " + flag.short_name;
    lines += " -l " + flag.long_name;
    if (!flag.choices.empty()) {
      // -x means the flag needs a value and offers only the listed ones; -r marks a value without
      // listing any.
      lines += " -x -a " + Quoted(Join(flag.choices));
    } else if (flag.takes_value) {
      lines += " -r";
    }
    lines += " -d " + Quoted(flag.help) + "\n";
  }
  return lines;
}

std::string FishScript(const CLI::App& root) {
  const auto commands = Commands(root);
  std::vector<std::string> names;
  for (const CommandInfo& command : commands) names.push_back(command.name);

  // The root's flags are offered only while no command word has been typed.
  std::string lines = FishFlagLines(FlagsOf(root), "__stratoweft_no_command");
  for (const CommandInfo& command : commands) {
    lines += fmt::format("complete -c stratoweft -n __stratoweft_no_command -a {} -d {}\n",
                         command.name, Quoted(command.help));
  }
  for (const CommandInfo& command : commands) {
    // The command name becomes the helper's first argument, which it compares with the first
    // command word.
    const std::string condition = "__stratoweft_using_command " + command.name;
    lines += FishFlagLines(command.flags, condition);
    std::vector<std::string> words = command.subcommands;
    if (command.name == "help") words = names;
    // The words are offered only while no non-flag argument follows the command.
    if (!words.empty()) {
      lines +=
          fmt::format("complete -c stratoweft -n {} -a {}\n",
                      Quoted(condition + "; and __stratoweft_no_argument"), Quoted(Join(words)));
    } else {
      // The commands run in each stack and their arguments are files as often as not.
      lines += fmt::format("complete -c stratoweft -n {} -F\n", Quoted(condition));
    }
  }
  // "complete -c stratoweft -f" turns file completion off for the program, so files come back only
  // through the -F lines. __stratoweft_words_after_command drops the program and leading flags and
  // prints the words from the first non-flag word on; the other helpers count or compare those
  // words.
  return fmt::format(R"(# fish completion for stratoweft
# Load it with: stratoweft completion fish | source

function __stratoweft_words_after_command
    set -l seen 0
    for word in (commandline -opc)[2..-1]
        if test $seen -eq 1
            echo $word
        else if not string match -q -- '-*' $word
            set seen 1
            echo $word
        end
    end
end

function __stratoweft_no_command
    test (count (__stratoweft_words_after_command)) -eq 0
end

function __stratoweft_using_command
    set -l words (__stratoweft_words_after_command)
    test (count $words) -gt 0; and test "$words[1]" = "$argv[1]"
end

function __stratoweft_no_argument
    set -l words (__stratoweft_words_after_command)
    for word in $words[2..-1]
        string match -q -- '-*' $word; or return 1
    end
    return 0
end

complete -c stratoweft -f
{lines})",
                     fmt::arg("lines", lines));
}

}  // namespace

// Any other shell name gives an empty script, which the caller must treat as unsupported.
std::string CompletionScript(const CommandTree& tree, std::string_view shell) {
  if (shell == "bash") return BashScript(tree.root());
  if (shell == "zsh") return ZshScript(tree.root());
  if (shell == "fish") return FishScript(tree.root());
  return "";
}

}  // namespace stratoweft::app
