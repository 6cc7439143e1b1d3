/*
 * Tests ParseCommandLine as a pure function from argument words and a default concurrency to a
 * ParseOutcome. The outcome holds the chosen Command, the filled input record of that command, an
 * exit status, an error text, and the text meant for standard output and standard error. A parse
 * that reaches a flow names a command and leaves error empty. A refused parse returns
 * Command::kNone with status 1 and the bare message plus a newline in out. Help, version and
 * schema requests also return kNone, but with status 0 and their text in out.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/build_info.h"
#include "model/config_schema.h"
#include "report/render.h"

namespace stratoweft::app {
namespace {

using namespace std::chrono_literals;

// Takes the words as a vector so cases can be written as braced lists; concurrency becomes the
// default of every --concurrency flag, which is why records parsed with 5 carry 5.
ParseOutcome Parse(std::vector<std::string> args, std::int64_t concurrency = 1) {
  return ParseCommandLine(args, concurrency);
}

// A parse that must reach a flow.
ParseOutcome Ok(std::vector<std::string> args, std::int64_t concurrency = 1) {
  // EXPECT rather than ASSERT, so a failing parse still returns its outcome and the caller's own
  // field checks report as well, pointing at the arguments that failed.
  ParseOutcome outcome = Parse(args, concurrency);
  EXPECT_EQ(outcome.error, "") << "args: " << ::testing::PrintToString(args);
  EXPECT_NE(outcome.command, Command::kNone) << "args: " << ::testing::PrintToString(args);
  return outcome;
}

// Each record is compared whole against designated initialisers, so every field that is not named
// must equal the record's own default. Apply and destroy default to ordered and verbose, plan and
// validate to dependants, and run leaves dependencies, ordered and verbose unset. Generate has no
// concurrency and must equal a default-constructed record.
TEST(ParseCommandLineTest, DefaultsOfEveryRecord) {
  const ParseOutcome apply = Ok({"apply"}, 5);
  EXPECT_EQ(apply.command, Command::kApply);
  EXPECT_EQ(apply.inputs.applyCmdInput, (applyInput{.Checkpoints = 1min,
                                                    .Concurrency = 5,
                                                    .Dependencies = true,
                                                    .Ordered = true,
                                                    .Verbose = true}));
  const ParseOutcome plan = Ok({"plan"}, 5);
  EXPECT_EQ(plan.command, Command::kPlan);
  EXPECT_EQ(plan.inputs.planCmdInput, (planInput{.Checkpoints = 1min,
                                                 .Concurrency = 5,
                                                 .Dependencies = true,
                                                 .Verbose = true,
                                                 .Dependants = true}));
  const ParseOutcome destroy = Ok({"destroy"}, 5);
  EXPECT_EQ(destroy.command, Command::kDestroy);
  EXPECT_EQ(destroy.inputs.destroyCmdInput, (destroyInput{.Checkpoints = 1min,
                                                          .Concurrency = 5,
                                                          .Dependencies = true,
                                                          .Ordered = true,
                                                          .Verbose = true}));
  // run refuses zero positionals, so one word is given, and it lands in Arguments.
  const ParseOutcome run = Ok({"run", "ls"}, 5);
  EXPECT_EQ(run.command, Command::kRun);
  EXPECT_EQ(run.inputs.runCmdInput,
            (runInput{.Arguments = {"ls"}, .Checkpoints = 1min, .Concurrency = 5}));
  const ParseOutcome validate = Ok({"validate"}, 5);
  EXPECT_EQ(validate.command, Command::kValidate);
  EXPECT_EQ(validate.inputs.validateCmdInput,
            (validateInput{.Concurrency = 5, .Dependencies = true, .Dependants = true}));
  const ParseOutcome init = Ok({"init"}, 5);
  EXPECT_EQ(init.command, Command::kInit);
  EXPECT_EQ(init.inputs.initCmdInput, (initInput{.Generate = true, .Concurrency = 5}));
  const ParseOutcome generate = Ok({"generate"}, 5);
  EXPECT_EQ(generate.command, Command::kGenerate);
  EXPECT_EQ(generate.inputs.generateCmdInput, generateInput{});
}

TEST(ParseCommandLineTest, EveryFlagReachesItsField) {
  // Mixes short and long spellings, separate and =-joined values, switches with and without
  // values, and two trailing positionals in one call. The positionals come after all the flags and
  // keep their order.
  const ParseOutcome apply = Ok({"apply",
                                 "-a",
                                 "--checkpoints",
                                 "1m30s",
                                 "-c",
                                 "3",
                                 "--dependencies=false",
                                 "--file",
                                 "-o=false",
                                 "-r",
                                 "2",
                                 "--reverse",
                                 "-s",
                                 "x,y",
                                 "--any-tags",
                                 "t1",
                                 "--all-tags=t2,t3",
                                 "-v=false",
                                 "prod",
                                 "plan.out"});
  // 1m30s is one minute plus thirty seconds, so Checkpoints must be 90s. Comma lists split, and
  // each tag flag fills its own list.
  EXPECT_EQ(apply.inputs.applyCmdInput, (applyInput{.Arguments = {"prod", "plan.out"},
                                                    .Artefacts = true,
                                                    .Checkpoints = 90s,
                                                    .Concurrency = 3,
                                                    .Dependencies = false,
                                                    .File = true,
                                                    .Ordered = false,
                                                    .Retries = 2,
                                                    .Reverse = true,
                                                    .Stacks = {"x", "y"},
                                                    .StackAnyTags = {"t1"},
                                                    .StackAllTags = {"t2", "t3"},
                                                    .Verbose = false}));

  // -o and --file are switches, so neither takes the following word as a value and Arguments stays
  // empty; the switches not named stay false.
  const ParseOutcome plan = Ok({"plan", "--ignore-failures", "-o", "--file"});
  EXPECT_TRUE(plan.inputs.planCmdInput.IgnoreFailures);
  EXPECT_TRUE(plan.inputs.planCmdInput.Ordered);
  EXPECT_TRUE(plan.inputs.planCmdInput.File);
  EXPECT_FALSE(plan.inputs.planCmdInput.DetailedExitcode);
  EXPECT_FALSE(plan.inputs.planCmdInput.Drift);

  // An explicit false keeps detailed-exitcode off next to --drift, while the bare switch turns it
  // on.
  const ParseOutcome drift = Ok({"plan", "--drift", "--detailed-exitcode=false"});
  EXPECT_TRUE(drift.inputs.planCmdInput.Drift);
  EXPECT_FALSE(drift.inputs.planCmdInput.DetailedExitcode);
  EXPECT_TRUE(Ok({"plan", "--detailed-exitcode"}).inputs.planCmdInput.DetailedExitcode);

  // Image keeps its surrounding spaces, so the parser does not trim values. --checkpoints=0 is the
  // one duration accepted without a unit. -d turns on dependencies, which run leaves unset by
  // default.
  const ParseOutcome run = Ok({"run", "-i", " img:1 ", "-d", "-o", "-v", "--ignore-failures",
                               "--reverse", "--checkpoints=0", "prod", "ls"});
  EXPECT_EQ(run.inputs.runCmdInput, (runInput{.Arguments = {"prod", "ls"},
                                              .Checkpoints = 0s,
                                              .Concurrency = 1,
                                              .Dependencies = true,
                                              .IgnoreFailures = true,
                                              .Image = " img:1 ",
                                              .Ordered = true,
                                              .Reverse = true,
                                              .Verbose = true}));

  // --generate=false turns off a switch whose default is on; -a, -c and -s reach init's record as
  // they do for the other commands.
  const ParseOutcome init = Ok({"init", "--generate=false", "-a", "-c", "8", "-s", "a"});
  EXPECT_EQ(init.inputs.initCmdInput,
            (initInput{.Generate = false, .Artefacts = true, .Concurrency = 8, .Stacks = {"a"}}));
}

// Explicit switch values accept several spellings: true, false, 1, 0 and F. The last occurrence of
// a switch wins, so a bare --verbose after --verbose=false sets it again. Combined short switches
// such as -ov set each letter.
TEST(ParseCommandLineTest, SwitchesTakeExplicitValues) {
  const struct {
    std::vector<std::string> args;
    bool ordered;
    bool verbose;
  } cases[] = {
      {{"plan", "--ordered=false", "--verbose=false"}, false, false},
      {{"plan", "--ordered=true", "--verbose=true"}, true, true},
      {{"plan", "-o", "-v=0"}, true, false},
      {{"plan", "--ordered=1", "--verbose=F"}, true, false},
      {{"plan", "--verbose=false", "--verbose"}, false, true},
      {{"plan", "--verbose", "--verbose=false"}, false, false},
      {{"plan", "-ov"}, true, true},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = Ok(c.args);
    EXPECT_EQ(outcome.inputs.planCmdInput.Ordered, c.ordered) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.inputs.planCmdInput.Verbose, c.verbose) << ::testing::PrintToString(c.args);
    // A switch never takes the next word as its value.
    EXPECT_TRUE(outcome.inputs.planCmdInput.Arguments.empty());
  }
  // Written as a separate word, false is a positional and not the value of -v, so verbose stays on
  // and Arguments gets false.
  EXPECT_EQ(Ok({"plan", "-v", "false"}).inputs.planCmdInput.Arguments,
            std::vector<std::string>{"false"});
}

// List flags split each value on commas and append across repeats in the order given, with no
// sorting and no removal of duplicates (b then a stays b, a). An empty value adds nothing, but an
// empty piece between two commas is kept as an empty string. A positional between two -s flags
// does not reset the list.
TEST(ParseCommandLineTest, ListsSplitOnCommasAndAccumulate) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> stacks;
  } cases[] = {
      {{"apply", "-s", "x,y", "-s", "z"}, {"x", "y", "z"}},
      {{"apply", "--stacks=x,y", "--stacks", "z"}, {"x", "y", "z"}},
      {{"apply", "-sx", "-s=y"}, {"x", "y"}},
      {{"apply", "-s", "b", "-s", "a"}, {"b", "a"}},
      {{"apply", "-s", ""}, {}},
      {{"apply", "-s", "a,,b"}, {"a", "", "b"}},
      {{"apply", "-s", "a", "prod", "-s", "b"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ok(c.args).inputs.applyCmdInput.Stacks, c.stacks) << ::testing::PrintToString(c.args);
  }
  // Two list flags interleaved on one line each accumulate on their own: any-tags collects a then
  // d, all-tags collects b, c then e.
  const ParseOutcome tags = Ok(
      {"validate", "--any-tags", "a", "--all-tags", "b,c", "--any-tags", "d", "--all-tags", "e"});
  EXPECT_EQ(tags.inputs.validateCmdInput.StackAnyTags, (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(tags.inputs.validateCmdInput.StackAllTags, (std::vector<std::string>{"b", "c", "e"}));
}

TEST(ParseCommandLineTest, SingleValuedFlagsKeepTheLastValue) {
  // A repeated single-valued flag keeps its last value. A negative concurrency is accepted at
  // parse time, whether joined, separate or glued to the short name.
  EXPECT_EQ(Ok({"apply", "-c", "2", "-c", "4"}).inputs.applyCmdInput.Concurrency, 4);
  EXPECT_EQ(Ok({"apply", "-c=-3"}).inputs.applyCmdInput.Concurrency, -3);
  EXPECT_EQ(Ok({"apply", "-c", "-3"}).inputs.applyCmdInput.Concurrency, -3);
  EXPECT_EQ(Ok({"apply", "-c0"}).inputs.applyCmdInput.Concurrency, 0);
  EXPECT_EQ(Ok({"generate", "-t", "a", "--target", "b"}).inputs.generateCmdInput.Target, "b");
}

// Units ns, us, ms, s, m and h can be combined and can be fractional: 1.5m is 90s. Only a bare 0
// needs no unit.
TEST(ParseCommandLineTest, DurationsInEveryUnit) {
  const struct {
    const char* value;
    Duration want;
  } cases[] = {
      {"30s", 30s},   {"1m", 1min}, {"1m30s", 90s}, {"2h", 2h}, {"500ms", 500ms},
      {"10us", 10us}, {"7ns", 7ns}, {"1.5m", 90s},  {"0", 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ok({"run", "--checkpoints", c.value, "ls"}).inputs.runCmdInput.Checkpoints, c.want)
        << c.value;
  }
}

TEST(ParseCommandLineTest, BadFlagValuesAreParserErrorsNamingFlagAndValue) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"apply", "-c", "x"},
       "invalid argument \"x\" for \"-c, --concurrency\" flag: not a base-10 integer"},
      {{"apply", "-c", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-c, --concurrency\" flag: out of the "
       "64-bit "
       "integer range"},
      {{"apply", "-c", " 4"},
       "invalid argument \" 4\" for \"-c, --concurrency\" flag: not a base-10 integer"},
      {{"apply", "-r", "1.5"},
       "invalid argument \"1.5\" for \"-r, --retries\" flag: not a base-10 integer"},
      {{"apply", "--checkpoints", "1d"},
       "invalid argument \"1d\" for \"--checkpoints\" flag: unknown unit \"d\" in duration (use "
       "ns, us, "
       "ms, s, m or h)"},
      {{"apply", "--checkpoints", "90"},
       "invalid argument \"90\" for \"--checkpoints\" flag: missing unit in duration (use ns, us, "
       "ms, "
       "s, m or h)"},
      {{"apply", "--checkpoints=-1m"},
       "invalid argument \"-1m\" for \"--checkpoints\" flag: an interval cannot be negative"},
      {{"apply", "--artefacts=maybe"},
       "invalid argument \"maybe\" for \"-a, --artefacts\" flag: not a boolean (use true or "
       "false)"},
      {{"init", "--generate=no"},
       "invalid argument \"no\" for \"--generate\" flag: not a boolean (use true or false)"},
  };
  // A bad value yields no command and status 1. The message has the form invalid argument V for
  // the flag's short and long names, then the reason. Values are not trimmed, so " 4" is not an
  // integer. 99999999999999999999 is above the largest 64-bit value (about 9.2e18) and gets its
  // own reason. A negative interval is refused, though a negative concurrency is not.
  for (const auto& c : cases) {
    const ParseOutcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.command, Command::kNone);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.out, std::string(c.error) + "\n");
  }
}

// Unknown commands, long flags, shorthand flags, completion shells and help topics each have their
// own wording. An unknown long flag is reported without its =value. A flag known on one command is
// still unknown on another: generate has no --stacks, validate has no --checkpoints, and the root
// has neither.
TEST(ParseCommandLineTest, UnknownCommandsAndFlags) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"deploy"}, "unknown command \"deploy\" for \"stratoweft\""},
      {{"apply", "--force"}, "unknown flag: --force"},
      {{"apply", "--force=1"}, "unknown flag: --force"},
      {{"apply", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"generate", "--stacks", "a"}, "unknown flag: --stacks"},
      {{"validate", "--checkpoints", "1m"}, "unknown flag: --checkpoints"},
      {{"--stacks", "a"}, "unknown flag: --stacks"},
      {{"completion", "powershell"},
       "unknown command \"powershell\" for \"stratoweft completion\""},
      {{"help", "deploy"}, "unknown help topic \"deploy\""},
  };
  // Only status and message are checked here, not command or out.
  for (const auto& c : cases) {
    const ParseOutcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.error, c.error) << ::testing::PrintToString(c.args);
  }
  // A value-taking flag without its value.
  const ParseOutcome missing = Parse({"apply", "-s"});
  EXPECT_EQ(missing.status, 1);
  // Only the flag's name is required in the message, not its exact wording.
  EXPECT_NE(missing.error.find("stacks"), std::string::npos) << missing.error;
}

// An argument count error puts the bare message in out. err gets an Error: line followed by the
// command's usage line and its flag list.
TEST(ParseCommandLineTest, ErrorsShowTheCommandsUsageOnStandardError) {
  const ParseOutcome outcome = Parse({"destroy", "a", "b"});
  EXPECT_EQ(outcome.command, Command::kNone);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "accepts at most 1 arg(s), received 2\n");
  // rfind from position 0 is a prefix test: err must start with the error and the usage line, with
  // the rest unchecked.
  EXPECT_EQ(outcome.err.rfind("Error: accepts at most 1 arg(s), received 2\nUsage:\n"
                              "  stratoweft destroy [flags] [target]\n",
                              0),
            0u)
      << outcome.err;
  // The flag list in the usage shows each flag's value kind, here int for --retries.
  EXPECT_NE(outcome.err.find("--retries int"), std::string::npos);
}

// Positional limits per command: apply and plan take at most 2, destroy, generate and validate at
// most 1, run at least 1, and init any number. -s consumes its value, so run -s a still has no
// positional.
TEST(ParseCommandLineTest, ArgumentCountRules) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  } cases[] = {
      {{"apply"}, ""},
      {{"apply", "a", "b"}, ""},
      {{"apply", "a", "b", "c"}, "accepts at most 2 arg(s), received 3"},
      {{"plan", "a", "b"}, ""},
      {{"plan", "a", "b", "c", "d"}, "accepts at most 2 arg(s), received 4"},
      {{"destroy", "a"}, ""},
      {{"destroy", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"generate", "a"}, ""},
      {{"generate", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"validate", "a"}, ""},
      {{"validate", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"run"}, "requires at least 1 arg(s), only received 0"},
      {{"run", "-s", "a"}, "requires at least 1 arg(s), only received 0"},
      {{"run", "a"}, ""},
      {{"run", "a", "b", "c", "d"}, ""},
      {{"init"}, ""},
      {{"init", "x", "y", "z"}, ""},
      // Words after "--" count as positional arguments too.
      {{"apply", "a", "--", "b", "c"}, "accepts at most 2 arg(s), received 3"},
      {{"run", "--"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.error, c.error) << ::testing::PrintToString(c.args);
    // Status and command follow from whether a case expects an error: an empty error means status
    // 0 and a real command, and any message means status 1 and kNone.
    EXPECT_EQ(outcome.status, *c.error ? 1 : 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.command == Command::kNone, *c.error != '\0');
  }
}

// Commands store positionals differently. Apply and destroy keep the list. Validate and init keep
// only the first word as Target, which is empty when there is none. For generate a positional
// replaces the value of -t, so -t p q yields q.
TEST(ParseCommandLineTest, PositionalArgumentsLandWhereEachCommandKeepsThem) {
  EXPECT_EQ(Ok({"apply", "prod", "p.tfplan"}).inputs.applyCmdInput.Arguments,
            (std::vector<std::string>{"prod", "p.tfplan"}));
  EXPECT_EQ(Ok({"destroy", "prod"}).inputs.destroyCmdInput.Arguments,
            std::vector<std::string>{"prod"});
  EXPECT_EQ(Ok({"validate", "prod"}).inputs.validateCmdInput.Target, "prod");
  EXPECT_EQ(Ok({"validate"}).inputs.validateCmdInput.Target, "");
  EXPECT_EQ(Ok({"init", "x", "y", "z"}).inputs.initCmdInput.Target, "x");
  EXPECT_EQ(Ok({"generate", "-t", "p", "q"}).inputs.generateCmdInput.Target, "q");
  EXPECT_EQ(Ok({"generate", "-t", "p"}).inputs.generateCmdInput.Target, "p");
  EXPECT_EQ(Ok({"generate", "q"}).inputs.generateCmdInput.Target, "q");
}

TEST(ParseCommandLineTest, RunTakesItsCommandsFlagsAfterTheMarker) {
  // Flags before the first -- belong to run; everything after it passes through untouched,
  // including words that look like short or long flags.
  EXPECT_EQ(Ok({"run", "-s", "a", "--", "terraform", "fmt", "-check", "--diff"})
                .inputs.runCmdInput.Arguments,
            (std::vector<std::string>{"terraform", "fmt", "-check", "--diff"}));
  // Only the first marker is ours; later ones belong to the command.
  EXPECT_EQ(Ok({"run", "prod", "--", "sh", "-c", "--", "x"}).inputs.runCmdInput.Arguments,
            (std::vector<std::string>{"prod", "sh", "-c", "--", "x"}));
  // Words that name other commands are arguments, not a second command.
  EXPECT_EQ(Ok({"run", "terraform", "plan", "help"}).inputs.runCmdInput.Arguments,
            (std::vector<std::string>{"terraform", "plan", "help"}));
  // Apply treats command names among its positionals the same way: they stay arguments.
  EXPECT_EQ(Ok({"apply", "plan", "validate"}).inputs.applyCmdInput.Arguments,
            (std::vector<std::string>{"plan", "validate"}));
  // A negative number is a value, not a flag.
  EXPECT_EQ(Ok({"run", "echo", "-5"}).inputs.runCmdInput.Arguments,
            (std::vector<std::string>{"echo", "-5"}));
}

// graph defaults to text format, LR direction and dependencies on. Format and direction accept
// only the listed values, compared case-sensitively, so DOT is refused although dot is allowed.
// graph takes at most one target.
TEST(ParseCommandLineTest, GraphTakesTheSelectionFlagsAFormatAndATarget) {
  const ParseOutcome defaults = Ok({"graph"});
  EXPECT_EQ(defaults.command, Command::kGraph);
  EXPECT_EQ(defaults.inputs.graphCmdInput.Format, "text");
  EXPECT_EQ(defaults.inputs.graphCmdInput.Direction, "LR");
  EXPECT_TRUE(defaults.inputs.graphCmdInput.Dependencies);

  // One call sets every graph field. The target may come before the flags, and -d=false turns off
  // the default dependencies.
  const graphInput given = Ok({"graph", "prod", "-f", "mermaid", "--direction=TB", "-s", "a,b",
                               "--any-tags", "x", "--all-tags", "y", "--reverse", "-d=false"})
                               .inputs.graphCmdInput;
  EXPECT_EQ(given.Target, "prod");
  EXPECT_EQ(given.Format, "mermaid");
  EXPECT_EQ(given.Direction, "TB");
  EXPECT_EQ(given.Stacks, (Strings{"a", "b"}));
  EXPECT_EQ(given.StackAnyTags, Strings{"x"});
  EXPECT_EQ(given.StackAllTags, Strings{"y"});
  EXPECT_TRUE(given.Reverse);
  EXPECT_FALSE(given.Dependencies);

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"graph", "--format", "svg"},
       "invalid argument \"svg\" for \"-f, --format\" flag: must be one of text, dot, mermaid, "
       "json"},
      {{"graph", "-f", "DOT"},
       "invalid argument \"DOT\" for \"-f, --format\" flag: must be one of text, dot, mermaid, "
       "json"},
      {{"graph", "--direction", "RL"},
       "invalid argument \"RL\" for \"--direction\" flag: must be one of LR, TB"},
      {{"graph", "dev", "prod"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& c : refused) {
    const ParseOutcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, c.error);
  }
}

// schema config and schema report print only the schema text built into the program, equal byte
// for byte to model::ConfigSchema and report::ReportSchema, with nothing on err and no flow
// started.
TEST(ParseCommandLineTest, SchemaConfigPrintsTheBuiltInSchemaAndNothingElse) {
  const ParseOutcome schema = Parse({"schema", "config"});
  EXPECT_EQ(schema.command, Command::kNone);
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.err, "");
  EXPECT_EQ(schema.out, std::string(model::ConfigSchema()));
  // Alone, the group prints its help, as completion does.
  EXPECT_EQ(Parse({"schema"}).out, Parse({"help", "schema"}).out);
  // The group's help lists both of its subcommands.
  EXPECT_NE(Parse({"schema"}).out.find("config"), std::string::npos);
  EXPECT_NE(Parse({"schema"}).out.find("report"), std::string::npos);
  const ParseOutcome report = Parse({"schema", "report"});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.out, std::string(report::ReportSchema()));
  // An unknown schema name is an error that names the word it refused.
  const ParseOutcome unknown = Parse({"schema", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.error.find("nope"), std::string::npos) << unknown.error;
}

// No arguments, --help, -h and help print the same root help. A command's help is the same whether
// asked as help apply or apply --help. With -h, extra positionals are not counted: apply -h a b c
// still prints help although three words exceed apply's limit of 2.
TEST(ParseCommandLineTest, RootAloneAndHelpPrintHelp) {
  const ParseOutcome root = Parse({});
  EXPECT_EQ(root.command, Command::kNone);
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.err, "");
  EXPECT_NE(root.out.find("Available Commands:"), std::string::npos);
  EXPECT_EQ(Parse({"--help"}).out, root.out);
  EXPECT_EQ(Parse({"-h"}).out, root.out);
  EXPECT_EQ(Parse({"help"}).out, root.out);

  const ParseOutcome apply_help = Parse({"apply", "--help"});
  EXPECT_EQ(apply_help.status, 0);
  EXPECT_EQ(apply_help.out.rfind("Run terraform apply across your stacks.\n\nUsage:\n"
                                 "  stratoweft apply [flags] [target] [plan-file]\n",
                                 0),
            0u)
      << apply_help.out;
  EXPECT_EQ(Parse({"help", "apply"}).out, apply_help.out);
  EXPECT_EQ(Parse({"apply", "-h", "a", "b", "c"}).out, apply_help.out);
  // Completion's help is reachable both ways, and completion with no shell prints that help, as
  // schema alone does.
  EXPECT_EQ(Parse({"help", "completion", "bash"}).out, Parse({"completion", "bash", "-h"}).out);
  EXPECT_EQ(Parse({"completion"}).out, Parse({"help", "completion"}).out);
}

TEST(ParseCommandLineTest, HelpShowsKindsAndDefaults) {
  // Help lines align the flag column and show the value kind, with (default ...) for checkpoints'
  // 1m0s and for the concurrency given to the parser, here 3. The false switch, the empty text
  // flag and the empty list flag show no default.
  const std::string help = Parse({"run", "--help"}, 3).out;
  for (const char* line : {
           "  -a, --artefacts              Write ansi stripped output to text files?\n",
           "      --checkpoints duration   Show status table at set intervals. (default 1m0s)\n",
           "  -c, --concurrency int        The number of concurrent executions. (default 3)\n",
           "  -i, --image string           Use an alternative docker image to config.\n",
           "  -s, --stacks strings         Select stacks that match these names.\n",
           "  -h, --help                   help for run\n",
       }) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "in:\n" << help;
  }
}

TEST(ParseCommandLineTest, VersionFlagOnTheRootOnly) {
  for (const char* flag : {"--version", "-v"}) {
    // On the root, -v and --version print versionString plus a newline and start no command.
    const ParseOutcome outcome = Parse({flag});
    EXPECT_EQ(outcome.command, Command::kNone);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, versionString() + "\n");
  }
  // Below the root, -v is the command's own verbose switch.
  EXPECT_TRUE(Ok({"run", "-v", "ls"}).inputs.runCmdInput.Verbose);
  // init has no verbose switch, so -v there is an unknown shorthand rather than the version flag.
  EXPECT_EQ(Parse({"init", "-v"}).error, "unknown shorthand flag: 'v' in -v");
}

TEST(ParseCommandLineTest, CompletionScripts) {
  // Each supported shell gets a script that names the program and mentions a flag of its commands.
  // An extra word after the shell is refused.
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const ParseOutcome outcome = Parse({"completion", shell});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("stratoweft"), std::string::npos);
    EXPECT_NE(outcome.out.find("ignore-failures"), std::string::npos) << shell;
  }
  EXPECT_EQ(Parse({"completion", "bash", "extra"}).status, 1);
}

}  // namespace
}  // namespace stratoweft::app
