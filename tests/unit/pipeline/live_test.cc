/*
 * Tests the live console pieces of the pipeline and the raw output writer. `sprintBoard` lays
 * status rows out to fit a terminal size and returns the text with each line's display width.
 * `Classify` marks a row as running or failed from its glyph and status. `Tails` keeps each
 * stack's newest printable output line, fed through writers from `WatchStack`. `LiveConsole` draws
 * the board in place, prints added text above it and restores the cursor on `Close` or
 * destruction. `RawOutput` prints each stack's whole output once it ends, in the order of the
 * stack list.
 */
#include "pipeline/live.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "output/ansi.h"
#include "output/colour.h"
#include "output/terminal.h"
#include "pipeline/run/run.h"
#include "support/stacks.h"

namespace stratoweft::pipeline {
namespace {

using console::EventType;

// Builds a board row; running and failed default to false and the tail to empty, matching a row
// that is neither running nor failed.
BoardRow Row(std::string glyph, std::string name, std::vector<std::string> cells,
             bool running = false, bool failed = false, std::string tail = "") {
  BoardRow r;
  r.glyph = std::move(glyph);
  r.name = std::move(name);
  r.cells = std::move(cells);
  r.running = running;
  r.failed = failed;
  r.tail = std::move(tail);
  return r;
}

// Splits on '\n' and keeps only lines that end in a newline: "a\nb" gives {"a"}, and an empty
// string gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// 60 characters fits in the wider terminals below; 100 is wider than the 80 columns used for the
// cut-name check.
const std::string kLongName(60, 'n');
const std::string kTooLongName(100, 'x');

TEST(SprintBoardTest, FitsTheTerminal) {
  // A running row's tail is printed faint, so the expected text wraps it in the same colour.
  const std::string faint_tail =
      output::Colour(output::Attribute::kFaint).Sprint("Still creating... [1m30s elapsed]");
  // Rows start with a space, the glyph and the name padded to the longest name plus two spaces:
  // "net" is padded to the width of "database". At 60 columns the last cell is cut with an
  // ellipsis. At 30 columns the tail moves to its own line, indented four spaces. With 5 terminal
  // lines, 3 of the 8 rows are shown plus "and 5 more": running s5 and failed s6 first, then s0 in
  // list order.
  const struct {
    std::string name;
    std::vector<BoardRow> rows;
    output::TerminalSize size;
    std::string want;
  } cases[] = {
      {"columns as wide as their widest text, empty ones dropped",
       {Row("🚀", "net", {"started 00m 05s ago", "", ""}),
        Row("🕑", "database", {"not started", "", ""})},
       {80, 24},
       " 🚀 net       started 00m 05s ago\n"
       " 🕑 database  not started\n"},
      {"hook columns kept while they fit",
       {Row("✅", "net", {"success in 00m 05s", "1 before in 00m 00s", "1 after in 00m 01s"})},
       {80, 24},
       " ✅ net  success in 00m 05s 1 before in 00m 00s 1 after in 00m 01s\n"},
      {"the last column shrinks first",
       {Row("✅", "net", {"success in 00m 05s", "1 before in 00m 00s", "1 after in 00m 01s"})},
       {60, 24},
       " ✅ net  success in 00m 05s 1 before in 00m 00s 1 after in…\n"},
      {"the newest output line behind a running row",
       {Row("🚀", "net", {"started 00m 05s ago"}, true, false, "Still creating... [1m30s elapsed]"),
        Row("🕑", "database", {"not started"})},
       {200, 24},
       " 🚀 net       started 00m 05s ago  " + faint_tail +
           "\n"
           " 🕑 database  not started\n"},
      {"on a line of its own when little room is left",
       {Row("🚀", "net", {"started 00m 05s ago"}, true, false, "Still creating... [1m30s elapsed]")},
       {30, 24},
       " 🚀 net  started 00m 05s ago\n    " +
           output::Colour(output::Attribute::kFaint).Sprint("Still creating... [1m30s…") + "\n"},
      {"more stacks than rows: running and failed first, then a count",
       {Row("✅", "s0", {"success in 00m 01s"}), Row("✅", "s1", {"success in 00m 01s"}),
        Row("🕑", "s2", {"not started"}), Row("🕑", "s3", {"not started"}),
        Row("🕑", "s4", {"not started"}), Row("🚀", "s5", {"started 00m 01s ago"}, true),
        Row("❌", "s6", {"failed"}, false, true), Row("🕑", "s7", {"not started"})},
       {80, 5},
       " 🚀 s5  started 00m 01s ago\n"
       " ❌ s6  failed\n"
       " ✅ s0  success in 00m 01s\n"
       "    and 5 more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The board carries both the text and one display width per line.
    const Board board = sprintBoard(c.rows, c.size);
    EXPECT_EQ(board.text, c.want);
  }
}

TEST(SprintBoardTest, NoLineWrapsAndTheNameIsNeverCut) {
  std::vector<BoardRow> rows = {
      Row("🚀", kLongName, {"started 00m 05s ago", "2 before in 00m 01s", ""}, true, false,
          std::string(300, 'o')),
      Row("🔥", "b", {"error, retry?", "1 before in 00m 00s", "lint started 00m 01s ago"}, true),
      Row("🕑", "c", {"not started", "", ""}),
  };
  for (int columns : {20, 40, 80, 120, 200}) {
    for (int lines : {2, 3, 4, 24}) {
      SCOPED_TRACE(::testing::Message() << columns << "x" << lines);
      const Board board = sprintBoard(rows, {columns, lines});
      const std::vector<std::string> text = Lines(board.text);
      // `widths` has one entry per drawn line, and each must equal that line's visible width with
      // escapes stripped.
      ASSERT_EQ(text.size(), board.widths.size());
      // The board always takes fewer lines than the terminal has.
      EXPECT_LT(text.size(), static_cast<std::size_t>(lines));
      for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t w = output::DisplayWidth(output::StripAnsi(text[i]));
        EXPECT_EQ(w, board.widths[i]) << text[i];
        // Every line is strictly narrower than the terminal, so even the last column is never
        // written and no line wraps.
        EXPECT_LT(w, static_cast<std::size_t>(columns)) << text[i];
      }
      // The long name must appear uncut whenever the width leaves room for it and its margin and
      // more than three lines are available.
      if (columns > static_cast<int>(kLongName.size()) + 5 && lines > 3) {
        EXPECT_NE(board.text.find(kLongName), std::string::npos);
      }
    }
  }
  // Only a name wider than the terminal is cut, and still not wrapped.
  const Board board = sprintBoard({Row("🕑", kTooLongName, {"not started"})}, {80, 24});
  // A 100-character name in 80 columns is cut to 79 columns, one less than the width.
  EXPECT_EQ(board.widths, std::vector<std::size_t>{79});
}

TEST(ClassifyTest, RunningAndFailedRows) {
  const struct {
    std::string glyph;
    std::string status;
    bool running;
    bool failed;
  } cases[] = {
      {"🕑", "not started", false, false},
      {"🚧", "running before hooks", true, false},
      {"🚧", "not started", false, false},
      {"🚀", "started 00m 01s ago", true, false},
      {"🏃", "started 00m 01s ago", true, false},
      {"🎅", "started 00m 01s ago", true, false},
      {"✅", "running after hooks", true, false},
      {"🔥", "aborting", true, false},
      {"🔥", "error, retry?", false, false},
      {"✅", "success in 00m 01s", false, false},
      {"❌", "failed", false, true},
      {"🚨", "aborted", false, true},
  };
  for (const auto& c : cases) {
    BoardRow row = Row(c.glyph, "s", {c.status});
    // The table shows the glyph alone does not decide: 🚧 is running only with "running before
    // hooks", and 🔥 only with "aborting". ❌ and 🚨 are the failed rows.
    Classify(row);
    EXPECT_EQ(row.running, c.running) << c.glyph << " " << c.status;
    EXPECT_EQ(row.failed, c.failed) << c.glyph << " " << c.status;
  }
}

TEST(TailsTest, NewestPrintableLine) {
  const struct {
    std::string name;
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {"nothing yet", {}, ""},
      {"the last finished line",
       {"Refreshing state...\nStill creating... [10s elapsed]\n"},
       "Still creating... [10s elapsed]"},
      {"a line split over writes", {"Still cre", "ating...\n"}, "Still creating..."},
      {"an unfinished line that shows something", {"done\n", "Enter a value: "}, "Enter a value: "},
      {"blank lines keep the one before", {"x\n", "\n", "\033[0m\n", "   \n"}, "x"},
      {"colours go", {"\033[32mok\033[0m\n"}, "ok"},
      {"a progress display shows its newest state", {"10%\r20%\r"}, "20%"},
  };
  for (const auto& c : cases) {
    Tails tails;
    tails.Reset("net");
    for (const std::string& chunk : c.chunks) tails.Write("net", chunk);
    EXPECT_EQ(tails.Newest("net"), c.want) << c.name;
    // A stack never written to reads as empty.
    EXPECT_EQ(tails.Newest("other"), "") << c.name;
  }
}

TEST(TailsTest, BoundedAndForgottenOnReset) {
  auto tails = std::make_shared<Tails>();
  // `WatchStack` resets the stack's tail and returns a writer for it; the test expects `Write` to
  // return a false value on these writes.
  auto w = WatchStack(tails, "net");
  ASSERT_NE(w, nullptr);
  // A 3 × `kMaxLine` line with no newline is kept at `kMaxLine` characters.
  ASSERT_FALSE(w->Write(std::string(3 * Tails::kMaxLine, 'a')));
  EXPECT_EQ(tails->Newest("net").size(), Tails::kMaxLine);
  ASSERT_FALSE(w->Write("\nlast\n"));
  EXPECT_EQ(tails->Newest("net"), "last");
  (void)WatchStack(tails, "net");
  EXPECT_EQ(tails->Newest("net"), "");
  EXPECT_EQ(WatchStack(nullptr, "net"), nullptr);
}

// Output copiers write while the printing thread reads (run under ThreadSanitizer).
TEST(TailsTest, WritersAndReaderAtOnce) {
  auto tails = std::make_shared<Tails>();
  std::vector<std::thread> writers;
  for (const std::string stack : {"a", "b", "c"}) {
    // Three threads write while this thread reads two of the stacks, so any unsynchronised access
    // in `Tails` shows up.
    writers.emplace_back([tails, stack] {
      auto w = WatchStack(tails, stack);
      for (int i = 0; i < 2000; ++i) (void)w->Write(stack + " line " + std::to_string(i) + "\n");
    });
  }
  std::size_t seen = 0;
  for (int i = 0; i < 2000; ++i) seen += tails->Newest("a").size() + tails->Newest("b").size();
  for (std::thread& t : writers) t.join();
  // After the joins, c's newest line is its last write, number 1999.
  EXPECT_EQ(tails->Newest("c"), "c line 1999");
  (void)seen;
}

class FixedClock final : public WallClock {
 public:
  // A fixed time keeps every drawing identical from one call to the next.
  Time Now() const override { return Time(std::chrono::seconds(1797343389)); }
};

TEST(LiveConsoleTest, DrawsInPlaceAndRestoresTheCursor) {
  output::StringWriter out;
  FixedClock clock;
  std::vector<BoardRow> rows = {Row("🕑", "a", {"not started"}), Row("🕑", "b", {"not started"})};
  std::size_t written = 0;
  // Returns only what was written since the last call.
  auto next = [&] {
    std::string all = out.str();
    std::string fresh = all.substr(written);
    written = all.size();
    return fresh;
  };
  {
    // No descriptor: drawn for 80 columns and 24 rows.
    LiveConsole live(
        out, -1, [&](Time) { return rows; }, clock);
    const std::string board1 = sprintBoard(rows, {80, 24}).text;
    live.Draw();
    // The first draw hides the cursor (`?25l`), returns to the line start and writes the board.
    EXPECT_EQ(next(), "\033[?25l\r" + board1);
    live.Draw();
    EXPECT_EQ(next(), "") << "nothing changed, nothing drawn";

    rows[0] = Row("🏃", "a", {"started 00m 00s ago"}, true);
    // Added text is held until the next draw and printed above the board.
    live.Add("12:00:00 > a running\n\n");
    const std::string board2 = sprintBoard(rows, {80, 24}).text;
    live.Draw();
    // The redraw moves up as many lines as the old board had (2 here), clears to the end of the
    // screen, prints the held text and then the new board.
    EXPECT_EQ(next(), "\r\033[2A\033[J12:00:00 > a running\n\n" + board2);

    live.Add("12:00:01 > All done here in 00m 01s!\n\n");
    // `Close` erases the board, prints held text and the final text, then shows the cursor
    // (`?25h`). A second `Close` writes nothing.
    live.Close("final table\n");
    EXPECT_EQ(next(),
              "\r\033[2A\033[J12:00:01 > All done here in 00m 01s!\n\nfinal table\n"
              "\033[?25h");
    live.Close("again\n");
    EXPECT_EQ(next(), "");
  }
  EXPECT_EQ(next(), "") << "closed once";

  // Left without Close, as on an early return: the board goes and the cursor comes back.
  {
    LiveConsole live(
        out, -1, [&](Time) { return rows; }, clock);
    live.Draw();
    (void)next();
  }
  // Destruction without `Close` erases the two-line board and shows the cursor again.
  EXPECT_EQ(next(), "\r\033[2A\033[J\033[?25h");

  // The final table: every row, none with its output line, at the terminal's width.
  {
    LiveConsole live(
        out, -1, [&](Time) { return rows; }, clock);
    std::vector<BoardRow> all = rows;
    all[0].tail = "newest";
    for (int i = 0; i < 40; ++i) all.push_back(Row("🕑", "s" + std::to_string(i), {"not started"}));
    // The final table ignores the 24-row limit: all 42 rows, no tails, then an empty line.
    const std::string table = live.FinalTable(all);
    EXPECT_EQ(table.find("newest"), std::string::npos);
    EXPECT_EQ(Lines(table).size(), all.size() + 1) << "all rows and an empty line";
    EXPECT_EQ(table.substr(table.size() - 2), "\n\n");
    live.Close("");
    (void)next();
  }

  // Never drawn: the text alone, no cursor sequences.
  {
    LiveConsole live(
        out, -1, [&](Time) { return rows; }, clock);
    // Nothing was drawn, so `Close` writes its text without any cursor sequence.
    live.Close("only this\n");
  }
  EXPECT_EQ(next(), "only this\n");
}

}  // namespace
}  // namespace stratoweft::pipeline

namespace stratoweft::run {
namespace {

using console::EventType;
using stratoweft::testing::MakeStack;

// Builds an event for a stack whose standard output is `out`.
console::Event End(EventType et, const std::string& stack, std::string out) {
  console::Event e = consoleEvent(et, MakeStack(stack), "");
  e.Stdout = std::move(out);
  return e;
}

TEST(RawOutputTest, WholePerStackInDisplayOrder) {
  model::Stack off = MakeStack("off");
  off.Disabled = true;
  const model::Stacks stacks = {MakeStack("a"), off, MakeStack("b"), MakeStack("c")};
  const struct {
    std::string name;
    std::vector<console::Events> updates;
    // What is written after each update, then after Finish.
    std::vector<std::string> want;
  } cases[] = {
      {"in order",
       {{End(EventType::Success, "a", "A\n")},
        {End(EventType::Failed, "b", "B\n")},
        {End(EventType::Success, "c", "C\n")}},
       {"A\n", "B\n", "C\n", ""}},
      {"a later stack waits for the ones before it",
       {{End(EventType::Success, "c", "C\n")},
        {End(EventType::Success, "b", "B\n")},
        {End(EventType::Aborted, "a", "A\n")}},
       {"", "", "A\nB\nC\n", ""}},
      {"starts and other events do not end a stack",
       {{End(EventType::Started, "a", ""), End(EventType::Aborting, "a", "")},
        {End(EventType::Success, "a", "A\n"), End(EventType::Success, "b", "B\n")}},
       {"", "A\nB\n", ""}},
      {"stacks that never ended are skipped at the end",
       {{End(EventType::Success, "b", "B\n")}, {End(EventType::Success, "c", "C\n")}},
       {"", "", "B\nC\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output::StringWriter out;
    // Stacks are printed in list order, and the disabled `off` is never waited for.
    RawOutput raw(stacks, out);
    std::size_t seen = 0;
    auto fresh = [&] {
      std::string s = out.str().substr(seen);
      seen = out.str().size();
      return s;
    };
    // `want` holds one entry per update plus one for `Finish`.
    ASSERT_EQ(c.want.size(), c.updates.size() + 1);
    for (std::size_t i = 0; i < c.updates.size(); ++i) {
      // Success, Failed and Aborted end a stack; its output is held until every stack before it
      // has ended, and then released in order. In the second case c and b wait for a, and all
      // three print together when a is aborted.
      raw.Take(c.updates[i]);
      EXPECT_EQ(fresh(), c.want[i]) << "after update " << i;
    }
    // `Finish` prints held output for stacks that ended and skips those that never did, such as a
    // in the last case.
    raw.Finish();
    EXPECT_EQ(fresh(), c.want.back()) << "after the end";
  }
}

}  // namespace
}  // namespace stratoweft::run
