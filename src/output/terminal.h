#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What drawing in place on a terminal needs: whether a descriptor is one, how big it is, and how
// many columns a text takes there.
namespace stratoweft::output {

// True when `fd` is a terminal.
bool IsTerminal(int fd);

struct TerminalSize {
  int Columns = 0;
  int Rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of the terminal behind `fd`; none when it is not one or reports no size.
std::optional<TerminalSize> SizeOf(int fd);

// The columns `text` (UTF-8) takes on a terminal: wide characters such as the status glyphs take
// two, combining marks none, a byte that is not valid UTF-8 one.
std::size_t DisplayWidth(std::string_view text);

// `text` cut to at most `width` columns, never in the middle of a character; a cut text ends in
// "…" (one column) when there is room for it.
std::string FitToWidth(std::string_view text, std::size_t width);

// `text` as one line that only prints: escape sequences and control characters removed, a tab
// as a space, and after a carriage return only what follows it (a progress display that redraws
// its line shows its newest state).
std::string PrintableLine(std::string_view text);

}  // namespace stratoweft::output
