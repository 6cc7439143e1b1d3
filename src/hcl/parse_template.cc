// String literals and templates, quoted and heredoc, with their directives.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "hcl/parser_impl.h"
#include "hcl/unicode.h"

namespace stratoweft::hcl::internal {

namespace {

const char kUnterminatedTemplateDetail[] = "No closing marker was found for the string.";

// Splits a string literal token into the slices of hclsyntax's scanStringLit: escape
// sequences, template escapes and newlines each form a slice, the text between them too.
std::vector<std::string_view> ScanStringLit(std::string_view data, bool quoted) {
  // Slices point into data, so they stay valid only while the token text they came from is alive;
  // the loop emits each special sequence as its own slice and flushes the plain run before it.
  std::vector<std::string_view> slices;
  // lit_start marks where the pending run of ordinary bytes began; flush emits that run only when
  // it is non-empty, so adjacent special slices produce no empty slices between them.
  size_t lit_start = 0;
  size_t p = 0;
  auto flush = [&](size_t at) {
    if (lit_start < at) slices.push_back(data.substr(lit_start, at - lit_start));
  };
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  while (p < data.size()) {
    char c = data[p];
    size_t len = 0;
    if (quoted && c == '\\') {
      if (p + 1 < data.size() && (data[p + 1] == 'u' || data[p + 1] == 'U')) {
        size_t max = data[p + 1] == 'u' ? 4 : 8;
        len = 2;
        while (len - 2 < max && p + len < data.size() && is_hex(data[p + len])) ++len;
      } else {
        // Any other backslash takes the following character as its selector, with its length from
        // AnyUtf8Len; a backslash at the very end of the data becomes a one-byte slice.
        len = 1;
        if (p + 1 < data.size()) {
          size_t n = AnyUtf8Len(data, p + 1);
          len += n;
        }
      }
    } else if (c == '$' || c == '%') {
      // A lone "$" or "%" is a one-byte slice, "$$" two bytes and "$${" three; only the three-byte
      // form is later rewritten to "${".
      len = 1;
      if (p + 1 < data.size() && data[p + 1] == c) {
        len = 2;
        if (p + 2 < data.size() && data[p + 2] == '{') len = 3;
      }
    } else if (c == '\r') {
      // CRLF is kept as one slice so AdvanceForSlice counts it as a single line break.
      len = (p + 1 < data.size() && data[p + 1] == '\n') ? 2 : 1;
    } else if (c == '\n') {
      len = 1;
    }
    // Ordinary bytes just extend the current run.
    if (len == 0) {
      ++p;
      continue;
    }
    flush(p);
    slices.push_back(data.substr(p, len));
    p += len;
    lit_start = p;
  }
  // Emits any text after the last special sequence.
  flush(p);
  return slices;
}

// Moves pos to the end of slice: a line-break slice moves to column 1 of the next line, and
// anything else is handed to AdvancePosition through local copies of the line and column.
void AdvanceForSlice(std::string_view slice, Pos* pos) {
  // Like HCL: a cluster starting with CR or LF starts a new line.
  if (slice == "\r" || slice == "\n" || slice == "\r\n") {
    ++pos->line;
    pos->column = 1;
    return;
  }
  int line = pos->line;
  int column = pos->column;
  AdvancePosition(slice, &line, &column);
  pos->line = line;
  pos->column = column;
}

// Only the closing directive kinds have names here; every other kind reports "endfor", so callers
// pass only else, endif or endfor tokens.
const char* DirectiveName(TemplateToken::Kind k) {
  switch (k) {
    case TemplateToken::kEndIf:
      return "endif";
    case TemplateToken::kElse:
      return "else";
    default:
      return "endfor";
  }
}

// Strips trailing whitespace one code point at a time: k walks back over UTF-8 continuation bytes
// (10xxxxxx) to the last lead byte, and stripping stops at a non-space or at a decode that does
// not end exactly at the string's end. For example "ab \t" is cut to "ab " and then to "ab".
void TrimRightSpace(std::string* s) {
  while (!s->empty()) {
    size_t k = s->size() - 1;
    while (k > 0 && (static_cast<unsigned char>((*s)[k]) & 0xC0) == 0x80) --k;
    size_t len;
    char32_t c = DecodeRune(*s, k, &len);
    if (k + len != s->size() || !IsSpace(c)) break;
    s->resize(k);
  }
}

// Returns the byte length of the leading whitespace; "  x" gives 2, and an all-space string gives
// its full size.
size_t LeftSpaceBytes(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    if (!IsSpace(c)) break;
    i += len;
  }
  return i;
}

// Chooses the diagnostic from the token found where the closing brace was expected: end of file, a
// colon, a quote while inside a quoted template, or anything else.
Diagnostic UnclosedInterpolation(const Token& close, T end, Range start_range) {
  if (close.type == T::kEOF) {
    return Diag("Unclosed template interpolation sequence",
                "There is no closing brace for this interpolation sequence before the end of "
                "the file. This might be caused by incorrect nesting inside the given "
                "expression.",
                start_range);
  }
  if (close.type == T::kColon) {
    return Diag("Extra characters after interpolation expression",
                "Template interpolation doesn't expect a colon at this location. Did you intend "
                "this to be a literal sequence to be processed as part of another language? If "
                "so, you can escape it by starting with \"$${\" instead of just \"${\".",
                close.range, RangeBetween(start_range, close.range));
  }
  // Reaching a quote mark while the template ends at a closing quote means the string ended before
  // the brace; in a heredoc a quote is only extra characters.
  if ((close.type == T::kCQuote || close.type == T::kOQuote) && end == T::kCQuote) {
    return Diag("Unclosed template interpolation sequence",
                "There is no closing brace for this interpolation sequence before the end of "
                "the quoted template. This might be caused by incorrect nesting inside the "
                "given expression.",
                start_range);
  }
  return Diag("Extra characters after interpolation expression",
              "Expected a closing brace to end the interpolation expression, but found extra "
              "characters.\n\nThis can happen when you include interpolation syntax for "
              "another language, such as shell scripting, but forget to escape the "
              "interpolation start token. If this is an embedded sequence for another "
              "language, escape it by starting with \"$${\" instead of just \"${\".",
              close.range, RangeBetween(start_range, close.range));
}

// Levenshtein suggestion among the directive keywords, as hclsyntax's nameSuggestion.
std::string NameSuggestion(std::string_view given) {
  // The first keyword, in this order, within edit distance 2 is returned. For example "esle" is 4
  // edits from "if" and from "for" but 2 from "else", so "else" is suggested.
  static const char* kWords[] = {"if", "for", "else", "endif", "endfor"};
  for (const char* w : kWords) {
    std::string_view s(w);
    // prev holds the distances from the first i-1 characters of given to each prefix of s and
    // starts as the row for an empty given.
    std::vector<size_t> prev(s.size() + 1), cur(s.size() + 1);
    for (size_t j = 0; j <= s.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= given.size(); ++i) {
      cur[0] = i;
      for (size_t j = 1; j <= s.size(); ++j) {
        size_t cost = given[i - 1] == s[j - 1] ? 0 : 1;
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      }
      // After the swap prev is the finished row for i characters, and cur is reused as scratch for
      // the next row.
      prev.swap(cur);
    }
    // prev[s.size()] is now the full edit distance between given and this keyword.
    if (prev[s.size()] < 3) return std::string(s);
  }
  return "";
}

// Removes the indentation shared by all non-blank lines. A part starts a line when it is first or
// follows a literal ending in '\n'.
void FlushHeredocTemplateParts(std::vector<TemplateToken>* parts) {
  if (parts->empty()) return;
  // min_spaces stays SIZE_MAX only when no line start counts; in that case adjust is empty, so
  // nothing is changed.
  size_t min_spaces = SIZE_MAX;
  bool newline = true;
  std::vector<TemplateToken*> adjust;
  for (auto& tok : *parts) {
    if (newline) {
      newline = false;
      size_t spaces = 0;
      if (tok.kind == TemplateToken::kLiteral) {
        size_t space_bytes = LeftSpaceBytes(tok.value);
        // Blank lines (only whitespace, ending in '\n') neither lower the minimum nor get trimmed.
        bool blank =
            space_bytes == tok.value.size() && !tok.value.empty() && tok.value.back() == '\n';
        if (blank) {
          spaces = SIZE_MAX;
        } else {
          // Indentation is measured in grapheme clusters, not bytes.
          spaces = GraphemeCount(std::string_view(tok.value).substr(0, space_bytes));
          adjust.push_back(&tok);
        }
      } else if (tok.kind == TemplateToken::kEnd) {
        break;
      }
      if (spaces < min_spaces) min_spaces = spaces;
    }
    if (tok.kind == TemplateToken::kLiteral && !tok.value.empty() && tok.value.back() == '\n') {
      newline = true;
    }
  }
  // Example: line starts "    a\n" and "  b\n" give min_spaces 2, so they become "  a\n" and
  // "b\n".
  for (TemplateToken* lit : adjust) {
    // Drop min_spaces grapheme clusters from the front.
    std::string_view v = lit->value;
    size_t bytes = 0;
    for (size_t k = 0; k < min_spaces && bytes < v.size(); ++k) {
      size_t len;
      DecodeRune(v, bytes, &len);
      size_t next = bytes + len;
      // Extend over the code points that join this cluster (combining marks and the like).
      while (next < v.size()) {
        size_t l2;
        DecodeRune(v, next, &l2);
        // The next code point joins the cluster only while the run from bytes still counts as a
        // single grapheme.
        if (GraphemeCount(v.substr(bytes, next + l2 - bytes)) != 1) break;
        next += l2;
      }
      bytes = next;
    }
    lit->value.erase(0, bytes);
    // Each adjusted literal had at least min_spaces leading clusters, so the column moves by
    // exactly min_spaces and the byte offset by the bytes removed.
    lit->range.start.column += static_cast<int>(min_spaces);
    lit->range.start.byte += bytes;
  }
}

}  // namespace

std::string Parser::ParseQuotedStringLiteral(Diagnostics* diags) {
  // Consumes the opening quote; its range anchors every diagnostic's context span. Decoded literal
  // pieces are concatenated until the closing quote, and a partial string is still returned when
  // an error is found.
  Token oquote = Read();
  std::string ret;
  for (;;) {
    Token tok = Read();
    if (tok.type == T::kCQuote) break;
    if (tok.type == T::kQuotedLit) {
      ret += ParseStringLiteralToken(tok, diags);
      continue;
    }
    if (tok.type == T::kTemplateControl || tok.type == T::kTemplateInterp) {
      const char* which = tok.type == T::kTemplateControl ? "%" : "$";
      diags->push_back(Diag("Invalid string literal",
                            fmt::format("Template sequences are not allowed in this string. To "
                                        "include a literal \"{0}\", double it (as \"{0}{0}\") "
                                        "to escape it.",
                                        which),
                            tok.range, RangeBetween(oquote.range, tok.range)));
      // Skips the rejected sequence up to its closing brace and keeps reading the string.
      Recover(T::kTemplateSeqEnd);
      continue;
    }
    if (tok.type == T::kEOF) {
      diags->push_back(Diag("Unterminated string literal",
                            "Unable to find the closing quote mark before the end of the file.",
                            tok.range, RangeBetween(oquote.range, tok.range)));
      break;
    }
    diags->push_back(Diag("Invalid string literal", "This item is not valid in a string literal.",
                          tok.range, RangeBetween(oquote.range, tok.range)));
    // Any other token abandons the literal after recovering to the closing quote.
    Recover(T::kCQuote);
    break;
  }
  return ret;
}

std::string Parser::ParseStringLiteralToken(const Token& tok, Diagnostics* diags) {
  // Only quoted literals handle backslash escapes; heredoc text keeps backslashes as written.
  bool quoted = tok.type == T::kQuotedLit;
  std::string_view text = tokens_.Text(tok);
  std::string ret;
  ret.reserve(text.size());
  // Fast path: text with none of the special characters is copied as it is, with no slicing or
  // range tracking.
  if (quoted ? text.find_first_of("\\$%\r\n") == std::string_view::npos
             : text.find_first_of("$%\r\n") == std::string_view::npos) {
    ret.assign(text);
    return ret;
  }
  Range rng = tok.range;
  // rng starts zero-width at the token start and is moved slice by slice, so each diagnostic
  // points at just the offending escape.
  rng.end = rng.start;
  for (std::string_view slice : ScanStringLit(text, quoted)) {
    if (slice.empty()) continue;
    rng.start = rng.end;
    rng.end.byte += slice.size();
    AdvanceForSlice(slice, &rng.end);
    if (quoted && slice[0] == '\\') {
      if (slice.size() < 2) {
        diags->push_back(Diag("Invalid escape sequence",
                              "Backslash must be followed by an escape sequence selector "
                              "character.",
                              rng));
        // Invalid escapes append the raw slice, keeping the text as written while the diagnostic
        // is reported.
        ret += slice;
        continue;
      }
      switch (slice[1]) {
        case 'n':
          ret.push_back('\n');
          continue;
        case 'r':
          ret.push_back('\r');
          continue;
        case 't':
          ret.push_back('\t');
          continue;
        case '"':
          ret.push_back('"');
          continue;
        case '\\':
          ret.push_back('\\');
          continue;
        case 'u':
        case 'U': {
          if (slice[1] == 'u' && slice.size() != 6) {
            diags->push_back(Diag("Invalid escape sequence",
                                  "The \\u escape sequence must be followed by four hexadecimal "
                                  "digits.",
                                  rng));
            ret += slice;
            continue;
          }
          if (slice[1] == 'U' && slice.size() != 10) {
            diags->push_back(Diag("Invalid escape sequence",
                                  "The \\U escape sequence must be followed by eight "
                                  "hexadecimal digits.",
                                  rng));
            ret += slice;
            continue;
          }
          unsigned long num = std::strtoul(std::string(slice.substr(2)).c_str(), nullptr, 16);
          // Surrogate code points and values above U+10FFFF have no UTF-8 encoding.
          if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
            diags->push_back(Diag("Invalid escape sequence",
                                  fmt::format("Cannot encode character U+{:04x} in UTF-8.", num),
                                  rng));
            ret += slice;
            continue;
          }
          AppendUtf8(ret, static_cast<char32_t>(num));
          continue;
        }
        default:
          diags->push_back(Diag("Invalid escape sequence",
                                fmt::format("The symbol {} is not a valid escape sequence "
                                            "selector.",
                                            GoQuote(slice.substr(1))),
                                rng));
          // An unknown selector is kept without its backslash.
          ret += slice.substr(1);
          continue;
      }
    }
    // Only the three-byte "$${" or "%{{" form is an escape, becoming "${" or "%{"; a bare "$$"
    // falls through unchanged.
    if ((slice[0] == '$' || slice[0] == '%') && slice.size() == 3 && slice[1] == slice[0] &&
        slice[2] == '{') {
      ret.push_back(slice[0]);
      ret.push_back('{');
      continue;
    }
    ret += slice;
  }
  return ret;
}

void Parser::ParseTemplateInner(T end, bool flush, std::vector<Expr*>* exprs, bool* passthru,
                                Diagnostics* diags) {
  // parts always ends with a kEnd token, so the loop below stops there.
  std::vector<TemplateToken> parts = ParseTemplateParts(end, diags);
  // flush applies the shared-indentation stripping for flush heredocs.
  if (flush) FlushHeredocTemplateParts(&parts);
  size_t pos = 0;
  // Each call consumes at least one part or returns with pos on kEnd.
  while (parts[pos].kind != TemplateToken::kEnd) {
    exprs->push_back(ParseTemplateExpr(parts, &pos, diags));
  }
  *passthru = parts.size() == 2 && parts[0].kind == TemplateToken::kInterp;
}

Expr* Parser::LiteralString(std::string value, Range range) {
  Expr* e = New(E::kLiteral, range);
  e->value = Value::String(value);
  return e;
}

Expr* Parser::ParseTemplateExpr(std::vector<TemplateToken>& parts, size_t* pos,
                                Diagnostics* diags) {
  // Returns one expression for the part at *pos and advances *pos past what it used.
  TemplateToken& tok = parts[*pos];
  switch (tok.kind) {
    case TemplateToken::kLiteral:
      ++*pos;
      // The literal's value is moved out because its part has been consumed.
      return LiteralString(std::move(tok.value), tok.range);
    case TemplateToken::kInterp:
      ++*pos;
      return tok.expr;
    case TemplateToken::kIf:
    case TemplateToken::kFor:
      return ParseTemplateDirective(parts, pos, diags);
    case TemplateToken::kEnd:
      // kEnd is not consumed, so the caller's loop sees it and stops.
      diags->push_back(Diag("Unexpected end of template",
                            "The control directives within this template are unbalanced.",
                            tok.range));
      return Placeholder(tok.range);
    default:
      // A stray else, endif or endfor is consumed and replaced by a placeholder so parsing
      // continues.
      ++*pos;
      diags->push_back(Diag(fmt::format("Unexpected {} directive", DirectiveName(tok.kind)),
                            "The control directives within this template are unbalanced.",
                            tok.range));
      return Placeholder(tok.range);
  }
}

Expr* Parser::ParseTemplateDirective(std::vector<TemplateToken>& parts, size_t* pos,
                                     Diagnostics* diags) {
  // Guard is held while the directive's body is parsed, and TooDeep is checked before each nested
  // item.
  Guard guard(this);
  TemplateToken open = parts[*pos];
  ++*pos;
  bool is_if = open.kind == TemplateToken::kIf;
  bool in_else = false;
  std::vector<Expr*> content;
  for (;;) {
    TemplateToken& next = parts[*pos];
    // The end marker is left unconsumed so the outer loop still terminates.
    if (next.kind == TemplateToken::kEnd) {
      diags->push_back(
          Diag("Unexpected end of template",
               fmt::format("The {} directive at {} is missing its corresponding {} directive.",
                           is_if ? "if" : "for", RangeString(filename_, open.range),
                           is_if ? "endif" : "endfor"),
               next.range));
      return Placeholder(next.range);
    }
    if (next.kind == TemplateToken::kEndIf || next.kind == TemplateToken::kElse ||
        next.kind == TemplateToken::kEndFor) {
      // Every closing directive is consumed before being matched against the opener.
      ++*pos;
      if (is_if && next.kind == TemplateToken::kElse) {
        if (!in_else) {
          in_else = true;
          continue;
        }
        // A second else is reported and then falls through to return a placeholder.
        diags->push_back(Diag("Unexpected else directive",
                              fmt::format("Already in the else clause for the if started at {}.",
                                          RangeString(filename_, open.range)),
                              next.range));
      } else if (is_if && next.kind == TemplateToken::kEndIf) {
        // The conditional's children are the condition followed by all content items in order.
        Expr* e = New(E::kConditional, RangeBetween(open.range, next.range));
        e->children.push_back(open.expr);
        for (Expr* c : content) e->children.push_back(c);
        return e;
      } else if (!is_if && next.kind == TemplateToken::kEndFor) {
        Expr* e = New(E::kTemplateJoin, RangeBetween(open.range, next.range));
        Expr* f = New(E::kFor, e->range);
        // Only the collection expression is attached under the for node.
        f->children = {open.expr};
        e->children = {f};
        return e;
      } else if (!is_if && next.kind == TemplateToken::kElse) {
        diags->push_back(Diag("Unexpected else directive",
                              "An else clause is not expected for a for directive.", next.range));
      } else if (is_if) {
        diags->push_back(Diag(fmt::format("Unexpected {} directive", DirectiveName(next.kind)),
                              fmt::format("Expecting an endif directive for the if started at "
                                          "{}.",
                                          RangeString(filename_, open.range)),
                              next.range));
      } else {
        diags->push_back(Diag(fmt::format("Unexpected {} directive", DirectiveName(next.kind)),
                              fmt::format("Expecting an endfor directive corresponding to the "
                                          "for directive at {}.",
                                          RangeString(filename_, open.range)),
                              next.range));
      }
      // Every mismatched closer ends the directive with a placeholder.
      return Placeholder(next.range);
    }
    if (TooDeep()) return Placeholder(next.range);
    // Nested items, including nested directives, are parsed recursively.
    content.push_back(ParseTemplateExpr(parts, pos, diags));
  }
}

std::vector<TemplateToken> Parser::ParseTemplateParts(T end, Diagnostics* diags) {
  // Builds a flat list of literal, interpolation and directive parts until the end token, always
  // closed by a kEnd part; directive nesting is resolved later by ParseTemplateDirective.
  std::vector<TemplateToken> parts;
  Range start_range = NextRange();
  // ltrim_next and next_can_trim_prev carry a "~" trim marker only to the next token; both are
  // cleared at the start of each iteration.
  bool ltrim_next = false;
  bool next_can_trim_prev = false;
  Range end_range;
  for (;;) {
    Token next = Read();
    if (next.type == end) {
      end_range = next.range;
      break;
    }
    bool ltrim = ltrim_next;
    ltrim_next = false;
    bool can_trim_prev = next_can_trim_prev;
    next_can_trim_prev = false;
    if (next.type == T::kStringLit || next.type == T::kQuotedLit) {
      std::string str = ParseStringLiteralToken(next, diags);
      // A "~}" on the previous sequence removes this literal's leading whitespace.
      if (ltrim) str.erase(0, LeftSpaceBytes(str));
      parts.push_back(TemplateToken{TemplateToken::kLiteral, std::move(str), nullptr, next.range});
      next_can_trim_prev = true;
      continue;
    }
    if (next.type == T::kTemplateInterp || next.type == T::kTemplateControl) {
      std::string_view opener = tokens_.Text(next);
      // A three-byte opener ending in "~" trims the trailing whitespace of the literal right
      // before it, but only if that literal was the previous token.
      if (can_trim_prev && opener.size() == 3 && opener[2] == '~' && !parts.empty() &&
          parts.back().kind == TemplateToken::kLiteral) {
        TrimRightSpace(&parts.back().value);
      }
    }
    if (next.type == T::kTemplateInterp) {
      // Each PushNewlines(false) is matched by a PopNewlines on every path out of the sequence,
      // including the fail lambda.
      PushNewlines(false);
      Expr* expr = ParseExpression(diags);
      Token close = Peek();
      if (close.type != T::kTemplateSeqEnd) {
        Recover(T::kTemplateSeqEnd, diags, UnclosedInterpolation(close, end, start_range));
      } else {
        Read();
        // A two-byte closer starting with "~" asks for the next literal to be left-trimmed.
        if (tokens_.Text(close).size() == 2 && tokens_.Text(close)[0] == '~') ltrim_next = true;
      }
      PopNewlines();
      parts.push_back(
          TemplateToken{TemplateToken::kInterp, {}, expr, RangeBetween(next.range, close.range)});
      continue;
    }
    if (next.type == T::kTemplateControl) {
      PushNewlines(false);
      Token kw = Peek();
      if (kw.type != T::kIdent) {
        Recover(T::kTemplateSeqEnd, diags,
                Diag("Invalid template directive",
                     "A template directive keyword (\"if\", \"for\", etc) is expected at the "
                     "beginning of a %{ sequence.",
                     kw.range, RangeBetween(next.range, kw.range)));
        PopNewlines();
        continue;
      }
      Read();
      std::string_view word = tokens_.Text(kw);
      if (word == "if") {
        Expr* cond = ParseExpression(diags);
        // The range runs from the opener to the token after the parsed content, which is usually
        // the closing brace.
        parts.push_back(
            TemplateToken{TemplateToken::kIf, {}, cond, RangeBetween(next.range, NextRange())});
      } else if (word == "else") {
        parts.push_back(TemplateToken{
            TemplateToken::kElse, {}, nullptr, RangeBetween(next.range, NextRange())});
      } else if (word == "endif") {
        parts.push_back(TemplateToken{
            TemplateToken::kEndIf, {}, nullptr, RangeBetween(next.range, NextRange())});
      } else if (word == "for") {
        // fail reports at the offending token, skips to the sequence end and pops the newline
        // state; each caller then continues the loop.
        auto fail = [&](const char* detail) {
          Recover(T::kTemplateSeqEnd, diags, Diag("Invalid 'for' directive", detail, Peek().range));
          PopNewlines();
        };
        if (Peek().type != T::kIdent) {
          fail("For directive requires variable name after 'for'.");
          continue;
        }
        Read();
        if (Peek().type == T::kComma) {
          Read();
          if (Peek().type != T::kIdent) {
            fail("For directive requires value variable name after comma.");
            continue;
          }
          Read();
        }
        if (!IsKeyword(Peek(), "in")) {
          fail("For directive requires 'in' keyword after names.");
          continue;
        }
        Read();
        Expr* coll = ParseExpression(diags);
        // Only the collection expression is kept in the part; the loop variable names are read and
        // checked only.
        parts.push_back(
            TemplateToken{TemplateToken::kFor, {}, coll, RangeBetween(next.range, NextRange())});
      } else if (word == "endfor") {
        parts.push_back(TemplateToken{
            TemplateToken::kEndFor, {}, nullptr, RangeBetween(next.range, NextRange())});
      } else {
        // An unknown keyword gets a close match from the directive keywords when one exists.
        std::string suggestion = NameSuggestion(word);
        if (!suggestion.empty()) {
          suggestion = fmt::format(" Did you mean {}?", GoQuote(suggestion));
        }
        Recover(T::kTemplateSeqEnd, diags,
                Diag("Invalid template control keyword",
                     fmt::format("{} is not a valid template control keyword.{}", GoQuote(word),
                                 suggestion),
                     kw.range, RangeBetween(next.range, kw.range)));
        PopNewlines();
        continue;
      }
      Token close = Peek();
      if (close.type != T::kTemplateSeqEnd) {
        Recover(T::kTemplateSeqEnd, diags,
                Diag(fmt::format("Extra characters in {} marker", word),
                     "Expected a closing brace to end the sequence, but found extra characters.",
                     close.range, RangeBetween(start_range, close.range)));
      } else {
        Read();
        if (tokens_.Text(close).size() == 2 && tokens_.Text(close)[0] == '~') ltrim_next = true;
      }
      PopNewlines();
      continue;
    }
    // Any other token means the template was never closed; recovery runs to the end token, whose
    // range becomes the end marker's range.
    Token final_tok = Recover(end, diags,
                              Diag("Unterminated template string", kUnterminatedTemplateDetail,
                                   next.range, RangeBetween(start_range, next.range)));
    end_range = final_tok.range;
    break;
  }
  // An empty template gets one empty literal, zero-width at the end of the first token's range, so
  // it still yields a string.
  if (parts.empty()) {
    parts.push_back(TemplateToken{TemplateToken::kLiteral, "", nullptr,
                                  Range{start_range.end, start_range.end}});
  }
  parts.push_back(TemplateToken{TemplateToken::kEnd, {}, nullptr, end_range});
  return parts;
}

}  // namespace stratoweft::hcl::internal
