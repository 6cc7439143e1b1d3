// The command line as a user meets it: help, version, completion and parser errors.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::cli_test {
namespace {

// rfind with a start position of 0 can only match at index 0, so this is true exactly when text
// begins with prefix. An empty prefix always matches.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "version=v0.33.2[ commit=<40 hex> time=YYYY-MM-DDTHH:MM:SSZ] modified=<bool>\n"
bool IsVersionText(std::string text) {
  // The text is taken by value so each matched part can be erased from the front. The head
  // includes its trailing space, so a bare version followed directly by a newline is rejected.
  const std::string head = "version=v0.33.2 ";
  if (!StartsWith(text, head)) return false;
  text.erase(0, head.size());
  if (StartsWith(text, "commit=")) {
    // This is only reached after "commit=" matched, so text has at least 7 characters. If fewer
    // than 40 follow, substr returns a shorter string and the size check rejects it.
    const std::string hex = text.substr(7, 40);
    if (hex.size() != 40 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return false;
    }
    text.erase(0, 7 + 40);
    // The remainder must be " time=" (6 characters), a 20-character timestamp and a space, 27 in
    // all. The 'T' falls at 6+10=16 and the 'Z' at 6+19=25. The size test comes first, so the
    // indexing runs only on long enough text.
    if (!StartsWith(text, " time=") || text.size() < 27 || text[16] != 'T' || text[25] != 'Z' ||
        text[26] != ' ') {
      return false;
    }
    text.erase(0, 27);
  }
  // Whichever branch ran, only the modified field and its newline may remain, so any trailing
  // output fails the match.
  return text == "modified=true\n" || text == "modified=false\n";
}

TEST(CliTest, RootAlonePrintsHelp) {
  // With no arguments at all, the program must succeed, keep standard error empty and print the
  // root usage.
  const RunResult result = RunStratoweft(std::vector<std::string>{});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Usage:\n  stratoweft [flags]\n  stratoweft [command]\n"),
            std::string::npos)
      << result.out;
  for (const char* command :
       {"apply", "destroy", "generate", "init", "plan", "run", "validate", "completion", "help"}) {
    // Searching for a newline, two spaces, the name and a space finds the command's own entry in
    // the indented list rather than the word inside some description.
    EXPECT_NE(result.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
  }
  // --help on the root must produce byte-for-byte the same text as running with no arguments.
  const RunResult flag = RunStratoweft({"--help"});
  EXPECT_EQ(flag.exit_code, 0);
  EXPECT_EQ(flag.out, result.out);
}

TEST(CliTest, HelpCommandDescribesACommand) {
  const RunResult help = RunStratoweft({"help", "apply"});
  ASSERT_EQ(help.exit_code, 0) << Describe(help);
  // The help for apply starts with its description and shows the concurrency flag with its
  // default. "apply --help" must then print the identical text.
  EXPECT_TRUE(StartsWith(help.out, "Run terraform apply across your stacks.\n")) << help.out;
  EXPECT_NE(help.out.find("  -c, --concurrency int        The number of concurrent executions. "
                          "(default 1)\n"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.err, "");
  const RunResult flag = RunStratoweft({"apply", "--help"});
  EXPECT_EQ(flag.exit_code, 0);
  EXPECT_EQ(flag.out, help.out);
}

TEST(CliTest, VersionFlag) {
  for (const char* flag : {"--version", "-v"}) {
    const RunResult result = RunStratoweft({flag});
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_TRUE(IsVersionText(result.out)) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(CliTest, ConcurrencyDefaultComesFromTheEnvironment) {
  // Each case sets STRATOWEFT_CONCURRENCY, or leaves it unset, and gives the default the help must
  // show. "+3" is read as 3, while a leading space, letters, an empty value and a value too large
  // for an integer all fall back to 1.
  const struct {
    std::optional<std::string> value;
    const char* shown;
  } cases[] = {
      {std::nullopt, "(default 1)"}, {"", "(default 1)"},
      {"+3", "(default 3)"},         {" 4", "(default 1)"},
      {"four", "(default 1)"},       {"99999999999999999999", "(default 1)"},
      {"6", "(default 6)"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = {"run", "--help"};
    // std::nullopt removes the variable from the child's environment, as
    // HarnessTest.EnvironmentWorkingDirectoryAndPath checks with B.
    options.env["STRATOWEFT_CONCURRENCY"] = c.value;
    const RunResult result = RunStratoweft(options);
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_NE(result.out.find("The number of concurrent executions. " + std::string(c.shown)),
              std::string::npos)
        << (c.value ? "'" + *c.value + "'" : "unset") << "\n"
        << result.out;
  }
  // Zero is taken as it is; pflag's rule leaves a zero default out of the help.
  RunOptions zero;
  zero.args = {"run", "--help"};
  zero.env["STRATOWEFT_CONCURRENCY"] = "0";
  const RunResult result = RunStratoweft(zero);
  // With zero the sentence ends the line, with no "(default 0)" after it.
  EXPECT_NE(result.out.find("The number of concurrent executions.\n"), std::string::npos)
      << result.out;
}

TEST(CliTest, ParserErrorsGoToStandardErrorWithUsageAndAreRepeatedOnStandardOutput) {
  // Each case gives the arguments, the exact parser message and a usage line that must name the
  // command that rejected them. An unknown command is reported against the root.
  const struct {
    std::vector<std::string> args;
    const char* message;
    const char* usage;
  } cases[] = {
      {{"apply", "--nope"}, "unknown flag: --nope", "  stratoweft apply [flags]"},
      {{"apply", "a", "b", "c"},
       "accepts at most 2 arg(s), received 3",
       "  stratoweft apply [flags]"},
      {{"plan", "a", "b", "c"},
       "accepts at most 2 arg(s), received 3",
       "  stratoweft plan [flags]"},
      {{"destroy", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "  stratoweft destroy [flags]"},
      {{"validate", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "  stratoweft validate [flags]"},
      {{"generate", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "  stratoweft generate [flags]"},
      {{"run"}, "requires at least 1 arg(s), only received 0", "  stratoweft run [flags]"},
      {{"run", "-c", "two", "ls"},
       "invalid argument \"two\" for \"-c, --concurrency\" flag: not a base-10 integer",
       "  stratoweft run [flags]"},
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"stratoweft\"", "  stratoweft [flags]"},
  };
  for (const auto& c : cases) {
    // The argument list is printed with every failure inside this loop iteration.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = RunStratoweft(c.args);
    EXPECT_EQ(result.exit_code, 1) << Describe(result);
    // Standard output holds only the message and a newline. Standard error holds "Error: ", the
    // same message, then a usage block.
    EXPECT_EQ(result.out, std::string(c.message) + "\n");
    EXPECT_TRUE(StartsWith(result.err, "Error: " + std::string(c.message) + "\nUsage:\n"))
        << result.err;
    EXPECT_NE(result.err.find(c.usage), std::string::npos) << result.err;
  }
}

TEST(CliTest, EveryCommandFailsLoudlyWhenItCannotDoItsWork) {
  // An empty directory has no configuration: whatever stage a command has reached, it must not
  // report success, and it must say why on standard error.
  testing::TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"apply"},
                                                                                    {"plan"},
                                                                                    {"destroy"},
                                                                                    {"validate"},
                                                                                    {"run", "true"},
                                                                                    {"init"},
                                                                                    {"generate"}}) {
    RunOptions options;
    options.args = args;
    options.cwd = dir.path();
    // The fixtures' programs go first on PATH, so a command that gets as far as starting a program
    // finds those.
    options.path_prefix = {FixturesBinDir()};
    const RunResult result = RunStratoweft(options);
    // Only a non-zero code and some text on standard error are required. The exact code and
    // message may differ between commands.
    EXPECT_NE(result.exit_code, 0) << args[0] << ": " << Describe(result);
    EXPECT_NE(result.err, "") << args[0];
  }
}

TEST(CliTest, BashCompletionScriptCompletesCommandsAndFlags) {
  // The bash completion script is written to a file and sourced in a bash started with --norc and
  // --noprofile, so no user setup takes part.
  const RunResult script = RunStratoweft({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0) << Describe(script);
  testing::TempDir dir;
  const auto file = dir.Write("stratoweft.bash", script.out);
  const auto complete = [&file](const std::string& words, int cword) {
    RunOptions options;
    // With bash -c, "bash" becomes $0 and the script path $1. COMP_WORDS and COMP_CWORD are set as
    // bash sets them for programmable completion, then _stratoweft fills COMPREPLY, printed one
    // entry per line.
    options.args = {"--norc",
                    "--noprofile",
                    "-c",
                    "source \"$1\" && COMP_WORDS=(" + words +
                        ") && COMP_CWORD=" + std::to_string(cword) +
                        " && _stratoweft && printf '%s\\n' \"${COMPREPLY[@]}\"",
                    "bash",
                    file.string()};
    return e2e::Run("/bin/bash", options);
  };
  // "va" at word 1 must complete to validate alone, and "--ret" after destroy to --retries alone.
  const RunResult commands = complete("stratoweft va", 1);
  ASSERT_EQ(commands.exit_code, 0) << Describe(commands);
  EXPECT_EQ(commands.out, "validate\n");
  const RunResult flags = complete("stratoweft destroy --ret", 2);
  EXPECT_EQ(flags.out, "--retries\n") << Describe(flags);
}

TEST(HarnessTest, DeliversSignalsOnceTheChildIsReady) {
  RunOptions options;
  // The shell waits on a child of its own until the trapped signal interrupts the wait.
  options.args = {"-c",
                  "sleep 1000 >/dev/null 2>&1 & trap 'kill $!; echo got TERM >&2; exit 7' TERM; "
                  "echo ready; wait"};
  options.on_start = [](Process& process) {
    ASSERT_TRUE(process.WaitForOutput("ready\n"));
    process.Signal(SIGTERM);
  };
  const RunResult result = e2e::Run("/bin/sh", options);
  // Exit code 7 shows the trap ran instead of the shell dying from SIGTERM. timed_out being false
  // shows the child ended on its own.
  EXPECT_EQ(result.exit_code, 7) << Describe(result);
  EXPECT_EQ(result.out, "ready\n");
  EXPECT_EQ(result.err, "got TERM\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(HarnessTest, EnvironmentWorkingDirectoryAndPath) {
  testing::TempDir dir;
  RunOptions options;
  // ${B-unset} prints "unset" only when B is unset, not when it is empty. That separates a removed
  // variable from an emptied one.
  options.args = {"-c", "pwd; echo \"$A:${B-unset}\"; echo \"$PATH\""};
  options.cwd = dir.path();
  options.env["A"] = "set";
  options.env["B"] = std::nullopt;
  options.path_prefix = {"/first", "/second"};
  ::setenv("B", "inherited", 1);
  const RunResult result = e2e::Run("/bin/sh", options);
  ::unsetenv("B");
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  // The temporary path is canonicalised, with symbolic links resolved, before it is compared with
  // what pwd prints.
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  // The prefixes come first and in order, followed by the inherited PATH, so only the start of
  // that line is checked, up to the colon after /second.
  EXPECT_TRUE(StartsWith(result.out, cwd + "\nset:unset\n/first:/second:")) << result.out;
}

}  // namespace
}  // namespace stratoweft::e2e::cli_test
