/*
 * Checks that ManualPage turns a CommandTree into a roff manual page with one ".SS" section per
 * command, and that RoffText escapes text so it can never become a roff request or escape. Section
 * cuts the page at its headings, so each check looks only inside the named command's part of the
 * page. The page is checked for flag and subcommand entries, defaults and value kinds, the title
 * line, plain ASCII output and, where groff and man are installed, formatting without any
 * diagnostic. Each page comes from a fresh tree, and two pages built from trees with the same
 * argument must be equal.
 */
#include "app/manual.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_tree.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace stratoweft::app {
namespace {

using stratoweft::testing::HasProgram;
using stratoweft::testing::Shell;
using stratoweft::testing::RunShell;

// The text of one ".SS" section, up to the next section of either level.
std::string Section(const std::string& page, const std::string& name) {
  // The leading and trailing newlines pin the heading to a whole line, so the section for "run"
  // cannot match a heading such as ".SS runner".
  const std::string head = "\n.SS " + name + "\n";
  const std::size_t start = page.find(head);
  if (start == std::string::npos) return "";
  // "\n.S" matches both ".SS" and ".SH", so a section stops at the next heading of either level.
  // For example, "\n.SS plan\nX\n.SH FILES" yields "\n.SS plan\nX"; a missing heading yields "",
  // which the callers treat as a failure.
  std::size_t end = page.find("\n.S", start + head.size());
  if (end == std::string::npos) end = page.size();
  return page.substr(start, end - start);
}

std::string Page() {
  const CommandTree tree(1);
  return ManualPage(tree, "v0.33.2", "2026-12-15");
}

TEST(ManualPageTest, EveryCommandHasASectionWithEachOfItsFlags) {
  const CommandTree tree(1);
  const std::string page = ManualPage(tree, "v0.33.2", "2026-12-15");
  std::vector<const CLI::App*> commands = tree.root().get_subcommands({});
  // The count pins the subcommand list, and the root is appended after the check so that it is
  // also tested, under its own section named after the program.
  ASSERT_EQ(commands.size(), 11u);
  commands.push_back(&tree.root());
  for (const CLI::App* command : commands) {
    const std::string section = Section(page, command->get_name());
    ASSERT_FALSE(section.empty()) << command->get_name();
    EXPECT_NE(section.find(command->get_description()), std::string::npos) << section;
    for (const CLI::Option* flag : HelpFlags(*command)) {
      // Builds the bold long-flag tag with roff hyphens. For example, "retries" gives
      // "\fB\-\-retries\fR", and with its short name the entry reads ".TP\n\fB\-r\fR,
      // \fB\-\-retries\fR".
      const std::string tag = "\\fB\\-\\-" + RoffText(flag->get_lnames().front()) + "\\fR";
      EXPECT_NE(section.find(".TP\n" + (flag->get_snames().empty()
                                            ? tag
                                            : "\\fB\\-" + flag->get_snames().front() + "\\fR, " +
                                                  tag)),
                std::string::npos)
          << command->get_name() << " lacks " << tag;
      // The description is searched in its escaped form, since hyphens and quotes in it are
      // rewritten on the page.
      EXPECT_NE(section.find(RoffText(flag->get_description())), std::string::npos)
          << command->get_name() << " " << flag->get_description();
    }
    for (const CLI::App* sub : command->get_subcommands({})) {
      // The root's subcommands have their own sections, so only the other commands are expected to
      // list subcommand entries.
      if (command == &tree.root()) continue;
      EXPECT_NE(section.find(".TP\n\\fB" + sub->get_name() + "\\fR\n" + sub->get_description()),
                std::string::npos)
          << command->get_name() << " lacks " << sub->get_name();
    }
  }
}

// Each case is a literal slice of one command's section. It covers a value kind in italics,
// per-command defaults for the same flag (true for apply, false for plan), "none" for flags with
// no default, the concurrency default with its environment variable, help and version entries, and
// synopsis lines.
TEST(ManualPageTest, StatesEachDefaultAndValueKind) {
  const std::string page = Page();
  const struct {
    const char* command;
    const char* entry;
  } cases[] = {
      {"apply",
       ".TP\n\\fB\\-\\-checkpoints\\fR \\fIduration\\fR\nShow status table at set intervals.\n"
       "Default: 1m0s.\n"},
      {"apply", "Schedule stacks in dependency/reverse order?\nDefault: true.\n"},
      {"plan", "Schedule stacks in dependency/reverse order?\nDefault: false.\n"},
      {"plan", ".TP\n\\fB\\-r\\fR, \\fB\\-\\-retries\\fR \\fIint\\fR\n"},
      {"run", ".TP\n\\fB\\-i\\fR, \\fB\\-\\-image\\fR \\fIstring\\fR\n"
              "Use an alternative docker image to config.\nDefault: none.\n"},
      {"run", ".TP\n\\fB\\-s\\fR, \\fB\\-\\-stacks\\fR \\fIstrings\\fR\n"
              "Select stacks that match these names.\nDefault: none.\n"},
      {"init", "generate locals and variables before init?\nDefault: true.\n"},
      {"validate",
       ".TP\n\\fB\\-c\\fR, \\fB\\-\\-concurrency\\fR \\fIint\\fR\n"
       "The number of concurrent executions.\nDefault: 1, or the value of "
       "\\fBSTRATOWEFT_CONCURRENCY\\fR"},
      {"generate", ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for generate"},
      {"stratoweft", ".TP\n\\fB\\-v\\fR, \\fB\\-\\-version\\fR\nversion for stratoweft"},
      {"apply", "\\fBstratoweft apply\\fR [\\fIflags\\fR] [\\fItarget\\fR] [\\fIplan\\-file\\fR]\n"},
      {"completion",
       "\\fBstratoweft completion\\fR [\\fIflags\\fR] \\fBbash\\fR|\\fBfish\\fR|\\fBzsh\\fR\n"},
      {"run", "\\fBstratoweft run\\fR [\\fIflags\\fR] [\\fItarget\\fR] [\\-\\-] \\fIcommand\\fR "
              "[\\fIargs\\fR...]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Section(page, c.command).find(c.entry), std::string::npos)
        << c.command << ": " << c.entry << "\n"
        << Section(page, c.command);
  }
}

TEST(ManualPageTest, TitleCarriesVersionAndDate) {
  const CommandTree tree(1);
  const struct {
    const char* version;
    const char* date;
    const char* want;
  } cases[] = {
      {"v1.2.3", "2027-01-02",
       "\n.TH STRATOWEFT 1 \"2027-01-02\" \"stratoweft v1.2.3\" \"User Commands\"\n"},
      {"v1.2.3", "", "\n.TH STRATOWEFT 1 \"\" \"stratoweft v1.2.3\" \"User Commands\"\n"},
      {"v1\"2\\", "2027", "\n.TH STRATOWEFT 1 \"2027\" \"stratoweft v12\" \"User Commands\"\n"},
  };
  // The third case has a quote and a backslash in the version, and both are gone from the title,
  // so the quoted .TH argument stays whole. An empty date still yields an empty quoted argument.
  for (const auto& c : cases) {
    EXPECT_NE(ManualPage(tree, c.version, c.date).find(c.want), std::string::npos) << c.want;
  }
}

TEST(ManualPageTest, DoesNotDependOnTheConcurrencyOfTheEnvironment) {
  EXPECT_EQ(ManualPage(CommandTree(1), "v", "d"), ManualPage(CommandTree(1), "v", "d"));
  // The default shown comes from the tree's constructor argument: 5 appears as "Default: 5".
  EXPECT_NE(ManualPage(CommandTree(5), "v", "d").find("Default: 5, or the value"),
            std::string::npos);
}

TEST(ManualPageTest, IsPlainAscii) {
  const std::string page = Page();
  for (std::size_t i = 0; i < page.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(page[i]), 0x80) << "byte " << i;
  }
}

// The whole page through the formatter that man uses, with every warning on.
TEST(ManualPageTest, FormatsWithoutWarnings) {
  // Only CI set to exactly "true" turns a missing tool into a failure. Anywhere else the test is
  // skipped.
  const bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
  for (const char* program : {"groff", "man"}) {
    if (!HasProgram(program)) {
      if (ci) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  stratoweft::testing::TempDir dir;
  const auto path = dir.Write("stratoweft.1", Page());
  // -ww turns on every warning and -z discards the output, so anything captured is a diagnostic.
  const Shell groff = RunShell("groff -ww -z -man '" + path.string() + "' 2>&1");
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.out, "");
  // man's own checks (preprocessors, line breaking at its width) report on standard error.
  const Shell man =
      RunShell("MANWIDTH=80 man -l '" + path.string() + "' 2>&1 >/dev/null </dev/null");
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.out, "");
  // Piped, man leaves the formatting out.
  const Shell text = RunShell("MANWIDTH=80 man -l '" + path.string() + "' 2>/dev/null");
  EXPECT_NE(text.out.find("stratoweft apply [flags] [target] [plan-file]"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("-c, --concurrency int"), std::string::npos) << text.out;
}

// Hyphens become \-, a backslash becomes \e, apostrophes and backticks become \(aq and \(ga, and a
// dot or apostrophe that starts a line gets \& in front. For example, "'br" becomes "\&\(aqbr",
// while a dot inside a line and the empty string are left as they are.
TEST(RoffTextTest, NothingBecomesARequestOrAnEscape) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"--all-tags", "\\-\\-all\\-tags"},
      {"a\\b", "a\\eb"},
      {".TH x", "\\&.TH x"},
      {"'br", "\\&\\(aqbr"},
      {"one\n.two\n'three", "one\n\\&.two\n\\&\\(aqthree"},
      {"it's `x`", "it\\(aqs \\(gax\\(ga"},
      {"mid.dle", "mid.dle"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace stratoweft::app
