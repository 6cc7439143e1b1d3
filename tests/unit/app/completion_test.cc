/*
 * Builds the shell completion scripts from a CommandTree and checks them by running real shells.
 * The bash tests source the script, set COMP_WORDS and COMP_CWORD by hand, call _stratoweft and
 * read COMPREPLY back with one candidate per line. The zsh and fish scripts are checked for syntax
 * with each shell's -n flag, and fish completion is exercised through `complete -C`. A test that
 * needs a shell HasProgram reports missing is skipped rather than failed. Each test writes its
 * script into its own TempDir, so the path is valid only while that directory object lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/command_tree.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace stratoweft::app {
namespace {

using stratoweft::testing::HasProgram;
using stratoweft::testing::RunShell;
using stratoweft::testing::Shell;

// Splits at newlines; getline stops at end of stream, so a trailing newline adds no empty entry.
// For example "a\nb\n" gives {"a","b"}, while an empty line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BashCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body, so Complete never runs without bash.
    if (!HasProgram("bash")) GTEST_SKIP() << "bash is not installed";
    CommandTree tree(1);
    // script_ is the only link from the tests to the generated text; every bash call below sources
    // it by this path.
    script_ = dir_.Write("stratoweft.bash", CompletionScript(tree, "bash"));
  }

  // What the completion function offers when the words are `words` and the last is the one
  // being completed.
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    // Each word is wrapped in single quotes, so an empty word becomes '' and still takes its own
    // slot in COMP_WORDS.
    std::string array;
    for (const std::string& word : words) array += " '" + word + "'";
    // COMP_CWORD is the index of the last word, e.g. {"stratoweft", "ap"} gives COMP_CWORD=1.
    // Callers always pass at least the program name, so size() - 1 is not taken on an empty
    // vector.
    const std::string program = "source '" + script_.string() + "' && COMP_WORDS=(" + array +
                                ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                                " && _stratoweft && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The quoted heredoc delimiter ('EOS') keeps the outer shell from expanding $ and quotes
    // inside the program. --norc and --noprofile keep startup files from adding completions, and
    // 2>&1 puts any bash error into the failure message.
    const Shell shell =
        RunShell("bash --norc --noprofile -c \"$(cat <<'EOS'\n" + program + "\nEOS\n)\" 2>&1");
    EXPECT_EQ(shell.status, 0) << shell.out;
    std::vector<std::string> lines = Lines(shell.out);
    // printf '%s\n' with an empty array still prints one newline, so dropping "" turns "no
    // candidates" into an empty vector.
    std::erase(lines, "");
    return lines;
  }

  testing::TempDir dir_;
  std::filesystem::path script_;
};

// `complete -p stratoweft` prints how the name is registered; finding "-F _stratoweft stratoweft"
// shows that sourcing bound the function to the command.
TEST_F(BashCompletionTest, ScriptParsesAndRegistersTheFunction) {
  const Shell shell = RunShell("bash --norc --noprofile -c \"source '" + script_.string() +
                               "' && complete -p stratoweft\" 2>&1");
  EXPECT_EQ(shell.status, 0) << shell.out;
  EXPECT_NE(shell.out.find("-F _stratoweft stratoweft"), std::string::npos) << shell.out;
}

// With an empty word every command is offered in alphabetical order. A leading global flag such as
// -v is not taken as the command word.
TEST_F(BashCompletionTest, CompletesCommandNames) {
  EXPECT_EQ(Complete({"stratoweft", "ap"}), std::vector<std::string>{"apply"});
  EXPECT_EQ(Complete({"stratoweft", "p"}), std::vector<std::string>{"plan"});
  EXPECT_EQ(Complete({"stratoweft", ""}),
            (std::vector<std::string>{"apply", "completion", "destroy", "generate", "graph", "help",
                                      "init", "plan", "run", "schema", "validate"}));
  EXPECT_EQ(Complete({"stratoweft", "-v", "va"}), std::vector<std::string>{"validate"});
}

// Flags are scoped to the command word: --ig matches only run's --ignore-failures and --det only
// plan's. The bash candidates are compared in the order the script yields them, unlike the fish
// expectations further down, which are alphabetical.
TEST_F(BashCompletionTest, CompletesFlagsOfTheCommand) {
  EXPECT_EQ(
      Complete({"stratoweft", "apply", "--ch"}),
      (std::vector<std::string>{"--checkpoints", "--changed-since", "--changed-uncommitted"}));
  EXPECT_EQ(Complete({"stratoweft", "apply", "--che"}), std::vector<std::string>{"--checkpoints"});
  EXPECT_EQ(Complete({"stratoweft", "run", "--ig"}), std::vector<std::string>{"--ignore-failures"});
  EXPECT_EQ(Complete({"stratoweft", "apply", "--ig"}), std::vector<std::string>{});
  EXPECT_EQ(Complete({"stratoweft", "plan", "--det"}),
            std::vector<std::string>{"--detailed-exitcode"});
  EXPECT_EQ(Complete({"stratoweft", "plan", "--dri"}), std::vector<std::string>{"--drift"});
  EXPECT_EQ(Complete({"stratoweft", "apply", "--det"}), std::vector<std::string>{});
  EXPECT_EQ(Complete({"stratoweft", "init", "--g"}), std::vector<std::string>{"--generate"});
  EXPECT_EQ(Complete({"stratoweft", "generate", "-"}),
            (std::vector<std::string>{"--help", "-h", "--target", "-t"}));
  EXPECT_EQ(Complete({"stratoweft", "--ver"}), std::vector<std::string>{"--version"});
  // The value "x" of -s is skipped over, so the word after it still completes as a flag of plan.
  EXPECT_EQ(Complete({"stratoweft", "plan", "-s", "x", "--rev"}),
            std::vector<std::string>{"--reverse"});
}

// A flag that takes a free value yields no candidates for that value.
TEST_F(BashCompletionTest, OffersNothingForFlagValues) {
  EXPECT_EQ(Complete({"stratoweft", "apply", "--stacks", ""}), std::vector<std::string>{});
  EXPECT_EQ(Complete({"stratoweft", "run", "-i", ""}), std::vector<std::string>{});
  EXPECT_EQ(Complete({"stratoweft", "graph", "--stacks", ""}), std::vector<std::string>{});
}

// Bash splits "--format=d" at the = into three words, and the third case feeds that split form
// directly.
TEST_F(BashCompletionTest, CompletesTheValuesOfChoiceFlags) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> want;
  } cases[] = {
      {{"stratoweft", "graph", "--format", ""}, {"text", "dot", "mermaid", "json"}},
      {{"stratoweft", "graph", "-f", "m"}, {"mermaid"}},
      {{"stratoweft", "graph", "--format", "=", "d"}, {"dot"}},
      {{"stratoweft", "graph", "-s", "app", "--direction", ""}, {"LR", "TB"}},
      {{"stratoweft", "graph", "--fo"}, {"--format"}},
      // Another command's flag of the same name is not graph's.
      {{"stratoweft", "apply", "--format", ""}, {}},
  };
  // Both sides are sorted because only the set of choices is under test, not their order; the
  // failure message names the word that was being completed.
  for (const auto& c : cases) {
    std::vector<std::string> got = Complete(c.words);
    std::vector<std::string> want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.words.back();
  }
}

// help completes command names, and completion completes one shell name only, so after "bash"
// nothing more is offered.
TEST_F(BashCompletionTest, CompletesHelpTopicsAndShells) {
  EXPECT_EQ(Complete({"stratoweft", "help", "pl"}), std::vector<std::string>{"plan"});
  EXPECT_EQ(Complete({"stratoweft", "completion", "z"}), std::vector<std::string>{"zsh"});
  EXPECT_EQ(Complete({"stratoweft", "completion", ""}),
            (std::vector<std::string>{"bash", "fish", "zsh"}));
  EXPECT_EQ(Complete({"stratoweft", "completion", "bash", ""}), std::vector<std::string>{});
  EXPECT_EQ(Complete({"stratoweft", "schema", ""}), (std::vector<std::string>{"config", "report"}));
  EXPECT_EQ(Complete({"stratoweft", "sc"}), std::vector<std::string>{"schema"});
}

// The "all-tags" text check runs for both shells even when neither is installed; only the syntax
// check depends on HasProgram.
TEST(OtherShellsCompletionTest, ScriptsAreValidSyntax) {
  CommandTree tree(1);
  testing::TempDir dir;
  bool checked = false;
  for (const auto& [shell, check] :
       std::vector<std::pair<std::string, std::string>>{{"zsh", "zsh -n"}, {"fish", "fish -n"}}) {
    const std::string script = CompletionScript(tree, shell);
    EXPECT_NE(script.find("all-tags"), std::string::npos) << shell;
    // continue moves on to the other shell instead of ending the loop.
    if (!HasProgram(shell)) continue;
    const auto file = dir.Write("stratoweft." + shell, script);
    const Shell result = RunShell(check + " '" + file.string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << shell << ": " << result.out;
    checked = true;
  }
  // A skip is reported only when no syntax check ran; any failed text expectation above still
  // counts.
  if (!checked) GTEST_SKIP() << "neither zsh nor fish is installed; only the texts were checked";
}

TEST(FishCompletionTest, CompletesCommandsFlagsAndTopics) {
  if (!HasProgram("fish")) GTEST_SKIP() << "fish is not installed";
  CommandTree tree(1);
  testing::TempDir dir;
  const auto script = dir.Write("stratoweft.fish", CompletionScript(tree, "fish"));
  // Candidates only, without fish's tab-separated descriptions.
  const auto complete = [&script](const std::string& line) {
    // complete -C prints the candidates for the given command line; cut -f1 keeps the text before
    // the first tab. A trailing space, as in "stratoweft completion ", asks for the next word.
    const Shell shell = RunShell("fish --no-config -c \"source '" + script.string() +
                                 "'; complete -C '" + line + "'\" 2>&1 | cut -f1");
    EXPECT_EQ(shell.status, 0) << shell.out;
    return Lines(shell.out);
  };
  EXPECT_EQ(complete("stratoweft ap"), std::vector<std::string>{"apply"});
  EXPECT_EQ(
      complete("stratoweft apply --ch"),
      (std::vector<std::string>{"--changed-since", "--changed-uncommitted", "--checkpoints"}));
  EXPECT_EQ(complete("stratoweft apply --che"), std::vector<std::string>{"--checkpoints"});
  EXPECT_EQ(complete("stratoweft help pl"), std::vector<std::string>{"plan"});
  EXPECT_EQ(complete("stratoweft completion "), (std::vector<std::string>{"bash", "fish", "zsh"}));
  EXPECT_EQ(complete("stratoweft init --gen"), std::vector<std::string>{"--generate"});
  EXPECT_EQ(complete("stratoweft schema "), (std::vector<std::string>{"config", "report"}));
  EXPECT_EQ(complete("stratoweft graph --format m"), std::vector<std::string>{"mermaid"});
  EXPECT_EQ(complete("stratoweft graph -f j"), std::vector<std::string>{"json"});
  EXPECT_EQ(complete("stratoweft gr"), std::vector<std::string>{"graph"});
}

}  // namespace
}  // namespace stratoweft::app
