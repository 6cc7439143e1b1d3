#pragma once

#include <string>
#include <string_view>

namespace stratoweft::output {

// SGR attributes the program uses, with their codes.
enum class Attribute : int {
  kBold = 1,
  kFaint = 2,
  kRed = 31,
  kGreen = 32,
  kYellow = 33,
};

// Colour writes a piece of text wrapped in one SGR attribute and its reset. Sequences are always
// written, terminal or not; a non-empty NO_COLOR at the moment the colour is made turns it off.
class Colour {
 public:
  explicit Colour(Attribute attribute);

  // ESC [ code m, text, ESC [ reset m; or the bare text when disabled.
  std::string Sprint(std::string_view text) const;
  void AppendTo(std::string& out, std::string_view text) const;

  bool enabled() const { return enabled_; }
  // The opening and closing sequences (empty when disabled).
  const std::string& Start() const { return start_; }
  const std::string& Reset() const { return reset_; }

 private:
  bool enabled_;
  std::string start_;
  std::string reset_;
};

// True when NO_COLOR is set to a non-empty value right now.
bool NoColor();

// The reset code of an attribute: 22 for bold and faint, 0 for colours.
int ResetCode(Attribute attribute);

}  // namespace stratoweft::output
