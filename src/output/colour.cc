/*
 * Builds one attribute's SGR start and reset strings at construction and wraps texts in them.
 * NO_COLOR is read only then, and a disabled Colour keeps both strings empty, so wrapping yields
 * the bare text.
 */
#include "output/colour.h"

#include <fmt/format.h>

#include <cstdlib>

namespace stratoweft::output {

bool NoColor() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

// Code 22 ends bold and faint without clearing a colour, while every other attribute resets fully
// with 0.
int ResetCode(Attribute attribute) {
  switch (attribute) {
    case Attribute::kBold:
    case Attribute::kFaint:
      return 22;
    default:
      return 0;
  }
}

Colour::Colour(Attribute attribute) : enabled_(!NoColor()) {
  if (enabled_) {
    start_ = fmt::format("\033[{}m", static_cast<int>(attribute));
    reset_ = fmt::format("\033[{}m", ResetCode(attribute));
  }
}

std::string Colour::Sprint(std::string_view text) const {
  std::string out;
  AppendTo(out, text);
  return out;
}

void Colour::AppendTo(std::string& out, std::string_view text) const {
  out.reserve(out.size() + start_.size() + text.size() + reset_.size());
  out += start_;
  out += text;
  out += reset_;
}

}  // namespace stratoweft::output
