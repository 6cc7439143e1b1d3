/*
 * Builds the stratoweft(1) manual page as one roff string from the command tree. ManualPage writes
 * the title and synopsis lines, then one CommandSection per subcommand of the root in name order,
 * then a section for the root itself, then fixed sections. Each CommandSection combines Synopsis,
 * the hand-written notes map, the list of subcommands and FlagEntries. Every string taken from the
 * tree passes through RoffText, so no name or description can turn into a request. The notes and
 * fixed sections are already roff markup and are inserted exactly as written.
 */
#include "app/manual.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "app/flags.h"

namespace stratoweft::app {
namespace {

// What a command's arguments mean and how it behaves, beyond its one-line description. Keyed
// by command name; a command of the tree without an entry here is a fault the tests catch.
const std::map<std::string_view, std::string_view>& CommandNotes() {
  // A function-local static, built on the first call and shared by every later one. Its values are
  // finished roff markup, with their own escapes such as \- and \fB. CommandSection inserts them
  // verbatim, so they must never be passed through RoffText, which would escape their backslashes
  // a second time. Keys are string_views of literals, so a lookup with a command's std::string
  // name compares contents, not addresses.
  static const std::map<std::string_view, std::string_view> notes = {
      {"apply", R"(When the configuration defines targets, the first argument is the target and
the second a plan file; otherwise the first argument is the plan file and a second is ignored.
Stacks run in dependency order by default: a stack starts when the stacks it needs are done,
and no new stack starts after a failure.
With \fB\-\-file\fR and no plan file argument, each stack applies the
\fIstratoweft.tfplan\fR that \fBplan \-\-file\fR saved in its directory.
A saved plan is applied once; plan again before the next \fBapply \-\-file\fR.)"},
      {"completion", R"(Prints a completion script for the named shell on standard output.
The packaged scripts are installed where each shell looks for them; to load one by hand:
.PP
.RS
.nf
source <(stratoweft completion bash)
source <(stratoweft completion zsh); compdef _stratoweft stratoweft
stratoweft completion fish | source
.fi
.RE)"},
      {"destroy", R"(The one argument is the target, required when the configuration defines
targets.
The dependency order is always reversed: with \fB\-\-ordered\fR (the default) a stack starts
when the stacks that need it are done, and \fB\-\-dependencies\fR adds the stacks that need
the selected ones.)"},
      {"generate", R"(Writes \fIstratoweft.tf\fR (the stack's attributes as Terraform locals)
and \fIstratoweft.auto.tfvars\fR (the merged variable files that apply to it) into every enabled
stack.
A target given as the argument replaces the value of \fB\-\-target\fR.)"},
      {"graph", R"(Prints the stacks that \fBapply\fR (or, with \fB\-\-reverse\fR,
\fBdestroy\fR) would run for the same selection flags, after the same checks, and the order
between them.
An arrow from A to B means that A runs before B.
Each stack that would run has a level: 0 when no stack it needs is selected, otherwise one more
than the highest level among those.
Stacks of one level can run at the same time; stratoweft starts each stack as soon as the
stacks it needs are done, not level by level.
Disabled stacks and stacks outside the selection are drawn in a different style.
\fB\-\-format\fR chooses \fBtext\fR (one line per level), \fBdot\fR (Graphviz),
\fBmermaid\fR (rendered by GitHub and GitLab in Markdown; a warning on standard error when the
diagram passes Mermaid's default limits of 500 edges or 50000 characters) or \fBjson\fR.
A target given as the argument must exist; the drawing is the same for every target.
When the dependencies go round in a circle the graph is printed with the circle marked, and
the command then fails with the preflight report.)"},
      {"help", R"(Prints the help of the named command, or of \fBstratoweft\fR itself.)"},
      {"init", R"(The first argument, if any, is the target; further arguments are ignored.
Writes the generated files first (see \fBgenerate\fR), then runs \fBterraform init\fR in every
selected stack with the stack's rendered backend settings as
\fB\-backend\-config=\fR\fIkey\fR\fB=\fR\fIvalue\fR arguments.
Terraform always runs directly, never in a container.)"},
      {"plan", R"(Arguments as for \fBapply\fR.
With \fB\-\-file\fR, each stack's plan is saved as \fIstratoweft.tfplan\fR in its directory,
or under the name of the plan file argument.)"},
      {"run", R"(Runs any command in every selected stack's directory.
When the configuration defines targets, the first argument is the target, the next is the
command and the rest are its arguments; otherwise the first argument is the command.
Put the command after \fB\-\-\fR when it has flags of its own, so that they are not read as
flags of \fBstratoweft\fR.
With an image, configured or given by \fB\-\-image\fR, the command runs in a throw\-away
container.)"},
      {"schema", R"(\fBschema config\fR prints a JSON Schema of \fIstratoweft.yml\fR on standard
output, the one built into this program, so that an editor flags unknown keys and values of
the wrong type while the file is written.
The YAML language server reads it from a first line such as
.PP
.RS
.nf
# yaml\-language\-server: $schema=./stratoweft.schema.json
.fi
.RE
.PP
\fBschema report\fR prints the JSON Schema of the run reports that \fB\-\-report json=\fR\fIPATH\fR
writes.)"},
      {"validate", R"(The one argument is the target, required when the configuration defines
targets.)"},
  };
  return notes;
}

// The arguments after "[flags]" in the synopsis: names in italics, brackets, ellipses and
// "--" in roman.
std::string SynopsisArgs(std::string_view hint) {
  std::string out;
  std::size_t i = 0;
  // Walks the hint once. The separators '[', ']', ' ' and '.' pass through in roman, "--" becomes
  // escaped hyphens, and any other run of characters up to the next separator is one name set in
  // italics. Example: "[target] [args...]" gives "[\fItarget\fR] [\fIargs\fR...]".
  while (i < hint.size()) {
    const char c = hint[i];
    if (c == '[' || c == ']' || c == ' ' || c == '.') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Checked before the name scan because '-' is not a separator. Without this a bare "--" would
    // be set in italics as if it were a name. With it, "-- command" keeps its dashes in roman.
    if (hint.compare(i, 2, "--") == 0) {
      out += "\\-\\-";
      i += 2;
      continue;
    }
    // The scan starts on a character that is neither a separator nor the start of "--", so end
    // moves at least one place and the outer loop always makes progress. A single '-' followed by
    // other characters becomes part of a name.
    std::size_t end = i;
    while (end < hint.size() && hint[end] != '[' && hint[end] != ']' && hint[end] != ' ' &&
           hint[end] != '.') {
      ++end;
    }
    // The name itself goes through RoffText, so a hyphen inside it comes out as \- and a backslash
    // as \e.
    out += "\\fI" + RoffText(hint.substr(i, end - i)) + "\\fR";
    i = end;
  }
  return out;
}

std::vector<const CLI::App*> SortedSubcommands(const CLI::App& command) {
  // An empty filter keeps every subcommand. Sorting by name gives the synopsis, the Commands lists
  // and the sections the same order however the tree was built.
  std::vector<const CLI::App*> subs = command.get_subcommands({});
  std::sort(subs.begin(), subs.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return subs;
}

std::string Synopsis(const CommandTree& tree, const CLI::App& command) {
  // The command path is set in bold and always followed by "[flags]". Everything after that
  // depends on whether the command has an argument hint.
  std::string line = fmt::format("\\fB{}\\fR [\\fIflags\\fR]", RoffText(CommandPath(command)));
  const std::string hint = tree.ArgsHint(command);
  // A non-empty hint wins outright. A command with both arguments and subcommands shows only its
  // arguments here.
  if (!hint.empty()) return line + " " + SynopsisArgs(hint);
  // A command that only groups others names them: "completion bash|fish|zsh".
  std::string choices;
  for (const CLI::App* sub : SortedSubcommands(command)) {
    // Each name is in bold and the names are joined by "|". Example: subcommands zsh, bash and
    // fish, after sorting, give "\fBbash\fR|\fBfish\fR|\fBzsh\fR".
    choices += (choices.empty() ? "" : "|") + ("\\fB" + RoffText(sub->get_name()) + "\\fR");
  }
  // The parent check keeps the root from listing every command after its own name, so the root's
  // synopsis ends at "[flags]". A command with neither a hint nor subcommands also ends there.
  if (!choices.empty() && command.get_parent() != nullptr) line += " " + choices;
  return line;
}

bool IsHelpOrVersion(const CLI::App& command, const CLI::Option& option) {
  // Compared by address, since these pointers name this command's own help and version options.
  // When a command has none, the pointer is null and never equals a real option's address.
  return &option == command.get_help_ptr() || &option == command.get_version_ptr();
}

// The default as the page states it; help stays silent on zero values, the page never does.
std::string DefaultText(const CLI::Option& option) {
  const std::string& def = option.get_default_str();
  // Concurrency is matched by its first long name before the kind switch, because its default can
  // also come from the environment. The number shown is still the option's stored default string.
  // Like FlagEntry, this expects every listed option to have at least one long name.
  if (option.get_lnames().front() == "concurrency") {
    return fmt::format("{}, or the value of \\fBSTRATOWEFT_CONCURRENCY\\fR (see "
                       "\\fBENVIRONMENT\\fR)",
                       RoffText(def));
  }
  switch (KindOf(option)) {
    case FlagKind::kSwitch:
    case FlagKind::kInt:
    case FlagKind::kDuration:
      return RoffText(def);
    case FlagKind::kText:
      // An empty text default reads "none". Any other is shown in typographic quotes: a default of
      // json prints as “json”.
      return def.empty() ? "none" : "\\(lq" + RoffText(def) + "\\(rq";
    case FlagKind::kList:
      // Lists always read "none", whatever the default string holds.
      return "none";
  }
  // Reached only for a kind outside the cases above; it falls back to the plain escaped default.
  return RoffText(def);
}

std::string FlagEntry(const CLI::App& command, const CLI::Option& option) {
  std::string tag;
  // The tag line is built in three parts: an optional short name, then the first long name, then,
  // for flags that take a value, the kind in italics.
  if (!option.get_snames().empty()) {
    tag += fmt::format("\\fB\\-{}\\fR, ", RoffText(option.get_snames().front()));
  }
  tag += fmt::format("\\fB\\-\\-{}\\fR", RoffText(option.get_lnames().front()));
  std::string body = RoffText(option.get_description());
  // Help and version get neither a value kind nor a Default sentence.
  if (!IsHelpOrVersion(command, option)) {
    // get_expected_max() is zero for a switch, so a switch shows only its names. This matches
    // "switches (no value shown)" under FLAG VALUES.
    if (option.get_expected_max() > 0) {
      tag += fmt::format(" \\fI{}\\fR", RoffText(KindName(KindOf(option))));
    }
    body += fmt::format("\nDefault: {}.", DefaultText(option));
  }
  // .TP makes the first line the tag and the following lines the indented body. The body is the
  // escaped description, plus "Default: ..." on its own line.
  return fmt::format(".TP\n{}\n{}\n", tag, body);
}

std::string FlagEntries(const CLI::App& command) {
  std::string text;
  // HelpFlags decides which options appear and in what order. This function only formats them.
  for (const CLI::Option* option : HelpFlags(command)) text += FlagEntry(command, *option);
  return text;
}

std::string CommandSection(const CommandTree& tree, const CLI::App& command) {
  // The subsection's order is: name, synopsis, escaped description, optional notes, a Commands
  // list when the command has subcommands, then Flags.
  std::string text = fmt::format(".SS {}\n{}\n.PP\n{}\n", RoffText(command.get_name()),
                                 Synopsis(tree, command), RoffText(command.get_description()));
  const auto notes = CommandNotes().find(command.get_name());
  // A command without an entry in the notes map simply gets no notes paragraph here; the lookup
  // cannot fail.
  if (notes != CommandNotes().end()) text += fmt::format(".PP\n{}\n", notes->second);
  const auto subs = SortedSubcommands(command);
  // Only one level is listed. ManualPage gives sections only to the root's direct subcommands, so
  // commands nested below them appear only as entries of this list.
  if (!subs.empty()) {
    text += ".PP\nCommands:\n";
    for (const CLI::App* sub : subs) {
      text += fmt::format(".TP\n\\fB{}\\fR\n{}\n", RoffText(sub->get_name()),
                          RoffText(sub->get_description()));
    }
  }
  // The "Flags:" heading is written even when FlagEntries returns nothing.
  text += ".PP\nFlags:\n" + FlagEntries(command);
  return text;
}

// Appended right after the root's escaped description. Its leading .PP starts a new paragraph, so
// the two never run together.
constexpr std::string_view kDescription = R"(.PP
\fBstratoweft\fR reads \fIstratoweft.yml\fR in the working directory.
That file names the stacks (directories that each hold a Terraform root module) with their
tags and the stacks they depend on, named targets (sets of attributes such as an environment
or a region) and the attributes every target must define, default attributes, variable files
and the conditions under which they apply, backend settings, hooks and an optional container
image.
Values may use \fB{{\ \fR\fIname\fR\fB\ }}\fR placeholders for attributes;
\fB{{\ stack\ }}\fR is always the stack's name.
.PP
Before any work the program checks the whole configuration and the command line, selects
stacks by name and tag, adds the stacks they depend on, and builds the dependency graph.
It then runs up to \fB\-\-concurrency\fR stacks at once, in dependency order when asked, each
with its before hooks, its Terraform action (retried on failure when asked) and its after hooks,
directly or in a throw\-away Docker container.
While it works it prints time\-stamped progress lines, the captured output of each finished
step beside a margin that names it, and a status table with one row per stack; it ends with an
error report on standard error and an exit status.
.PP
Run it in the directory that holds \fIstratoweft.yml\fR.
With targets defined, the target is the first argument of every command that works on stacks.
)";

// This and the fixed sections after it each open with their own .SH line and end with a newline.
// That lets ManualPage append them one after another without separators.
constexpr std::string_view kFlagValues = R"(.SH FLAG VALUES
.TP
switches (no value shown)
The flag alone turns the switch on; \fB\-\-\fR\fIname\fR\fB=false\fR turns it off.
.TP
\fIint\fR
A base\-10 integer.
.TP
\fIduration\fR
A number with a unit, or several in a row: \fBns\fR, \fBus\fR, \fBms\fR, \fBs\fR, \fBm\fR,
\fBh\fR, as in \fB30s\fR or \fB1m30s\fR.
.TP
\fIstring\fR
Any text.
.TP
\fIstrings\fR
Comma\-separated values; a repeated flag adds to the list
(\fB\-s net,db \-s app\fR selects three stacks).
.PP
A short flag takes its value as the next word or after \fB=\fR (\fB\-c=3\fR).
A command\-line error is printed with the command's usage on standard error, repeated on
standard output, and ends with status 1.
)";

constexpr std::string_view kExitStatus = R"(.SH EXIT STATUS
.TP
\fBapply\fR, \fBplan\fR, \fBdestroy\fR, \fBvalidate\fR
0 success (\fBplan\fR and \fBvalidate\fR also with \fB\-\-ignore\-failures\fR);
1 concurrency out of range or command\-line error, or a \fB\-\-report\fR path that cannot be
written;
2 configuration not loaded;
3 stack names or target invalid, or a selection by name or tag that leaves no enabled stack,
or \fB\-\-changed\-since\fR could not compare (not a git work tree, an unknown revision, no
merge base) or was interrupted, or the \fB\-\-rerun\-failed\fR report cannot be used (not
readable, not a run report of this version, written by another command or for another target
or configuration, or naming a stack that no longer exists);
4 preflight checks failed (a stack without a name or named twice, or whose files or backend
were made for another target) or dependency graph not built;
5 an image pull failed;
6 the pipeline reported failures;
7 \fBplan \-\-detailed\-exitcode\fR or \fBplan \-\-drift\fR succeeded (or its failures were
ignored) and at least one stack has changes; failures come first.
.TP
\fBrun\fR
0 success (also with \fB\-\-ignore\-failures\fR);
1, 2 and 4 as above;
3 stack names or target invalid, no command given, \fB\-\-changed\-since\fR failed, or the
\fB\-\-rerun\-failed\fR report cannot be used;
5 executions failed.
.TP
\fBinit\fR
0 success; 1 to 4 as above; 5 generated files not written; 6 init failed.
.TP
\fBgenerate\fR
0 success; 1 configuration not loaded or command\-line error; 2 target invalid;
3 preflight checks failed; 4 files not written.
.TP
\fBgraph\fR
0 success; 1 command\-line error; 2 configuration not loaded; 3 stack names or target invalid,
no enabled stack selected, \fB\-\-changed\-since\fR failed, or the \fB\-\-rerun\-failed\fR
report cannot be used; 4 preflight checks failed
(a dependency circle is printed first).
.TP
\fBhelp\fR, \fBcompletion\fR, \fBschema\fR, \fB\-\-help\fR, \fB\-\-version\fR
0, or 1 after a command\-line error.
.PP
With \fB\-\-changed\-since\fR, a run that no changed stack is left for prints
\(lqno stacks changed since REF (merge base SHORT)\(rq and ends with 0.
.PP
With \fB\-\-rerun\-failed\fR \fIPATH\fR (a report that \fB\-\-report json=\fR\fIPATH\fR wrote
for the same command and target), only the stacks that failed, were aborted or never started
in that run are selected, narrowed further by names, tags and \fB\-\-changed\-since\fR;
\fB\-\-dependencies\fR is off unless given.
The stacks that succeeded then get no job, count as done for the order, and are listed as
\fBpreviously_succeeded\fR in the new reports.
When nothing is left, the command prints
\(lqnothing to rerun: every stack in PATH succeeded\(rq and ends with 0.
.PP
An interrupted run (SIGINT or SIGTERM) always ends with the command's failure status (6, or 5
for \fBrun\fR), with \fB\-\-ignore\-failures\fR or without.
Each running Terraform process and hook receives one interrupt, stacks still waiting never
start, and a second interrupt changes nothing.
A standard output or standard error closed while stacks run (its reader has gone) stops the
run the same way, and nothing more is written to it.
)";

constexpr std::string_view kEnvironment = R"(.SH ENVIRONMENT
.TP
.B STRATOWEFT_CONCURRENCY
The default of every \fB\-\-concurrency\fR flag, as a base\-10 integer; any other value means 1.
Commands accept 1 to 8, so a default outside that range makes them fail unless
\fB\-\-concurrency\fR is given.
.TP
.B STRATOWEFT_REPORT
The default of every \fB\-\-report\fR flag, in the same \fIFORMAT\fR\fB=\fR\fIPATH\fR form with
commas between reports; any \fB\-\-report\fR on the command line replaces it.
.TP
.B NO_COLOR
Any non\-empty value turns the program's colour escape sequences off.
Without it they are written even to files and pipes.
Terraform's own colours are passed through either way.
.TP
.B STRATOWEFT_XMAS
\fB1\fR turns the festive status glyphs on outside December.
.TP
.B BUILD_URL
When set, the header of every log file names the build.
.TP
.B PATH
Where \fBterraform\fR, \fBdocker\fR, hook commands and the commands of \fBrun\fR are found.
.PP
Set for the programs it starts, beside the inherited environment:
.TP
Terraform actions
\fBTF_IN_AUTOMATION=stratoweft\fR, \fBSTRATOWEFT_ACTION\fR, \fBSTRATOWEFT_EXEC_ID\fR,
\fBSTRATOWEFT_STACK\fR and \fBSTRATOWEFT_TRY\fR.
.TP
hooks
\fBSTRATOWEFT_EXEC_ID\fR, \fBSTRATOWEFT_ACTION\fR, \fBSTRATOWEFT_STACK\fR and
\fBSTRATOWEFT_HOOK\fR (before or after), plus the hook's own \fBenvironment\fR entries.
.TP
\fBinit\fR
\fBTF_IN_AUTOMATION=stratoweft\fR, \fBSTRATOWEFT_INIT=true\fR and \fBSTRATOWEFT_STACK\fR.
.TP
\fBrun\fR
\fBSTRATOWEFT_EXEC_ID\fR, \fBSTRATOWEFT_RUN=true\fR, \fBSTRATOWEFT_STACK\fR and
\fBSTRATOWEFT_TARGET\fR, and \fBTF_IN_AUTOMATION=stratoweft\fR when the command is
\fBterraform\fR.
.PP
In a container these are passed with \fB\-e\fR, together with \fBHOME\fR.
The execution id is the program's start time in Unix seconds.
)";

constexpr std::string_view kFiles = R"(.SH FILES
.TP
.I stratoweft.yml
The configuration, read from the working directory.
.TP
variable files
The HCL variable files that the configuration names, read when they apply to a stack.
.TP
.IR stack /stratoweft.tf
Written by \fBgenerate\fR and \fBinit\fR: the stack's attributes as Terraform locals.
.TP
.IR stack /stratoweft.auto.tfvars
Written by \fBgenerate\fR and \fBinit\fR: the merged variable files of the stack.
.TP
.IR stack /stratoweft.tfplan
Written by \fBplan \-\-file\fR and applied by \fBapply \-\-file\fR (Terraform reads and writes it).
.TP
.IR stack / output
The file a hook's \fBoutput\fR key names, written with the hook's standard output.
.TP
.I stratoweft\-\-id\-\-action\-\-stack\-\-try.txt
With \fB\-\-artefacts\fR, one plain\-text log file per execution in the working directory:
a header with the command line, directory, added variables, build and start time, the
output, and a footer with the end time, exit status and duration.
Hooks, \fBinit\fR and \fBrun\fR name their logs
\fIstratoweft\-\-id\-\-action\-\-stack\-\-phase\-\-hook.txt\fR,
\fIstratoweft\-\-id\-\-init\-\-stack.txt\fR and \fIstratoweft\-\-id\-\-run\-\-stack.txt\fR.
While a log is cleaned of escape sequences, copies ending in \fI.tmp\fR and \fI.old\fR
appear beside it.
An existing file of the same name is overwritten.
)";

constexpr std::string_view kExamples = R"(.SH EXAMPLES
.nf
stratoweft generate dev
stratoweft init dev
stratoweft plan dev \-\-file
stratoweft apply dev \-\-file \-c 4
stratoweft destroy dev \-s app
stratoweft plan dev \-\-changed\-since origin/main
stratoweft run dev \-\- ls \-la
stratoweft help apply
.fi
)";

// A quoted argument of the title line: a hyphen stays a hyphen there (a date is not a flag),
// and a quote or backslash could end the argument or start an escape, so they are dropped.
std::string TitleField(std::string_view text) {
  // Keeps every character except '"' and '\', hyphens included. Example: a version of 1.2"3
  // becomes 1.23. An empty date gives an empty field, which the title line still writes as "".
  std::string out;
  for (char c : text) {
    if (c != '"' && c != '\\') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starts true so that the very first character counts as the start of a line.
  bool line_start = true;
  for (char c : text) {
    // \& is a zero-width character, so the output line no longer begins with a control character.
    // It is added before the character's own escape, so a leading apostrophe becomes \&\(aq.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    switch (c) {
      case '\\':
        // \e prints a literal backslash, so input can never begin an escape sequence.
        out += "\\e";
        break;
      case '-':
        // \- is the minus sign, so flag names such as --file print with real hyphens.
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      default:
        out.push_back(c);
    }
    // Only a newline re-arms the guard. For "a\n.b" the output is "a\n\&.b", while the dot in
    // "a.b" stays unchanged.
    line_start = c == '\n';
  }
  return out;
}

std::string ManualPage(const CommandTree& tree, std::string_view version, std::string_view date) {
  const CLI::App& root = tree.root();
  // The page opens with a roff comment, .\" in the output. Date and version go through TitleField,
  // not RoffText, because they sit inside quoted arguments of .TH.
  std::string page = fmt::format(
      ".\\\" Written by the build from the program's command tree; edits are lost.\n"
      ".TH STRATOWEFT 1 \"{}\" \"stratoweft {}\" \"User Commands\"\n"
      // Flag names and file names read badly when broken or stretched across a line.
      ".nh\n"
      ".ad l\n"
      ".SH NAME\n"
      "stratoweft \\- run Terraform across the stacks of one repository\n"
      ".SH SYNOPSIS\n",
      TitleField(date), TitleField(version));
  // One synopsis line per root subcommand, each followed by .br so they stack as separate lines in
  // one paragraph.
  for (const CLI::App* command : SortedSubcommands(root)) {
    page += Synopsis(tree, *command) + "\n.br\n";
  }
  // The root's own usage comes last in the synopsis. It is written by hand, not with Synopsis, so
  // it can show --help and --version as alternatives.
  page += "\\fBstratoweft\\fR [\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR]\n";
  // The root description taken from the tree is escaped. The hand-written description that follows
  // it is already markup.
  page += fmt::format(".SH DESCRIPTION\n{}\n{}", RoffText(root.get_description()), kDescription);
  page += ".SH COMMANDS\n";
  for (const CLI::App* command : SortedSubcommands(root)) page += CommandSection(tree, *command);
  // The root's section comes after every command's. Its synopsis ends at "[flags]" because the
  // root has no parent.
  page += fmt::format(".SS stratoweft\n{}\n.PP\n{}\nWithout a command, prints this help.\n.PP\n"
                      "Flags:\n{}",
                      Synopsis(tree, root), RoffText(root.get_description()), FlagEntries(root));
  // The order of these appends is the order of the sections on the page.
  page += kFlagValues;
  page += kExitStatus;
  page += kEnvironment;
  page += kFiles;
  page += kExamples;
  page += ".SH SEE ALSO\n.BR terraform (1),\n.BR docker (1)\n";
  return page;
}

}  // namespace stratoweft::app
