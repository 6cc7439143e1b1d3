#pragma once

#include <map>
#include <string>
#include <string_view>

#include "hcl/value.h"

// The canonical writer: values become hclwrite's token sequence, which then goes through
// hclwrite's formatting pass (indentation, spacing, alignment of "=" within runs of one-line
// assignments), so the bytes equal what HashiCorp's Go library writes.
namespace stratoweft::hcl {

// hclwrite's escaping of a quoted string's content (the text must already be NFC, as every
// Value string is): \n \r \t \" \\, "${"/"%{" doubled, other non-printable characters as
// \uXXXX or \UXXXXXXXX in lowercase hex, everything else raw.
std::string EscapeString(std::string_view text);

// The formatted expression text of one value, as hclwrite.TokensForValue prints it (the
// nesting layout assumes the expression starts at column 0).
std::string FormatValue(const Value& value);

// A body with one attribute per entry, in ascending byte order of the name, one empty line
// between two attributes. Names are written as given; callers that take names from users
// check them with ValidIdentifier (hcl/unicode.h) first.
std::string WriteAttributes(const ValueMap& attributes);

// A `locals { ... }` block: every attribute is preceded by the line comment `comment` (starting
// with "#", without the newline; none when empty) and assigned the NFC-normalised value as a
// quoted string.
std::string WriteLocalsBlock(const std::map<std::string, std::string>& locals,
                             std::string_view comment);

}  // namespace stratoweft::hcl
