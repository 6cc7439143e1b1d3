/*
 * Finds string values of attributes in top-level blocks by walking the scanner's tokens with a
 * brace-depth counter, without building a syntax tree. A matching identifier at depth 0 and at the
 * start of a line, followed by bare or quoted labels and an opening brace, makes that block's body
 * depth 1. Closing back below that depth leaves it. Inside, only `name = "text"` at exactly depth
 * 1 is taken, so attributes of nested blocks are skipped.
 */
#include "hcl/blocks.h"

#include <cstddef>

#include "hcl/scanner.h"

namespace stratoweft::hcl {

using internal::T;

std::vector<std::string> BlockStrings(std::string_view source, std::string_view type,
                                      std::string_view name) {
  const internal::Tokens tokens = internal::Scan(source);
  // Comments carry no meaning here; dropping them keeps the lookahead below simple.
  std::vector<const internal::Token*> list;
  list.reserve(tokens.list.size());
  for (const internal::Token& t : tokens.list) {
    if (t.type != T::kComment) list.push_back(&t);
  }
  auto is = [&](std::size_t i, T type_of) { return i < list.size() && list[i]->type == type_of; };

  std::vector<std::string> found;
  int depth = 0;
  // The depth at which the wanted block's body starts, or -1 outside such a block.
  int block = -1;
  bool line_start = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const internal::Token& t = *list[i];
    // The first token counts as at a line start; after that only a token right after a newline
    // does.
    const bool at_line_start = line_start;
    line_start = t.type == T::kNewline;
    if (t.type == T::kOBrace) {
      ++depth;
      continue;
    }
    if (t.type == T::kCBrace) {
      // A stray closing brace never drives the depth below zero.
      if (depth > 0) --depth;
      if (depth < block) block = -1;
      continue;
    }
    if (t.type != T::kIdent || !at_line_start) continue;
    if (depth == 0 && tokens.Text(t) == type) {
      // Labels, quoted or bare, then the body.
      std::size_t j = i + 1;
      while (j < list.size()) {
        if (is(j, T::kIdent)) {
          ++j;
        } else if (is(j, T::kOQuote)) {
          while (j < list.size() && !is(j, T::kCQuote) && !is(j, T::kNewline)) ++j;
          // A quoted label broken by a newline or the end of input stops the label scan; no brace
          // follows it, so no block is entered.
          if (!is(j, T::kCQuote)) break;
          ++j;
        } else {
          break;
        }
      }
      if (is(j, T::kOBrace)) {
        depth = 1;
        block = 1;
        // The loop's ++i then steps past the opening brace.
        i = j;
        line_start = false;
      }
      continue;
    }
    if (block < 0 || depth != block || tokens.Text(t) != name) continue;
    if (is(i + 1, T::kEqual) && is(i + 2, T::kOQuote) && is(i + 3, T::kQuotedLit) &&
        is(i + 4, T::kCQuote)) {
      const std::string_view text = tokens.Text(*list[i + 3]);
      // A backslash or the $${ and %%{ escapes would need unescaping, so such values are dropped;
      // an interpolation splits the string into more tokens and misses the pattern above.
      if (text.find('\\') == std::string_view::npos && text.find("$${") == std::string_view::npos &&
          text.find("%%{") == std::string_view::npos) {
        found.emplace_back(text);
      }
      i += 4;
    } else if (is(i + 1, T::kEqual) && is(i + 2, T::kOQuote) && is(i + 3, T::kCQuote)) {
      // The form with nothing between the quotes yields an empty string.
      found.emplace_back();
      i += 3;
    }
  }
  return found;
}

}  // namespace stratoweft::hcl
