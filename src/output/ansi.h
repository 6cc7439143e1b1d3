#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/stream.h"

namespace stratoweft::output {

// The reset sequence that Margin compares the carried colour against, byte for byte.
inline constexpr std::string_view kResetSequence = "\033[0m";

// The last style sequence in `line`, or an empty view. A style sequence is ESC, "[", one or more
// bytes other than "m", then "m" (the regular expression \033\[[^m]+m); the matches are taken
// left to right without overlap, so ESC "[m" is not one and an ESC inside a match is part of it.
std::string_view LastStyleSequence(std::string_view line);

// Removes colour and style sequences from a stream: ESC, "[", an optional parameter list that
// starts with a digit and holds digits and semicolons, then "m" (the regular expression
// \x1b\[([0-9][0-9;]*)*m, so ESC "[m" goes too). No such sequence spans a line feed, so cutting
// the input into arbitrary chunks gives the same result as going line by line.
class AnsiStripper {
 public:
  explicit AnsiStripper(BufferedWriter& out) : out_(out) {}
  void Feed(std::string_view chunk);
  // Writes a sequence that the input ended in the middle of, as the text it is.
  void Finish();

 private:
  enum class State { kText, kEsc, kBracket, kParams };
  // Advances the state by one byte of a possible sequence; false when the byte ended the
  // candidate without a match and must be looked at again as text.
  bool Step(char c);

  BufferedWriter& out_;
  State state_ = State::kText;
  std::string pending_;
};

// Copies `src` to `dst` without colour and style sequences and returns the number of bytes
// written. The first read or write failure ends the copy and is returned with the bytes written
// before it. Text after the last line feed is copied as well.
Result<std::size_t> StripAnsi(Reader& src, Writer& dst);

// The same for a text in memory.
std::string StripAnsi(std::string_view text);

}  // namespace stratoweft::output
