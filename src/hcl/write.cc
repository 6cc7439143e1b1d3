/*
 * Turns values into hclwrite-style text by building a flat token list whose text is kept in one
 * buffer. A formatting pass then only decides how many spaces go before each token. AddValue,
 * AddString and Add append the tokens. Render calls Format, which splits the tokens into lines,
 * divides each line into lead, assignment and trailing-comment cells, indents by bracket nesting,
 * spaces tokens within each cell using SpaceAfter, and aligns "=" and comments over runs of
 * consecutive lines. Each public function builds one TokenList and renders it once.
 */
#include "hcl/write.h"

#include <cstdint>
#include <vector>

#include "hcl/unicode.h"

namespace stratoweft::hcl {

namespace {

enum class Tok : uint8_t {
  kIdent,
  kNumber,
  kOQuote,
  kQuotedLit,
  kCQuote,
  kOBrace,
  kCBrace,
  kOBrack,
  kCBrack,
  kComma,
  kEqual,
  kNewline,
  kComment,
};

// offset and length locate the token's text in the shared buffer. columns is the display width
// used for alignment, and spaces is filled in by Format.
struct Token {
  Tok type;
  uint32_t offset;  // into TokenList::text_
  uint32_t length;
  uint32_t columns;  // grapheme clusters
  int32_t spaces = 0;
};

// Returns +1 for an opening bracket and -1 for a closing one; summed over a line, this gives the
// change in nesting.
int BracketChange(Tok t) {
  switch (t) {
    case Tok::kOBrace:
    case Tok::kOBrack:
      return 1;
    case Tok::kCBrace:
    case Tok::kCBrack:
      return -1;
    default:
      return 0;
  }
}

const char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        // Only a marker that is followed by "{" is doubled, so "${x}" becomes "$${x}" while "$x"
        // stays as it is.
        case '$':
        case '%':
          out.push_back(static_cast<char>(b));
          if (i + 1 < s.size() && s[i + 1] == '{') out.push_back(static_cast<char>(b));
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    if (IsPrint(c)) {
      // An invalid byte decodes as U+FFFD with length 1. Writing the encoded replacement character
      // instead of copying the stray byte keeps the output valid UTF-8.
      if (c == 0xFFFD && len == 1) {
        AppendUtf8(out, c);
      } else {
        out.append(s, i, len);
      }
    } else if (c < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
    i += len;
  }
}

class TokenList {
 public:
  void Add(Tok type, std::string_view text) {
    // Tokens store offsets rather than views, because appending to text_ can reallocate the
    // buffer.
    auto offset = static_cast<uint32_t>(text_.size());
    text_ += text;
    Push(type, offset);
  }
  // Adds a token whose text the caller appended to text() since `offset`.
  void Push(Tok type, size_t offset) {
    std::string_view t(text_.data() + offset, text_.size() - offset);
    // A number is taken as one column per byte, and so is any one-byte token. Longer text is
    // counted in grapheme clusters, so a two-byte "é" counts as 1 column.
    uint32_t columns = (type == Tok::kNumber || t.size() == 1)
                           ? static_cast<uint32_t>(t.size())
                           : static_cast<uint32_t>(GraphemeCount(t));
    tokens_.push_back(
        Token{type, static_cast<uint32_t>(offset), static_cast<uint32_t>(t.size()), columns});
  }
  std::string& text() { return text_; }

  void AddString(std::string_view s) {
    Add(Tok::kOQuote, "\"");
    // An empty string yields just the two quote tokens, with no literal token between them.
    if (!s.empty()) {
      size_t offset = text_.size();
      AppendEscaped(text_, s);
      Push(Tok::kQuotedLit, offset);
    }
    Add(Tok::kCQuote, "\"");
  }

  void AddValue(const Value& v) {
    // A null of any type, typed or untyped, is written as the bare identifier.
    if (v.IsNull()) {
      Add(Tok::kIdent, "null");
      return;
    }
    switch (v.kind()) {
      case Kind::kBool:
        Add(Tok::kIdent, v.AsBool() ? "true" : "false");
        return;
      case Kind::kNumber: {
        size_t offset = text_.size();
        v.AsNumber().AppendText(text_);
        Push(Tok::kNumber, offset);
        return;
      }
      case Kind::kString:
        AddString(v.AsString());
        return;
      case Kind::kList:
      case Kind::kSet:
      case Kind::kTuple: {
        Add(Tok::kOBrack, "[");
        bool first = true;
        for (const auto& e : v.elements()) {
          if (!first) Add(Tok::kComma, ",");
          first = false;
          AddValue(e);
        }
        Add(Tok::kCBrack, "]");
        return;
      }
      case Kind::kMap:
      case Kind::kObject: {
        Add(Tok::kOBrace, "{");
        // An empty object renders as "{}". Otherwise the newline after "{" and after each
        // attribute puts every attribute on its own line, which is what indentation and "="
        // alignment work on.
        if (!v.attributes().empty()) Add(Tok::kNewline, "\n");
        for (const auto& [key, e] : v.attributes()) {
          // A key that is not a valid identifier is written as a quoted, escaped string.
          if (ValidIdentifier(key)) {
            Add(Tok::kIdent, key);
          } else {
            AddString(key);
          }
          Add(Tok::kEqual, "=");
          AddValue(e);
          Add(Tok::kNewline, "\n");
        }
        Add(Tok::kCBrace, "}");
        return;
      }
      case Kind::kDynamic:
        break;
    }
    Add(Tok::kIdent, "null");
  }

  // hclwrite's format(): only the spaces before tokens change.
  std::string Render() {
    Format();
    std::string out;
    out.reserve(text_.size() + text_.size() / 2);
    for (const auto& t : tokens_) {
      out.append(static_cast<size_t>(t.spaces), ' ');
      out.append(text_, t.offset, t.length);
    }
    return out;
  }

 private:
  // lead holds the tokens before a balanced "=", assign runs from that "=" to the end of the line,
  // and comment is a trailing comment token.
  struct Line {
    // Token index ranges; an empty range means the cell is absent.
    size_t lead_begin = 0, lead_end = 0;
    size_t assign_begin = 0, assign_end = 0;
    size_t comment_begin = 0, comment_end = 0;
    bool has_assign() const { return assign_end > assign_begin; }
    bool has_comment() const { return comment_end > comment_begin; }
  };

  bool IsNewline(const Token& t) const {
    // A comment token whose text ends in "\n" ends its line by itself, as the comments in
    // WriteLocalsBlock do.
    return t.type == Tok::kNewline ||
           (t.type == Tok::kComment && t.length > 0 && text_[t.offset + t.length - 1] == '\n');
  }

  std::vector<Line> Lines() const {
    std::vector<Line> lines;
    size_t start = 0;
    // Each line ends with, and includes, its newline token; any tokens after the last newline form
    // a final line.
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (IsNewline(tokens_[i])) {
        lines.push_back(Line{start, i + 1});
        start = i + 1;
      }
    }
    if (start < tokens_.size()) lines.push_back(Line{start, tokens_.size()});
    for (auto& line : lines) {
      // A comment is split off only when it ends the line and is not the line's only token; a
      // comment that stands alone on its line stays in the lead cell.
      if (line.lead_end - line.lead_begin > 1 && tokens_[line.lead_end - 1].type == Tok::kComment) {
        line.comment_begin = line.lead_end - 1;
        line.comment_end = line.lead_end;
        line.lead_end -= 1;
      }
      // Only the first "=" after the line's first token is considered. It starts the assign cell
      // only when the brackets from it to the end of the line balance: in "a = {" the count is +1,
      // so the whole line stays lead and takes no part in alignment.
      for (size_t i = line.lead_begin + 1; i < line.lead_end; ++i) {
        if (tokens_[i].type != Tok::kEqual) continue;
        int net = 0;
        for (size_t k = i; k < line.lead_end; ++k) net += BracketChange(tokens_[k].type);
        if (net == 0) {
          line.assign_begin = i;
          line.assign_end = line.lead_end;
          line.lead_end = i;
        }
        break;
      }
    }
    return lines;
  }

  bool SpaceAfter(const Token* before, const Token& subject, const Token* after) const {
    // Rules are checked in order and the first match wins. For example, "[1,2]" renders as "[1,
    // 2]", "a[0]" gets no space before "[", and an empty "{}" stays closed.
    if (after == nullptr || after->type == Tok::kNewline) return false;
    if (after->type == Tok::kComma) return false;
    if (subject.type == Tok::kComma) return true;
    if (subject.type == Tok::kQuotedLit || subject.type == Tok::kOQuote ||
        after->type == Tok::kQuotedLit || after->type == Tok::kCQuote) {
      return false;
    }
    if (subject.type == Tok::kIdent && before != nullptr && before->type == Tok::kIdent &&
        std::string_view(text_.data() + subject.offset, subject.length) == "in") {
      return true;
    }
    if (after->type == Tok::kOBrack &&
        (subject.type == Tok::kIdent || subject.type == Tok::kNumber ||
         BracketChange(subject.type) < 0)) {
      return false;
    }
    // Braces get a space inside them, except for an empty pair.
    if (subject.type == Tok::kOBrace || after->type == Tok::kCBrace) {
      return !(subject.type == Tok::kOBrace && after->type == Tok::kCBrace);
    }
    if (BracketChange(subject.type) > 0) return false;
    if (BracketChange(after->type) < 0) return false;
    return true;
  }

  void SpaceCell(size_t begin, size_t end) {
    // The first token of a cell is left unchanged, because indentation or alignment sets its
    // spaces.
    for (size_t i = begin; i + 1 < end; ++i) {
      const Token* before = i > begin ? &tokens_[i - 1] : nullptr;
      tokens_[i + 1].spaces = SpaceAfter(before, tokens_[i], &tokens_[i + 1]) ? 1 : 0;
    }
  }

  // The width includes leading spaces, so the lead width of an indented line includes its indent.
  int Columns(size_t begin, size_t end) const {
    int n = 0;
    for (size_t i = begin; i < end; ++i)
      n += tokens_[i].spaces + static_cast<int>(tokens_[i].columns);
    return n;
  }

  void Format() {
    std::vector<Line> lines = Lines();
    // Indentation.
    std::vector<int> indents;
    // indents is a stack holding, for each line that opened brackets, how many it opened. For
    // example, "{\n" has net +1, gets 0 spaces and pushes 1; "a = 1\n" then gets 2 spaces; "}" has
    // net -1, pops that entry and gets 0 spaces.
    for (auto& line : lines) {
      if (line.lead_end == line.lead_begin) continue;
      Token& first = tokens_[line.lead_begin];
      // A blank line, whose only token is the newline, gets no indentation.
      if (first.type == Tok::kNewline) {
        first.spaces = 0;
        continue;
      }
      int net = 0;
      for (size_t i = line.lead_begin; i < line.lead_end; ++i)
        net += BracketChange(tokens_[i].type);
      for (size_t i = line.assign_begin; i < line.assign_end; ++i) {
        net += BracketChange(tokens_[i].type);
      }
      if (net > 0) {
        // An opening line is indented at the level it starts in; the deeper level applies only
        // from the next line.
        first.spaces = 2 * static_cast<int>(indents.size());
        indents.push_back(net);
      } else {
        int closed = -net;
        // A line that closes more brackets than the top entry opened pops several entries; a line
        // that closes fewer only reduces the top entry.
        while (closed > 0 && !indents.empty()) {
          if (closed > indents.back()) {
            closed -= indents.back();
            indents.pop_back();
          } else if (closed < indents.back()) {
            indents.back() -= closed;
            closed = 0;
          } else {
            indents.pop_back();
            closed = 0;
          }
        }
        first.spaces = 2 * static_cast<int>(indents.size());
      }
    }
    // Spaces within cells.
    for (const auto& line : lines) {
      SpaceCell(line.lead_begin, line.lead_end);
      if (line.has_assign()) {
        // The "=" gets a single space here; alignment below may widen it.
        tokens_[line.assign_begin].spaces = 1;
        SpaceCell(line.assign_begin, line.assign_end);
      }
    }
    // Alignment of "=" over runs of consecutive assignment lines, then of trailing comments.
    size_t chain_start = SIZE_MAX;
    int max_columns = 0;
    auto close_assign = [&](size_t end) {
      for (size_t k = chain_start; k < end; ++k) {
        int columns = Columns(lines[k].lead_begin, lines[k].lead_end);
        tokens_[lines[k].assign_begin].spaces = max_columns - columns + 1;
      }
      chain_start = SIZE_MAX;
      max_columns = 0;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].has_assign()) {
        if (chain_start != SIZE_MAX) close_assign(i);
      } else {
        if (chain_start == SIZE_MAX) chain_start = i;
        max_columns = std::max(max_columns, Columns(lines[i].lead_begin, lines[i].lead_end));
      }
    }
    if (chain_start != SIZE_MAX) close_assign(lines.size());
    // Trailing comments are aligned the same way, measured up to the end of the assignment.
    // chain_start and max_columns were reset by close_assign, so they can be reused here.
    auto close_comment = [&](size_t end) {
      for (size_t k = chain_start; k < end; ++k) {
        int columns = Columns(lines[k].lead_begin, lines[k].lead_end) +
                      Columns(lines[k].assign_begin, lines[k].assign_end);
        tokens_[lines[k].comment_begin].spaces = max_columns - columns + 1;
      }
      chain_start = SIZE_MAX;
      max_columns = 0;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].has_comment()) {
        if (chain_start != SIZE_MAX) close_comment(i);
      } else {
        if (chain_start == SIZE_MAX) chain_start = i;
        max_columns =
            std::max(max_columns, Columns(lines[i].lead_begin, lines[i].lead_end) +
                                      Columns(lines[i].assign_begin, lines[i].assign_end));
      }
    }
    if (chain_start != SIZE_MAX) close_comment(lines.size());
  }

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace

std::string EscapeString(std::string_view text) {
  std::string out;
  // No NFC is applied here; the caller passes text that is already normalised.
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::string FormatValue(const Value& value) {
  TokenList tokens;
  tokens.AddValue(value);
  return tokens.Render();
}

std::string WriteAttributes(const ValueMap& attributes) {
  TokenList tokens;
  bool first = true;
  for (const auto& [name, value] : attributes) {
    // The extra newline leaves an empty line between attributes. That empty line also breaks every
    // alignment run, so each "=" keeps a single space. An empty map yields an empty string.
    if (!first) tokens.Add(Tok::kNewline, "\n");
    first = false;
    tokens.Add(Tok::kIdent, name);
    tokens.Add(Tok::kEqual, "=");
    tokens.AddValue(value);
    tokens.Add(Tok::kNewline, "\n");
  }
  return tokens.Render();
}

std::string WriteLocalsBlock(const std::map<std::string, std::string>& locals,
                             std::string_view comment) {
  TokenList tokens;
  tokens.Add(Tok::kIdent, "locals");
  tokens.Add(Tok::kOBrace, "{");
  tokens.Add(Tok::kNewline, "\n");
  std::string comment_line;
  // The comment token includes its own newline, so it forms a line of its own and interrupts the
  // "=" alignment between locals.
  if (!comment.empty()) {
    comment_line.reserve(comment.size() + 1);
    comment_line += comment;
    comment_line += "\n";
  }
  for (const auto& [name, value] : locals) {
    if (!comment_line.empty()) tokens.Add(Tok::kComment, comment_line);
    tokens.Add(Tok::kIdent, name);
    tokens.Add(Tok::kEqual, "=");
    // The values are raw strings rather than Values, so the NFC normalisation that Value::String
    // would do is applied here.
    tokens.AddString(Nfc(value));
    tokens.Add(Tok::kNewline, "\n");
  }
  tokens.Add(Tok::kCBrace, "}");
  tokens.Add(Tok::kNewline, "\n");
  return tokens.Render();
}

}  // namespace stratoweft::hcl
