/*
 * Turns HCL native-syntax source into a flat token list, then derives lexical diagnostics from
 * that list. Scan runs a Scanner that keeps a stack of modes (main, quoted string, heredoc) and
 * handles each step according to the top mode. Opening a quote, a heredoc or a template sequence
 * pushes a mode, and the matching close pops it; a brace counter tells a sequence's closing brace
 * from an ordinary one. Every token passes through Emit, which tracks line and column, so ranges
 * come out in source order. CheckInvalidTokens then walks the finished list and reports the token
 * kinds the grammar never accepts.
 */
#include "hcl/scanner.h"

#include <string>

#include "hcl/unicode.h"

namespace stratoweft::hcl::internal {

// Only the shape is checked: a lead byte of a 2-, 3- or 4-byte form, followed by the matching
// number of continuation bytes. Overlong forms and surrogates are not rejected here. For example,
// C3 A9 gives 2, a lone 80 gives 0, and E2 82 at the end of the data gives 0 because its third
// byte is missing. Callers must pass p inside data.
size_t AnyUtf8Len(std::string_view data, size_t p) {
  auto b = static_cast<unsigned char>(data[p]);
  size_t n;
  if (b < 0x80) return 1;
  if (b >= 0xC0 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF7) {
    n = 4;
  } else {
    return 0;
  }
  if (p + n > data.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(data[p + k]);
    if (c < 0x80 || c > 0xBF) return 0;
  }
  return n;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips IsSpace code points from both ends and returns a view into s. The backward pass skips
// continuation bytes to find where the last code point begins. If decoding from there does not end
// exactly at e, the tail is broken and trimming stops there rather than cutting into those bytes.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    char32_t c = DecodeRune(s, b, &len);
    if (!IsSpace(c)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the previous code point.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t len;
    char32_t c = DecodeRune(s, k, &len);
    if (k + len != e || !IsSpace(c)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

// The top of modes_ decides which scan routine handles the next byte.
enum class Mode : uint8_t { kMain, kString, kHeredoc };

// An open heredoc: its closing marker, and whether scanning is at the start of a heredoc line,
// which is the only place the marker can close it.
struct Heredoc {
  std::string_view marker;
  bool start_of_line;
};

class Scanner {
 public:
  // A leading UTF-8 BOM is dropped from data_, but base_ keeps its 3 bytes so that token byte
  // offsets still count from the start of the original source.
  explicit Scanner(std::string_view source) {
    if (source.substr(0, 3) == "\xEF\xBB\xBF") {
      base_ = 3;
      source.remove_prefix(3);
    }
    data_ = source;
    line_ = 1;
    column_ = 1;
    last_end_ = 0;
  }

  // Each scan routine consumes at least one byte and returns the next position, so the loop always
  // advances. Nothing checks that the mode stack is back to kMain at the end; the list simply
  // stops and gets a zero-width EOF token at the end of the data.
  Tokens Run() {
    out_.list.reserve(data_.size() / 8 + 4);
    modes_.push_back(Mode::kMain);
    size_t p = 0;
    while (p < data_.size()) {
      switch (modes_.back()) {
        case Mode::kMain:
          p = ScanMain(p);
          break;
        case Mode::kString:
          p = ScanString(p);
          break;
        case Mode::kHeredoc:
          p = ScanHeredoc(p);
          break;
      }
    }
    Emit(T::kEOF, data_.size(), data_.size());
    out_.data = data_;
    out_.base = base_;
    return std::move(out_);
  }

 private:
  // The start column is the previous end column plus the bytes skipped since the last token. In
  // main mode only spaces and tabs are skipped, and the other modes emit without gaps, so one
  // skipped byte is one column. The end position comes from AdvancePosition over the token text,
  // which counts grapheme clusters and line breaks. Example: a token ending at column 5, offset
  // 10, followed by one at offset 12 gives a start column of 7.
  void Emit(T type, size_t ts, size_t te) {
    Token t;
    t.type = type;
    t.range.start.line = line_;
    t.range.start.column = column_ + static_cast<int>(ts - last_end_);
    t.range.start.byte = ts + base_;
    int line = t.range.start.line;
    int column = t.range.start.column;
    AdvancePosition(data_.substr(ts, te - ts), &line, &column);
    t.range.end.line = line;
    t.range.end.column = column;
    t.range.end.byte = te + base_;
    line_ = line;
    column_ = column;
    last_end_ = te;
    out_.list.push_back(t);
  }

  // One character of "any other" input: broken UTF-8 byte or a character that no rule takes.
  size_t EmitOther(size_t p) {
    size_t n = AnyUtf8Len(data_, p);
    if (n == 0) {
      // A broken byte is consumed alone, so scanning picks up again at the very next byte.
      Emit(T::kBadUTF8, p, p + 1);
      return p + 1;
    }
    Emit(T::kInvalid, p, p + n);
    return p + n;
  }

  // Length of an identifier starting at p, or 0.
  size_t IdentLen(size_t p) const {
    size_t i = p;
    bool first = true;
    while (i < data_.size()) {
      auto b = static_cast<unsigned char>(data_[i]);
      size_t len = 1;
      char32_t c = b;
      if (b >= 0x80) {
        size_t any = AnyUtf8Len(data_, i);
        if (any == 0) break;
        c = DecodeRune(data_, i, &len);
        if (len != any) break;  // overlong or surrogate: not in the identifier tables
      }
      // An underscore may start a name and a hyphen may only continue one, so "foo-bar" gives 7
      // and "-x" gives 0.
      bool ok = first ? (IsIdStart(c) || c == '_') : (IsIdContinue(c) || c == '-');
      if (!ok) break;
      first = false;
      i += len;
    }
    return i - p;
  }

  // The caller has already seen a digit at p. last_good moves only after a digit, so a trailing
  // dot or a bare exponent letter is left out: "1.5e+3" gives 6, "1." gives 1, and "2e" gives 1.
  size_t NumberLen(size_t p) const {
    // digit (digit | '.' | [eE][+-]?digit)*, not ending in '.'
    size_t i = p + 1;
    size_t last_good = i;
    while (i < data_.size()) {
      char c = data_[i];
      if (IsDigit(c)) {
        ++i;
        last_good = i;
      } else if (c == '.') {
        ++i;
      } else if (c == 'e' || c == 'E') {
        size_t k = i + 1;
        if (k < data_.size() && (data_[k] == '+' || data_[k] == '-')) ++k;
        if (k < data_.size() && IsDigit(data_[k])) {
          i = k + 1;
          last_good = i;
        } else {
          break;
        }
      } else {
        break;
      }
    }
    return last_good - p;
  }

  bool At(size_t p, char c) const { return p < data_.size() && data_[p] == c; }

  // Records in ret_braces_ the brace depth at which this sequence will close. A '}' or '~}' met at
  // that depth ends the sequence, while braces opened inside it, such as an object's, are matched
  // first. After an interpolation, the current heredoc line can no longer be a bare marker.
  void BeginTemplateSeq(T type, size_t p, size_t len) {
    Emit(type, p, p + len);
    ++braces_;
    ret_braces_.push_back(braces_);
    if (!heredocs_.empty()) heredocs_.back().start_of_line = false;
    modes_.push_back(Mode::kMain);
  }

  size_t ScanMain(size_t p) {
    char c = data_[p];
    switch (c) {
      case ' ':
      case '\t': {
        // Spaces and tabs make no token; Emit recovers their width from the byte gap.
        size_t i = p;
        while (i < data_.size() && (data_[i] == ' ' || data_[i] == '\t')) ++i;
        return i;
      }
      // The comment token includes its newline, so no separate kNewline follows a line comment.
      case '#': {
        size_t i = data_.find('\n', p);
        size_t e = i == std::string_view::npos ? data_.size() : i + 1;
        Emit(T::kComment, p, e);
        return e;
      }
      case '/':
        if (At(p + 1, '/')) {
          size_t i = data_.find('\n', p);
          size_t e = i == std::string_view::npos ? data_.size() : i + 1;
          Emit(T::kComment, p, e);
          return e;
        }
        if (At(p + 1, '*')) {
          size_t i = data_.find("*/", p + 2);
          if (i != std::string_view::npos) {
            Emit(T::kComment, p, i + 2);
            return i + 2;
          }
        }
        Emit(T::kSlash, p, p + 1);
        return p + 1;
      case '\n':
        Emit(T::kNewline, p, p + 1);
        return p + 1;
      // A CR not followed by LF is reported as an invalid character.
      case '\r':
        if (At(p + 1, '\n')) {
          Emit(T::kNewline, p, p + 2);
          return p + 2;
        }
        return EmitOther(p);
      case '=':
        if (At(p + 1, '=')) return Two(T::kEqualOp, p);
        if (At(p + 1, '>')) return Two(T::kFatArrow, p);
        return One(T::kEqual, p);
      case '!':
        if (At(p + 1, '=')) return Two(T::kNotEqual, p);
        return One(T::kBang, p);
      case '>':
        if (At(p + 1, '=')) return Two(T::kGreaterThanEq, p);
        return One(T::kGreaterThan, p);
      case '<': {
        if (At(p + 1, '=')) return Two(T::kLessThanEq, p);
        // A heredoc opener is "<<" or "<<-", then an identifier, then a line break right away; the
        // token includes that break. Anything else, such as "<< EOT" or "<<EOT x", yields a single
        // '<', and the next '<' is scanned on its own.
        if (At(p + 1, '<')) {
          size_t m = p + 2;
          if (At(m, '-')) ++m;
          size_t id = IdentLen(m);
          if (id > 0) {
            size_t e = m + id;
            size_t nl = 0;
            if (At(e, '\n')) {
              nl = 1;
            } else if (At(e, '\r') && At(e + 1, '\n')) {
              nl = 2;
            }
            if (nl > 0) {
              Emit(T::kOHeredoc, p, e + nl);
              heredocs_.push_back(Heredoc{data_.substr(m, id), true});
              modes_.push_back(Mode::kHeredoc);
              return e + nl;
            }
          }
        }
        return One(T::kLessThan, p);
      }
      case '&':
        if (At(p + 1, '&')) return Two(T::kAnd, p);
        return One(T::kBitwiseAnd, p);
      case '|':
        if (At(p + 1, '|')) return Two(T::kOr, p);
        return One(T::kBitwiseOr, p);
      case ':':
        if (At(p + 1, ':')) return Two(T::kDoubleColon, p);
        return One(T::kColon, p);
      case '.':
        if (At(p + 1, '.') && At(p + 2, '.')) {
          Emit(T::kEllipsis, p, p + 3);
          return p + 3;
        }
        return One(T::kDot, p);
      // '~}' always emits kTemplateSeqEnd and lowers the brace count. It pops the mode only when
      // the count equals the depth at which a template sequence opened.
      case '~':
        if (At(p + 1, '}')) {
          Emit(T::kTemplateSeqEnd, p, p + 2);
          if (!ret_braces_.empty() && ret_braces_.back() == braces_) {
            --braces_;
            ret_braces_.pop_back();
            modes_.pop_back();
          } else {
            --braces_;
          }
          return p + 2;
        }
        return One(T::kBitwiseNot, p);
      case '{':
        ++braces_;
        return One(T::kOBrace, p);
      // Every '{' and '}' moves braces_, so a sequence's end is found by depth. In "${ {a=1} }",
      // the inner '}' brings braces_ from 2 to 1 as kCBrace; the outer '}' then matches the
      // recorded 1 and closes the sequence.
      case '}':
        if (!ret_braces_.empty() && ret_braces_.back() == braces_) {
          Emit(T::kTemplateSeqEnd, p, p + 1);
          --braces_;
          ret_braces_.pop_back();
          modes_.pop_back();
          return p + 1;
        }
        --braces_;
        return One(T::kCBrace, p);
      // Pushing kString hands the following bytes to ScanString until the closing quote.
      case '"':
        Emit(T::kOQuote, p, p + 1);
        modes_.push_back(Mode::kString);
        return p + 1;
      case '[':
        return One(T::kOBrack, p);
      case ']':
        return One(T::kCBrack, p);
      case '(':
        return One(T::kOParen, p);
      case ')':
        return One(T::kCParen, p);
      case ',':
        return One(T::kComma, p);
      case '*':
        return One(T::kStar, p);
      case '%':
        return One(T::kPercent, p);
      case '+':
        return One(T::kPlus, p);
      case '-':
        return One(T::kMinus, p);
      case '?':
        return One(T::kQuestion, p);
      case '^':
        return One(T::kBitwiseXor, p);
      case ';':
        return One(T::kSemicolon, p);
      case '`':
        return One(T::kBacktick, p);
      case '\'':
        return One(T::kApostrophe, p);
      default:
        break;
    }
    if (IsDigit(c)) {
      size_t n = NumberLen(p);
      Emit(T::kNumberLit, p, p + n);
      return p + n;
    }
    size_t id = IdentLen(p);
    if (id > 0) {
      Emit(T::kIdent, p, p + id);
      return p + id;
    }
    // Neither a number nor an identifier: the character becomes kInvalid, or kBadUTF8 if its bytes
    // are broken.
    return EmitOther(p);
  }

  size_t One(T type, size_t p) {
    Emit(type, p, p + 1);
    return p + 1;
  }
  size_t Two(T type, size_t p) {
    Emit(type, p, p + 2);
    return p + 2;
  }

  // "$" or "%" not starting a sequence: "$${" (an escape, with an optional "~") or a lone "$".
  // Returns 0 when nothing follows the sign.
  size_t NotSequenceLen(size_t p) const {
    char sign = data_[p];
    if (p + 1 >= data_.size()) return 0;
    // A doubled sign before '{' is an escape and stays literal: "$${x" gives 3, "$${~" gives 4,
    // and "$x" gives 1.
    if (data_[p + 1] == sign && At(p + 2, '{')) return At(p + 3, '~') ? 4 : 3;
    return 1;
  }

  // Inside quotes, each step yields one token: a sequence opener, the closing quote, a run of line
  // breaks, a lone sign, or a literal run.
  size_t ScanString(size_t p) {
    char c = data_[p];
    if ((c == '$' || c == '%') && At(p + 1, '{')) {
      size_t len = At(p + 2, '~') ? 3 : 2;
      BeginTemplateSeq(c == '$' ? T::kTemplateInterp : T::kTemplateControl, p, len);
      return p + len;
    }
    if (c == '"') {
      Emit(T::kCQuote, p, p + 1);
      modes_.pop_back();
      return p + 1;
    }
    // A whole run of CR/LF bytes becomes one kQuotedNewline token, which CheckInvalidTokens
    // reports once per run.
    if (c == '\r' || c == '\n') {
      size_t i = p;
      while (i < data_.size() && (data_[i] == '\r' || data_[i] == '\n')) ++i;
      Emit(T::kQuotedNewline, p, i);
      return i;
    }
    if (c == '$' || c == '%') {
      size_t n = NotSequenceLen(p);
      // A sign that is the last byte of the input becomes kInvalid.
      if (n == 0) return EmitOther(p);
      Emit(T::kQuotedLit, p, p + n);
      return p + n;
    }
    size_t i = p;
    while (i < data_.size()) {
      char d = data_[i];
      if (d == '$' || d == '%' || d == '"' || d == '\r' || d == '\n') break;
      // A backslash takes the next character with it, so an escaped quote or sign stays in the
      // literal. A backslash before a line break, at the end of the data, or before a broken byte
      // stops the run instead.
      if (d == '\\') {
        if (i + 1 >= data_.size() || data_[i + 1] == '\r' || data_[i + 1] == '\n') break;
        size_t n = AnyUtf8Len(data_, i + 1);
        if (n == 0) break;
        i += 1 + n;
        continue;
      }
      size_t n = AnyUtf8Len(data_, i);
      if (n == 0) break;
      i += n;
    }
    // An empty run means the first byte is broken or is a backslash that cannot take an escape;
    // EmitOther consumes it alone.
    if (i == p) return EmitOther(p);
    Emit(T::kQuotedLit, p, i);
    return i;
  }

  // Heredoc lines become kStringLit tokens that include their line break. start_of_line is set
  // after each break and cleared by any token that leaves a line unfinished.
  size_t ScanHeredoc(size_t p) {
    char c = data_[p];
    if ((c == '$' || c == '%') && At(p + 1, '{')) {
      size_t len = At(p + 2, '~') ? 3 : 2;
      BeginTemplateSeq(c == '$' ? T::kTemplateInterp : T::kTemplateControl, p, len);
      return p + len;
    }
    size_t i = p;
    // A sign that starts no sequence is emitted on its own. Only an escape followed directly by a
    // line break falls through, to be emitted together with that break.
    if (c == '$' || c == '%') {
      size_t n = NotSequenceLen(p);
      if (n == 0) return EmitOther(p);
      i = p + n;
      // The sign's literal is a token of its own; a newline right after it still ends the line.
      if (n == 1 || !(At(i, '\n') || (At(i, '\r') && At(i + 1, '\n')))) {
        heredocs_.back().start_of_line = false;
        Emit(T::kStringLit, p, i);
        return i;
      }
    } else {
      while (i < data_.size()) {
        char d = data_[i];
        if (d == '$' || d == '%' || d == '\r' || d == '\n') break;
        size_t n = AnyUtf8Len(data_, i);
        if (n == 0) break;
        i += n;
      }
    }
    size_t nl = 0;
    if (At(i, '\n')) {
      nl = 1;
    } else if (At(i, '\r') && At(i + 1, '\n')) {
      nl = 2;
    }
    // No line break was reached: the text so far becomes a token, and this line can no longer be
    // the closing marker.
    if (nl == 0) {
      if (i == p) {
        // A lone CR or a broken byte.
        if (data_[p] == '\r') return EmitOther(p);
        return EmitOther(p);
      }
      heredocs_.back().start_of_line = false;
      Emit(T::kStringLit, p, i);
      return i;
    }
    size_t te = i + nl;
    Heredoc& top = heredocs_.back();
    // The closing line must begin fresh, and after surrounding Unicode space and its break are
    // trimmed it must equal the marker exactly. For marker EOT, "  EOT\r\n" closes the heredoc
    // while "EOT;\n" does not. The marker and its break become two tokens, kCHeredoc and kNewline.
    if (top.start_of_line && TrimUnicodeSpace(data_.substr(p, te - p)) == top.marker) {
      Emit(T::kCHeredoc, p, i);
      Emit(T::kNewline, i, te);
      heredocs_.pop_back();
      modes_.pop_back();
      return te;
    }
    top.start_of_line = true;
    Emit(T::kStringLit, p, te);
    return te;
  }

  // data_ excludes the BOM; base_ is added to every byte offset in emitted ranges.
  std::string_view data_;
  size_t base_ = 0;
  // Position just past the last emitted token; last_end_ is that token's end offset in data_.
  int line_;
  int column_;
  size_t last_end_;
  Tokens out_;
  // The bottom entry is always kMain and is never popped; quotes, heredoc openers and template
  // sequences push above it.
  std::vector<Mode> modes_;
  // Current brace depth; ret_braces_ holds, for each open template sequence, the depth at which it
  // closes.
  int braces_ = 0;
  std::vector<int> ret_braces_;
  // One entry per open heredoc, innermost last, since a heredoc can open inside a sequence inside
  // another heredoc.
  std::vector<Heredoc> heredocs_;
};

}  // namespace

// The returned Tokens view the caller's source, which must outlive them.
Tokens Scan(std::string_view source) { return Scanner(source).Run(); }

// Repeated kinds are reported a limited number of times: up to four bitwise operators in total,
// one semicolon, one broken encoding, but every quoted newline and every invalid character.
Diagnostics CheckInvalidTokens(const Tokens& tokens) {
  Diagnostics diags;
  int told_bitwise = 0, told_backtick = 0, told_apostrophe = 0, told_semicolon = 0,
      told_bad_utf8 = 0;
  for (const Token& tok : tokens.list) {
    switch (tok.type) {
      case T::kBitwiseAnd:
      case T::kBitwiseOr:
      case T::kBitwiseXor:
      case T::kBitwiseNot:
        if (told_bitwise < 4) {
          std::string suggestion;
          if (tok.type == T::kBitwiseAnd) suggestion = " Did you mean boolean AND (\"&&\")?";
          if (tok.type == T::kBitwiseOr) suggestion = " Did you mean boolean OR (\"||\")?";
          if (tok.type == T::kBitwiseNot) suggestion = " Did you mean boolean NOT (\"!\")?";
          diags.push_back({"Unsupported operator",
                           "Bitwise operators are not supported." + suggestion,
                           tok.range,
                           {}});
          ++told_bitwise;
        }
        break;
      case T::kBacktick:
        // The counter stops at 3, and a diagnostic is added only when it is even, so only the
        // first and third backticks are reported. Apostrophes follow the same rule.
        if (told_backtick % 2 == 0) {
          diags.push_back({"Invalid character",
                           "The \"`\" character is not valid. To create a multi-line string, use "
                           "the \"heredoc\" syntax, like \"<<EOT\".",
                           tok.range,
                           {}});
        }
        if (told_backtick <= 2) ++told_backtick;
        break;
      case T::kApostrophe:
        if (told_apostrophe % 2 == 0) {
          diags.push_back({"Invalid character",
                           "Single quotes are not valid. Use double quotes (\") to enclose "
                           "strings.",
                           tok.range,
                           {}});
        }
        if (told_apostrophe <= 2) ++told_apostrophe;
        break;
      case T::kSemicolon:
        if (told_semicolon < 1) {
          diags.push_back({"Invalid character",
                           "The \";\" character is not valid. Use newlines to separate arguments "
                           "and blocks, and commas to separate items in collection values.",
                           tok.range,
                           {}});
          ++told_semicolon;
        }
        break;
      case T::kBadUTF8:
        if (told_bad_utf8 < 1) {
          diags.push_back({"Invalid character encoding",
                           "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is "
                           "selected in your editor.",
                           tok.range,
                           {}});
          ++told_bad_utf8;
        }
        break;
      case T::kQuotedNewline:
        diags.push_back({"Invalid multi-line string",
                         "Quoted strings may not be split over multiple lines. To produce a "
                         "multi-line string, either use the \\n escape to represent a newline "
                         "character or use the \"heredoc\" multi-line template syntax.",
                         tok.range,
                         {}});
        break;
      case T::kInvalid: {
        // The two byte sequences compared here get the curly-quote hint; any other invalid
        // character gets the general message.
        std::string_view chars = tokens.Text(tok);
        if (chars == "\xE2\x80\x9C" || chars == "\xE2\x80\x9D") {
          diags.push_back({"Invalid character",
                           "\"Curly quotes\" are not valid here. These can sometimes be "
                           "inadvertently introduced when sharing code via documents or "
                           "discussion forums. It might help to replace the character with a "
                           "\"straight quote\".",
                           tok.range,
                           {}});
        } else {
          diags.push_back({"Invalid character",
                           "This character is not used within the language.",
                           tok.range,
                           {}});
        }
        break;
      }
      default:
        break;
    }
  }
  return diags;
}

}  // namespace stratoweft::hcl::internal
