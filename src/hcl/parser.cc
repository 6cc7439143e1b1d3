// The entry point, and the error recovery that every part of the parser uses.

#include "hcl/parser.h"

#include <fmt/format.h>

#include "hcl/parser_impl.h"
#include "hcl/read.h"
#include "hcl/unicode.h"

namespace stratoweft::hcl::internal {

// Walks the input one UTF-8 rune at a time and escapes it the way Go's strconv.Quote does. When
// DecodeRune yields U+FFFD from a single byte of 0x80 or above, only that byte is written as \x
// plus two hex digits and skipped. A genuine U+FFFD in the input decodes with length 3, so it
// still reaches the printable branch below.
std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += "\\x";
      out.push_back(kHex[static_cast<unsigned char>(s[i]) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(s[i]) & 0xF]);
      ++i;
      continue;
    }
    i += len;
    // Quote, backslash and the named control escapes are handled first, and `continue` skips the
    // generic branches. A tab therefore becomes \t, never \x09.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(c)) {
      AppendUtf8(out, c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(c));
    }
  }
  out += "\"";
  return out;
}

namespace {

// Maps each opening token to its closer and each closer back to its opener, for the recovery
// routines. Both template openers close with kTemplateSeqEnd, but that maps back only to
// kTemplateInterp, which is why Recover folds kTemplateControl into kTemplateInterp. Every other
// token gives kNil.
T OppositeBracket(T t) {
  switch (t) {
    case T::kOBrace:
      return T::kCBrace;
    case T::kOBrack:
      return T::kCBrack;
    case T::kOParen:
      return T::kCParen;
    case T::kOQuote:
      return T::kCQuote;
    case T::kOHeredoc:
      return T::kCHeredoc;
    case T::kCBrace:
      return T::kOBrace;
    case T::kCBrack:
      return T::kOBrack;
    case T::kCParen:
      return T::kOParen;
    case T::kCQuote:
      return T::kOQuote;
    case T::kCHeredoc:
      return T::kOHeredoc;
    case T::kTemplateControl:
    case T::kTemplateInterp:
      return T::kTemplateSeqEnd;
    case T::kTemplateSeqEnd:
      return T::kTemplateInterp;
    default:
      return T::kNil;
  }
}

}  // namespace

// The body is parsed into a local list first, so that an abort can replace every diagnostic in the
// result with the single nesting error. Otherwise the collected diagnostics are appended after any
// already in the result.
void Parser::ParseFile() {
  Diagnostics diags;
  ParseBody(T::kEOF, &result_->body, &diags);
  if (aborted_) {
    result_->diagnostics.clear();
    result_->diagnostics.push_back(abort_diag_);
    return;
  }
  for (auto& d : diags) result_->diagnostics.push_back(std::move(d));
}

// Once depth_ exceeds twice kMaxNesting plus four, the diagnostic is recorded at the next token's
// range. aborted_ makes NextToken return only EOF, so every caller sees the end of input.
// recovery_ makes Report drop later errors. Later calls return true at once and keep the first
// diagnostic.
bool Parser::TooDeep() {
  if (aborted_) return true;
  if (depth_ <= 2 * kMaxNesting + 4) return false;
  abort_diag_ = Diagnostic{
      "Nesting too deep",
      fmt::format("Values in a variable file may be nested at most {} levels deep.", kMaxNesting),
      Peek().range,
      {}};
  aborted_ = true;
  recovery_ = true;
  return true;
}

// Reads until the `end` that balances the construct in hand and returns it, or returns EOF. Only
// openers of the matching kind are counted. With end kCParen over "a(b)c)", the inner "(" raises
// nest to 1, its ")" lowers it to 0, and the second ")" is returned.
Token Parser::Recover(T end) {
  T start = OppositeBracket(end);
  recovery_ = true;
  int nest = 0;
  for (;;) {
    Token tok = Read();
    T ty = tok.type;
    // A %{ opener must count as nesting here, and OppositeBracket names only kTemplateInterp as
    // the start, so the two are treated alike.
    if (end == T::kTemplateSeqEnd && ty == T::kTemplateControl) ty = T::kTemplateInterp;
    if (ty == start) {
      ++nest;
    } else if (ty == end) {
      if (nest < 1) return tok;
      --nest;
    } else if (ty == T::kEOF) {
      return tok;
    }
  }
}

// Skips to the newline that ends the current item, ignoring newlines inside any open bracket,
// quote, heredoc or template sequence, and stops at EOF in any case. A closer pops down to its
// matching opener and discards unmatched openers above it. For example, with "[" and "(" open, "]"
// pops both. A closer with no match empties the stack.
void Parser::RecoverAfterBodyItem() {
  recovery_ = true;
  std::vector<T> open;
  for (;;) {
    Token tok = Read();
    switch (tok.type) {
      case T::kNewline:
        if (open.empty()) return;
        break;
      case T::kEOF:
        return;
      case T::kOBrace:
      case T::kOBrack:
      case T::kOParen:
      case T::kOQuote:
      case T::kOHeredoc:
      case T::kTemplateInterp:
      case T::kTemplateControl:
        open.push_back(tok.type);
        break;
      case T::kCBrace:
      case T::kCBrack:
      case T::kCParen:
      case T::kCQuote:
      case T::kCHeredoc: {
        T opener = OppositeBracket(tok.type);
        while (!open.empty() && open.back() != opener) open.pop_back();
        if (!open.empty()) open.pop_back();
        break;
      }
      // A sequence end closes whichever template opener is nearest, interpolation or control.
      case T::kTemplateSeqEnd:
        while (!open.empty() && open.back() != T::kTemplateInterp &&
               open.back() != T::kTemplateControl) {
          open.pop_back();
        }
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
  }
}

// The Parser holds references to tokens and filename, which therefore need to live only for this
// call. Everything it produces goes into *result.
void ParseConfig(const Tokens& tokens, const std::string& filename, ParseResult* result) {
  Parser parser(tokens, filename, result);
  parser.ParseFile();
}

}  // namespace stratoweft::hcl::internal
