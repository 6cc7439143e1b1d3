#include "output/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace stratoweft::output {
namespace {

TEST(DisplayWidthTest, ColumnsOnATerminal) {
  const struct {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"network", 7},
      {"\U0001F680", 2},     // 🚀 is drawn two columns wide
      {"\u2705 ok", 5},      // ✅, space, ok
      {"e\u0301", 1},        // a combining accent takes no column
      {"\u00e9t\u00e9", 3},  // é as one character
      {"\u6f22\u5b57", 4},   // wide CJK
      {"a\xff"
       "b",
       3},  // a stray byte counts one
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.columns) << c.text;
}

TEST(FitToWidthTest, CutsWholeCharactersAndMarksTheCut) {
  const struct {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"network", 7, "network"},
      {"network", 10, "network"},
      {"network", 5, "netw\u2026"},
      {"network", 1, "\u2026"},
      {"network", 0, ""},
      // The glyph does not fit into the one column left before the ellipsis.
      {"ab\U0001F680cd", 4, "ab\u2026"},
      {"ab\U0001F680cd", 5, "ab\U0001F680\u2026"},
      // A multi-byte character is never split.
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    const std::string got = FitToWidth(c.text, c.width);
    EXPECT_EQ(got, c.want) << c.text << " to " << c.width;
    EXPECT_LE(DisplayWidth(got), c.width) << c.text << " to " << c.width;
  }
}

TEST(PrintableLineTest, KeepsOnlyWhatPrints) {
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"colours", "\033[1m\033[32mApply complete!\033[0m", "Apply complete!"},
      {"cursor movement", "a\033[2Kb\033[10;20Hc", "abc"},
      {"window title", "\033]0;title\007text", "text"},
      {"title ended by ST", "\033]0;title\033\\text", "text"},
      {"tab", "a\tb", "a b"},
      {"other controls", "a\007b\bc\x7f", "abc"},
      {"carriage return shows the newest state", "10%\r50%\r90%", "90%"},
      {"a carriage return at the end keeps the line", "90%\r", "90%"},
      {"bare escape at the end", "abc\033", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableLine(c.text), c.want) << c.name;
}

TEST(SizeOfTest, NoSizeWithoutATerminal) {
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_FALSE(SizeOf(-1).has_value());
}

}  // namespace
}  // namespace stratoweft::output
