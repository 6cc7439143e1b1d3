#include "hcl/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "hcl/read.h"
#include "hcl/unicode.h"

namespace stratoweft::hcl::internal {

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

const char kUnterminatedTemplateDetail[] = "No closing marker was found for the string.";

// Splits a string literal token into the slices of hclsyntax's scanStringLit: escape
// sequences, template escapes and newlines each form a slice, the text between them too.
std::vector<std::string_view> ScanStringLit(std::string_view data, bool quoted) {
  std::vector<std::string_view> slices;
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
        len = 1;
        if (p + 1 < data.size()) {
          size_t n = AnyUtf8Len(data, p + 1);
          len += n;
        }
      }
    } else if (c == '$' || c == '%') {
      len = 1;
      if (p + 1 < data.size() && data[p + 1] == c) {
        len = 2;
        if (p + 2 < data.size() && data[p + 2] == '{') len = 3;
      }
    } else if (c == '\r') {
      len = (p + 1 < data.size() && data[p + 1] == '\n') ? 2 : 1;
    } else if (c == '\n') {
      len = 1;
    }
    if (len == 0) {
      ++p;
      continue;
    }
    flush(p);
    slices.push_back(data.substr(p, len));
    p += len;
    lit_start = p;
  }
  flush(p);
  return slices;
}

struct TemplateToken {
  enum Kind { kLiteral, kInterp, kIf, kFor, kEndIf, kElse, kEndFor, kEnd } kind;
  std::string value;     // kLiteral
  Expr* expr = nullptr;  // kInterp: expression; kIf: condition; kFor: collection
  Range range;
};

class Parser {
 public:
  Parser(const Tokens& tokens, const std::string& filename, ParseResult* result)
      : tokens_(tokens), filename_(filename), result_(result) {
    include_newlines_.push_back(true);
  }

  void ParseFile() {
    Diagnostics diags;
    ParseBody(T::kEOF, &result_->body, &diags);
    if (aborted_) {
      result_->diagnostics.clear();
      result_->diagnostics.push_back(abort_diag_);
      return;
    }
    for (auto& d : diags) result_->diagnostics.push_back(std::move(d));
  }

 private:
  // ---- peeker ----
  const Token& EofToken() const { return tokens_.list.back(); }

  std::pair<Token, size_t> NextToken() const {
    if (aborted_) return {EofToken(), tokens_.list.size()};
    bool nl = include_newlines_.back();
    for (size_t i = next_; i < tokens_.list.size(); ++i) {
      const Token& tok = tokens_.list[i];
      if (tok.type == T::kComment) {
        if (nl) {
          std::string_view text = tokens_.Text(tok);
          if (!text.empty() && text.back() == '\n') return {Token{T::kNewline, tok.range}, i + 1};
        }
        continue;
      }
      if (tok.type == T::kNewline && !nl) continue;
      return {tok, i + 1};
    }
    return {EofToken(), tokens_.list.size()};
  }
  Token Peek() const { return NextToken().first; }
  Token Read() {
    auto [tok, next] = NextToken();
    next_ = next;
    return tok;
  }
  Range NextRange() const { return Peek().range; }
  Range PrevRange() const {
    if (next_ == 0) return NextRange();
    return tokens_.list[next_ - 1].range;
  }
  void PushNewlines(bool include) { include_newlines_.push_back(include); }
  void PopNewlines() { include_newlines_.pop_back(); }

  // ---- depth guard ----
  class Guard {
   public:
    explicit Guard(Parser* p) : p_(p) { ++p_->depth_; }
    ~Guard() { --p_->depth_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Parser* p_;
  };
  // True when the nesting is too deep; parsing then winds down as if the file ended here.
  bool TooDeep() {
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

  Expr* New(E kind, Range range) {
    Expr& e = result_->arena.emplace_back();
    e.kind = kind;
    e.range = range;
    return &e;
  }
  Expr* Placeholder(Range range) { return New(E::kLiteral, range); }

  static bool HasErrors(const Diagnostics& d) { return !d.empty(); }
  static void Append(Diagnostics* to, Diagnostics&& from) {
    for (auto& d : from) to->push_back(std::move(d));
  }
  static Diagnostic Diag(std::string summary, std::string detail, Range subject,
                         std::optional<Range> context = std::nullopt) {
    return Diagnostic{std::move(summary), std::move(detail), subject, context};
  }

  bool IsKeyword(const Token& t, std::string_view kw) const {
    return t.type == T::kIdent && tokens_.Text(t) == kw;
  }

  // ---- body ----
  using AttributeIndex = std::unordered_map<std::string, size_t>;

  void ParseBody(T end, Body* body, Diagnostics* diags) {
    Guard guard(this);
    if (TooDeep()) return;
    AttributeIndex index;
    Range start_range = PrevRange();
    for (;;) {
      Token next = Peek();
      if (next.type == end) {
        Read();
        break;
      }
      if (next.type == T::kNewline) {
        Read();
        continue;
      }
      if (next.type == T::kIdent) {
        ParseBodyItem(body, &index, diags);
        continue;
      }
      Token bad = Read();
      if (!recovery_) {
        if (bad.type == T::kOQuote) {
          diags->push_back(
              Diag("Invalid argument name", "Argument names must not be quoted.", bad.range));
        } else if (bad.type == T::kEOF) {
          if (end == T::kCBrace) {
            diags->push_back(Diag("Unclosed configuration block",
                                  "There is no closing brace for this block before the end of "
                                  "the file. This may be caused by incorrect brace nesting "
                                  "elsewhere in this file.",
                                  start_range));
          } else {
            diags->push_back(Diag("Unclosed configuration body",
                                  "Found end of file before the end of this configuration body.",
                                  start_range));
          }
        } else {
          diags->push_back(Diag("Argument or block definition required",
                                "An argument or block definition is required here.", bad.range));
        }
      }
      Recover(end);
      break;
    }
  }

  void AddAttribute(Body* body, AttributeIndex* index, Attribute attr, Diagnostics* diags) {
    auto it = index->find(attr.name);
    if (it != index->end()) {
      const Attribute& existing = body->attributes[it->second];
      diags->push_back(Diag(
          "Attribute redefined",
          fmt::format("The argument {} was already set at {}. Each argument may be set only once.",
                      GoQuote(attr.name), RangeString(filename_, existing.name_range)),
          attr.name_range));
      return;
    }
    index->emplace(attr.name, body->attributes.size());
    if (body == &result_->body && result_->on_attribute) {
      result_->on_attribute(attr);
      attr.expr = nullptr;
      result_->arena.clear();
    }
    body->attributes.push_back(std::move(attr));
  }

  void ParseBodyItem(Body* body, AttributeIndex* index, Diagnostics* diags) {
    Token ident = Read();
    if (ident.type != T::kIdent) {
      RecoverAfterBodyItem();
      diags->push_back(Diag("Argument or block definition required",
                            "An argument or block definition is required here.", ident.range));
      return;
    }
    Token next = Peek();
    switch (next.type) {
      case T::kEqual: {
        Attribute attr;
        if (FinishParsingBodyAttribute(ident, false, &attr, diags)) {
          AddAttribute(body, index, std::move(attr), diags);
        }
        return;
      }
      case T::kOQuote:
      case T::kOBrace:
      case T::kIdent:
        FinishParsingBodyBlock(ident, body, diags);
        return;
      default:
        RecoverAfterBodyItem();
        diags->push_back(Diag("Argument or block definition required",
                              "An argument or block definition is required here. To set an "
                              "argument, use the equals sign \"=\" to introduce the argument "
                              "value.",
                              ident.range));
        return;
    }
  }

  bool FinishParsingBodyAttribute(const Token& ident, bool single_line, Attribute* attr,
                                  Diagnostics* diags) {
    Read();  // equals
    Diagnostics expr_diags;
    Expr* expr = ParseExpression(&expr_diags);
    bool had_errors = HasErrors(expr_diags);
    Append(diags, std::move(expr_diags));
    if (recovery_ && had_errors) {
      RecoverAfterBodyItem();
    } else if (!single_line) {
      Token end = Peek();
      if (end.type != T::kNewline && end.type != T::kEOF) {
        if (!recovery_) {
          std::string summary = "Missing newline after argument";
          std::string detail = "An argument definition must end with a newline.";
          if (end.type == T::kComma) {
            summary = "Unexpected comma after argument";
            detail = "Argument definitions must be separated by newlines, not commas. " + detail;
          }
          diags->push_back(Diag(summary, detail, end.range, RangeBetween(ident.range, end.range)));
        }
        RecoverAfterBodyItem();
      } else {
        Read();
      }
    }
    attr->name = std::string(tokens_.Text(ident));
    attr->expr = expr;
    attr->name_range = ident.range;
    return true;
  }

  void FinishParsingBodyBlock(const Token& ident, Body* body, Diagnostics* diags) {
    Block block{std::string(tokens_.Text(ident)), ident.range};
    Token obrace;
    for (;;) {
      Token tok = Peek();
      if (tok.type == T::kOBrace) {
        obrace = Read();
        break;
      }
      if (tok.type == T::kOQuote) {
        ParseQuotedStringLiteral(diags);
        continue;
      }
      if (tok.type == T::kIdent) {
        Read();
        continue;
      }
      Range ctx = RangeBetween(ident.range, tok.range);
      if (tok.type == T::kEqual) {
        diags->push_back(Diag("Invalid block definition",
                              "The equals sign \"=\" indicates an argument definition, and must "
                              "not be used when defining a block.",
                              tok.range, ctx));
      } else if (tok.type == T::kNewline) {
        diags->push_back(Diag("Invalid block definition",
                              "A block definition must have block content delimited by \"{\" "
                              "and \"}\", starting on the same line as the block header.",
                              tok.range, ctx));
      } else if (!recovery_) {
        diags->push_back(Diag("Invalid block definition",
                              "Either a quoted string block label or an opening brace (\"{\") "
                              "is expected here.",
                              tok.range, ctx));
      }
      RecoverAfterBodyItem();
      body->blocks.push_back(std::move(block));
      return;
    }
    Diagnostics body_diags;
    switch (Peek().type) {
      case T::kNewline:
      case T::kEOF:
      case T::kCBrace: {
        Body nested;
        ParseBody(T::kCBrace, &nested, &body_diags);
        break;
      }
      default: {
        ParseSingleAttrBody(&body_diags);
        Token next = Peek();
        switch (next.type) {
          case T::kCBrace:
            Read();
            break;
          case T::kComma:
            diags->push_back(Diag("Invalid single-argument block definition",
                                  "Single-line block syntax can include only one argument "
                                  "definition. To define multiple arguments, use the multi-line "
                                  "block syntax with one argument definition per line.",
                                  next.range));
            Recover(T::kCBrace);
            break;
          case T::kNewline:
            diags->push_back(Diag("Invalid single-argument block definition",
                                  "An argument definition on the same line as its containing "
                                  "block creates a single-line block definition, which must "
                                  "also be closed on the same line. Place the block's closing "
                                  "brace immediately after the argument definition.",
                                  next.range));
            Recover(T::kCBrace);
            break;
          default:
            if (!recovery_) {
              if (next.type == T::kEOF) {
                diags->push_back(Diag("Unclosed configuration block",
                                      "There is no closing brace for this block before the end "
                                      "of the file. This may be caused by incorrect brace "
                                      "nesting elsewhere in this file.",
                                      obrace.range, RangeBetween(ident.range, obrace.range)));
              } else {
                diags->push_back(Diag("Invalid single-argument block definition",
                                      "A single-line block definition must end with a closing "
                                      "brace immediately after its single argument definition.",
                                      next.range));
              }
            }
            Recover(T::kCBrace);
        }
      }
    }
    Append(diags, std::move(body_diags));
    Token eol = Peek();
    if (eol.type == T::kNewline || eol.type == T::kEOF) {
      Read();
    } else {
      if (!recovery_) {
        diags->push_back(Diag("Missing newline after block definition",
                              "A block definition must end with a newline.", eol.range,
                              RangeBetween(ident.range, eol.range)));
      }
      RecoverAfterBodyItem();
    }
    body->blocks.push_back(std::move(block));
  }

  void ParseSingleAttrBody(Diagnostics* diags) {
    Token ident = Read();
    if (ident.type != T::kIdent) {
      RecoverAfterBodyItem();
      diags->push_back(Diag("Argument or block definition required",
                            "An argument or block definition is required here.", ident.range));
      return;
    }
    Token next = Peek();
    switch (next.type) {
      case T::kEqual: {
        Attribute attr;
        FinishParsingBodyAttribute(ident, true, &attr, diags);
        return;
      }
      case T::kOQuote:
      case T::kOBrace:
      case T::kIdent:
        RecoverAfterBodyItem();
        diags->push_back(Diag(
            "Argument definition required",
            fmt::format("A single-line block definition can contain only a single argument. If "
                        "you meant to define argument {}, use an equals sign to assign it a "
                        "value. To define a nested block, place it on a line of its own within "
                        "its parent block.",
                        GoQuote(tokens_.Text(ident))),
            RangeBetween(ident.range, next.range)));
        return;
      default:
        RecoverAfterBodyItem();
        diags->push_back(Diag("Argument or block definition required",
                              "An argument or block definition is required here. To set an "
                              "argument, use the equals sign \"=\" to introduce the argument "
                              "value.",
                              ident.range));
    }
  }

  // ---- expressions ----
  Expr* ParseExpression(Diagnostics* diags) {
    Guard guard(this);
    if (TooDeep()) return Placeholder(NextRange());
    return ParseTernaryConditional(diags);
  }

  Expr* ParseTernaryConditional(Diagnostics* diags) {
    Range start_range = NextRange();
    Diagnostics cond_diags;
    Expr* cond = ParseBinaryOps(0, &cond_diags);
    bool cond_err = HasErrors(cond_diags);
    Append(diags, std::move(cond_diags));
    if (recovery_ && cond_err) return cond;
    Token question = Peek();
    if (question.type != T::kQuestion) return cond;
    Read();
    Diagnostics true_diags;
    Expr* t = ParseExpression(&true_diags);
    bool true_err = HasErrors(true_diags);
    Append(diags, std::move(true_diags));
    if (recovery_ && true_err) return cond;
    Token colon = Peek();
    if (colon.type != T::kColon) {
      diags->push_back(Diag("Missing false expression in conditional",
                            "The conditional operator (...?...:...) requires a false expression, "
                            "delimited by a colon.",
                            colon.range, RangeBetween(start_range, colon.range)));
      return cond;
    }
    Read();
    Diagnostics false_diags;
    Expr* f = ParseExpression(&false_diags);
    bool false_err = HasErrors(false_diags);
    Append(diags, std::move(false_diags));
    if (recovery_ && false_err) return cond;
    Expr* e = New(E::kConditional, RangeBetween(start_range, f->range));
    e->children = {cond, t, f};
    return e;
  }

  static int OperatorLevel(T t) {
    switch (t) {
      case T::kOr:
        return 0;
      case T::kAnd:
        return 1;
      case T::kEqualOp:
      case T::kNotEqual:
        return 2;
      case T::kGreaterThan:
      case T::kGreaterThanEq:
      case T::kLessThan:
      case T::kLessThanEq:
        return 3;
      case T::kPlus:
      case T::kMinus:
        return 4;
      case T::kStar:
      case T::kSlash:
      case T::kPercent:
        return 5;
      default:
        return -1;
    }
  }
  static constexpr int kOperatorLevels = 6;

  Expr* ParseBinaryOps(int level, Diagnostics* diags) {
    if (level == kOperatorLevels) return ParseExpressionWithTraversals(diags);
    Diagnostics lhs_diags;
    Expr* lhs = ParseBinaryOps(level + 1, &lhs_diags);
    bool lhs_err = HasErrors(lhs_diags);
    Append(diags, std::move(lhs_diags));
    if (recovery_ && lhs_err) return lhs;
    Expr* rhs = nullptr;
    bool have_op = false;
    for (;;) {
      Token next = Peek();
      if (OperatorLevel(next.type) != level) break;
      if (have_op) {
        Expr* b = New(E::kBinary, RangeBetween(lhs->range, rhs->range));
        b->children = {lhs, rhs};
        lhs = b;
      }
      have_op = true;
      Read();
      Diagnostics rhs_diags;
      rhs = ParseBinaryOps(level + 1, &rhs_diags);
      bool rhs_err = HasErrors(rhs_diags);
      Append(diags, std::move(rhs_diags));
      if (recovery_ && rhs_err) return lhs;
    }
    if (!have_op) return lhs;
    Expr* b = New(E::kBinary, RangeBetween(lhs->range, rhs->range));
    b->children = {lhs, rhs};
    return b;
  }

  Expr* ParseExpressionWithTraversals(Diagnostics* diags) {
    Expr* term = ParseExpressionTerm(diags);
    return ParseExpressionTraversals(term, diags);
  }

  // Adds a traversal step to a traversal expression, or wraps another expression in a
  // relative traversal.
  Expr* MakeRelativeTraversal(Expr* expr, Range rng) {
    if (expr->kind == E::kScopeTraversal || expr->kind == E::kRelativeTraversal) {
      expr->steps++;
      expr->range = RangeBetween(expr->range, rng);
      return expr;
    }
    Expr* e = New(E::kRelativeTraversal, RangeBetween(expr->range, rng));
    e->children = {expr};
    return e;
  }

  Expr* ParseExpressionTraversals(Expr* from, Diagnostics* diags) {
    Guard guard(this);
    if (TooDeep()) return from;
    Expr* ret = from;
    for (;;) {
      Token next = Peek();
      if (next.type == T::kDot) {
        Token dot = Read();
        Token attr = Peek();
        if (attr.type == T::kIdent) {
          attr = Read();
          ret = MakeRelativeTraversal(ret, RangeBetween(dot.range, attr.range));
        } else if (attr.type == T::kNumberLit) {
          Token num = Read();
          std::string_view text = tokens_.Text(num);
          size_t dot_idx = text.find('.');
          if (dot_idx != std::string_view::npos) {
            diags->push_back(Diag(
                "Invalid legacy index syntax",
                fmt::format("When using the legacy index syntax, chaining two indexes together "
                            "is not permitted. Use the proper index syntax instead, like "
                            "[{}][{}].",
                            text.substr(0, dot_idx), text.substr(dot_idx + 1)),
                num.range));
          } else {
            NumberLitValue(num, diags);
          }
          ret = MakeRelativeTraversal(ret, RangeBetween(dot.range, num.range));
        } else if (attr.type == T::kStar) {
          Token marker = Read();
          Range first_range = NextRange();
          Range last_range = marker.range;
          bool any = false;
          bool restart = false;
          while (Peek().type == T::kDot) {
            Token d = Read();
            if (Peek().type == T::kNumberLit) {
              Token num = Read();
              std::string_view text = tokens_.Text(num);
              size_t dot_idx = text.find('.');
              if (dot_idx != std::string_view::npos) {
                diags->push_back(Diag(
                    "Invalid legacy index syntax",
                    fmt::format("When using the legacy index syntax, chaining two indexes "
                                "together is not permitted. Use the proper index syntax with a "
                                "full splat expression [*] instead, like [{}][{}].",
                                text.substr(0, dot_idx), text.substr(dot_idx + 1)),
                    attr.range));
              } else {
                NumberLitValue(num, diags);
              }
              last_range = num.range;
              any = true;
              continue;
            }
            if (Peek().type != T::kIdent) {
              if (!recovery_) {
                if (Peek().type == T::kStar) {
                  diags->push_back(Diag("Nested splat expression not allowed",
                                        "A splat expression (*) cannot be used inside another "
                                        "attribute-only splat expression.",
                                        Peek().range));
                } else {
                  diags->push_back(Diag("Invalid attribute name",
                                        "An attribute name is required after a dot.", attr.range));
                }
              }
              recovery_ = true;
              restart = true;
              break;
            }
            Token a = Read();
            last_range = a.range;
            any = true;
            (void)d;
          }
          if (restart) continue;
          (void)any;
          (void)first_range;
          Expr* item = New(E::kAnonSymbol, RangeBetween(dot.range, marker.range));
          Expr* s = New(E::kSplat, RangeBetween(from->range, last_range));
          s->children = {ret, item};
          ret = s;
        } else {
          diags->push_back(Diag("Invalid attribute name",
                                "An attribute name is required after a dot.", attr.range));
          recovery_ = true;
        }
        continue;
      }
      if (next.type == T::kOBrack) {
        Token open = Read();
        if (Peek().type == T::kStar) {
          Read();
          Token close = Read();
          if (close.type != T::kCBrack && !recovery_) {
            diags->push_back(Diag("Missing close bracket on splat index",
                                  "The star for a full splat operator must be immediately "
                                  "followed by a closing bracket (\"]\").",
                                  close.range));
            close = Recover(T::kCBrack);
          }
          Expr* item = New(E::kAnonSymbol, RangeBetween(open.range, close.range));
          Diagnostics nested;
          Expr* trav = ParseExpressionTraversals(item, &nested);
          Append(diags, std::move(nested));
          Expr* s = New(E::kSplat, RangeBetween(from->range, trav->range));
          s->children = {ret, trav};
          ret = s;
          continue;
        }
        Token close;
        PushNewlines(false);
        Diagnostics key_diags;
        Expr* key = ParseExpression(&key_diags);
        bool key_err = HasErrors(key_diags);
        Append(diags, std::move(key_diags));
        if (recovery_ && key_err) {
          close = Recover(T::kCBrack);
        } else {
          close = Read();
          if (close.type != T::kCBrack && !recovery_) {
            diags->push_back(Diag("Missing close bracket on index",
                                  "The index operator must end with a closing bracket (\"]\").",
                                  close.range));
            close = Recover(T::kCBrack);
          }
        }
        PopNewlines();
        Range rng = RangeBetween(open.range, close.range);
        bool literal_key =
            key->kind == E::kLiteral || (key->kind == E::kTemplate && key->children.size() == 1 &&
                                         key->children[0]->kind == E::kLiteral &&
                                         key->children[0]->value.kind() == Kind::kString);
        if (literal_key) {
          ret = MakeRelativeTraversal(ret, rng);
        } else {
          Expr* idx = New(E::kIndex, RangeBetween(from->range, rng));
          idx->children = {ret, key};
          ret = idx;
        }
        continue;
      }
      break;
    }
    return ret;
  }

  void NumberLitValue(const Token& tok, Diagnostics* diags, Value* out = nullptr) {
    std::string_view text = tokens_.Text(tok);
    auto n = Number::Parse(text);
    if (!n) {
      // Go accepts these digits but they are beyond what this reader keeps exactly.
      bool scale =
          text.find_first_not_of("0123456789.eE+-") == std::string_view::npos && IsGoFloat(text);
      if (scale) {
        diags->push_back(Diag("Invalid number literal",
                              fmt::format("This number needs more than {} digits in plain "
                                          "notation, which this reader does not support.",
                                          Number::kMaxScale),
                              tok.range));
      } else {
        diags->push_back(Diag("Invalid number literal",
                              "Failed to recognize the value of this number literal.", tok.range));
      }
      return;
    }
    if (out != nullptr) *out = Value::Number(std::move(*n));
  }

  // Whether Go's big.ParseFloat would accept the text (digits, one point, one exponent).
  static bool IsGoFloat(std::string_view text) {
    size_t i = 0;
    bool digit = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digit = true;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digit = true;
    }
    if (!digit) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i == start) return false;
    }
    return i == text.size();
  }

  Expr* ParseExpressionTerm(Diagnostics* diags) {
    Guard guard(this);
    if (TooDeep()) return Placeholder(NextRange());
    Token start = Peek();
    switch (start.type) {
      case T::kOParen: {
        Token oparen = Read();
        PushNewlines(false);
        Diagnostics inner;
        Expr* expr = ParseExpression(&inner);
        if (HasErrors(inner)) {
          Append(diags, std::move(inner));
          Recover(T::kCParen);
          PopNewlines();
          return expr;
        }
        Token close = Peek();
        if (close.type != T::kCParen) {
          inner.push_back(Diag("Unbalanced parentheses",
                               "Expected a closing parenthesis to terminate the expression.",
                               close.range, RangeBetween(start.range, close.range)));
          recovery_ = true;
        }
        Append(diags, std::move(inner));
        Token cparen = Read();
        PopNewlines();
        Expr* e = New(E::kParentheses, RangeBetween(oparen.range, cparen.range));
        e->children = {expr};
        return e;
      }
      case T::kNumberLit: {
        Token tok = Read();
        Expr* e = New(E::kLiteral, tok.range);
        NumberLitValue(tok, diags, &e->value);
        return e;
      }
      case T::kIdent: {
        Token tok = Read();
        if (Peek().type == T::kOParen) return FinishParsingFunctionCall(tok, diags);
        std::string_view name = tokens_.Text(tok);
        if (name == "true" || name == "false") {
          Expr* e = New(E::kLiteral, tok.range);
          e->value = Value::Bool(name == "true");
          e->is_keyword = true;
          e->name = std::string(name);
          return e;
        }
        if (name == "null") {
          Expr* e = New(E::kLiteral, tok.range);
          e->is_keyword = true;
          e->name = "null";
          return e;
        }
        Expr* e = New(E::kScopeTraversal, tok.range);
        e->name = std::string(name);
        e->root_range = tok.range;
        return e;
      }
      case T::kOQuote:
      case T::kOHeredoc: {
        Token open = Read();
        T closer = open.type == T::kOQuote ? T::kCQuote : T::kCHeredoc;
        bool flush = open.type == T::kOHeredoc && tokens_.Text(open).substr(0, 3) == "<<-";
        std::vector<Expr*> exprs;
        bool passthru = false;
        ParseTemplateInner(closer, flush, &exprs, &passthru, diags);
        Range close_range = PrevRange();
        Range rng = RangeBetween(open.range, close_range);
        if (passthru) {
          Expr* e = New(E::kTemplateWrap, rng);
          e->children = std::move(exprs);
          return e;
        }
        Expr* e = New(E::kTemplate, rng);
        e->children = std::move(exprs);
        return e;
      }
      case T::kMinus:
      case T::kBang: {
        Token tok = Read();
        Expr* operand = ParseExpressionWithTraversals(diags);
        Expr* e = New(start.type == T::kMinus ? E::kNegate : E::kNot,
                      RangeBetween(tok.range, operand->range));
        e->children = {operand};
        return e;
      }
      case T::kOBrack:
        return ParseTupleCons(diags);
      case T::kOBrace:
        return ParseObjectCons(diags);
      default:
        if (!recovery_) {
          if (start.type == T::kEOF) {
            diags->push_back(Diag("Missing expression",
                                  "Expected the start of an expression, but found the end of the "
                                  "file.",
                                  start.range));
          } else {
            diags->push_back(Diag("Invalid expression",
                                  "Expected the start of an expression, but found an invalid "
                                  "expression token.",
                                  start.range));
          }
        }
        recovery_ = true;
        return Placeholder(start.range);
    }
  }

  Expr* FinishParsingFunctionCall(const Token& name, Diagnostics* diags) {
    Token open = Read();
    std::vector<Expr*> args;
    Token close;
    PushNewlines(false);
    for (;;) {
      Token tok = Peek();
      if (tok.type == T::kCParen) {
        close = Read();
        break;
      }
      Diagnostics arg_diags;
      Expr* arg = ParseExpression(&arg_diags);
      args.push_back(arg);
      bool arg_err = HasErrors(arg_diags);
      Append(diags, std::move(arg_diags));
      if (recovery_ && arg_err) {
        // hclsyntax leaves the close paren unset here; its range is then the zero range.
        Recover(T::kCParen);
        close = Token{T::kNil, Range{Pos{0, 0, 0}, Pos{0, 0, 0}}};
        break;
      }
      Token sep = Read();
      if (sep.type == T::kCParen) {
        close = sep;
        break;
      }
      if (sep.type == T::kEllipsis) {
        if (Peek().type != T::kCParen) {
          if (!recovery_) {
            diags->push_back(Diag("Missing closing parenthesis",
                                  "An expanded function argument (with ...) must be immediately "
                                  "followed by closing parentheses.",
                                  sep.range, RangeBetween(name.range, sep.range)));
          }
          close = Recover(T::kCParen);
        } else {
          close = Read();
        }
        break;
      }
      if (sep.type != T::kComma) {
        if (sep.type == T::kEOF) {
          diags->push_back(Diag("Unterminated function call",
                                "There is no closing parenthesis for this function call before "
                                "the end of the file. This may be caused by incorrect parethesis "
                                "nesting elsewhere in this file.",
                                RangeBetween(name.range, open.range)));
        } else {
          diags->push_back(Diag("Missing argument separator",
                                "A comma is required to separate each function argument from the "
                                "next.",
                                sep.range, RangeBetween(name.range, sep.range)));
        }
        close = Recover(T::kCParen);
        break;
      }
      if (Peek().type == T::kCParen) {
        close = Read();
        break;
      }
    }
    PopNewlines();
    Expr* e = New(E::kFunctionCall, RangeBetween(name.range, close.range));
    e->children = std::move(args);
    e->name = std::string(tokens_.Text(name));
    return e;
  }

  Expr* ParseTupleCons(Diagnostics* diags) {
    Token open = Read();
    PushNewlines(false);
    Expr* result;
    if (IsKeyword(Peek(), "for")) {
      result = FinishParsingForExpr(open, diags);
    } else {
      Token close;
      std::vector<Expr*> exprs;
      for (;;) {
        Token next = Peek();
        if (next.type == T::kCBrack) {
          close = Read();
          break;
        }
        Diagnostics expr_diags;
        Expr* expr = ParseExpression(&expr_diags);
        exprs.push_back(expr);
        bool err = HasErrors(expr_diags);
        Append(diags, std::move(expr_diags));
        if (recovery_ && err) {
          close = Recover(T::kCBrack);
          break;
        }
        next = Peek();
        if (next.type == T::kCBrack) {
          close = Read();
          break;
        }
        if (next.type != T::kComma) {
          if (!recovery_) {
            if (next.type == T::kEOF) {
              diags->push_back(Diag("Unterminated tuple constructor expression",
                                    "There is no corresponding closing bracket before the end of "
                                    "the file. This may be caused by incorrect bracket nesting "
                                    "elsewhere in this file.",
                                    open.range));
            } else {
              diags->push_back(Diag("Missing item separator",
                                    "Expected a comma to mark the beginning of the next item.",
                                    next.range, RangeBetween(open.range, next.range)));
            }
          }
          close = Recover(T::kCBrack);
          break;
        }
        Read();
      }
      result = New(E::kTuple, RangeBetween(open.range, close.range));
      result->children = std::move(exprs);
    }
    PopNewlines();
    return result;
  }

  Expr* ParseObjectCons(Diagnostics* diags) {
    Token open = Read();
    PushNewlines(false);
    bool is_for = IsKeyword(Peek(), "for");
    PopNewlines();
    if (is_for) return FinishParsingForExpr(open, diags);
    PushNewlines(true);
    Token close;
    std::vector<Expr*> items;
    for (;;) {
      Token next = Peek();
      if (next.type == T::kNewline) {
        Read();
        continue;
      }
      if (next.type == T::kCBrace) {
        close = Read();
        break;
      }
      bool force_non_literal = Peek().type == T::kOParen;
      Diagnostics key_diags;
      Expr* key = ParseExpression(&key_diags);
      bool key_err = HasErrors(key_diags);
      Append(diags, std::move(key_diags));
      if (recovery_ && key_err) {
        close = Recover(T::kCBrace);
        break;
      }
      Expr* key_expr = New(E::kObjectKey, key->range);
      key_expr->children = {key};
      key_expr->force_non_literal = force_non_literal;
      next = Peek();
      if (next.type != T::kEqual && next.type != T::kColon) {
        if (!recovery_) {
          Range ctx = RangeBetween(open.range, next.range);
          switch (next.type) {
            case T::kNewline:
            case T::kComma:
              diags->push_back(Diag("Missing attribute value",
                                    "Expected an attribute value, introduced by an equals sign "
                                    "(\"=\").",
                                    next.range, ctx));
              break;
            case T::kIdent:
              diags->push_back(Diag("Missing key/value separator",
                                    "Expected an equals sign (\"=\") to mark the beginning of the "
                                    "attribute value. If you intended to given an attribute name "
                                    "containing periods or spaces, write the name in quotes to "
                                    "create a string literal.",
                                    next.range, ctx));
              break;
            case T::kEOF:
              diags->push_back(Diag("Unterminated object constructor expression",
                                    "There is no corresponding closing brace before the end of "
                                    "the file. This may be caused by incorrect brace nesting "
                                    "elsewhere in this file.",
                                    open.range));
              break;
            default:
              diags->push_back(Diag("Missing key/value separator",
                                    "Expected an equals sign (\"=\") to mark the beginning of the "
                                    "attribute value.",
                                    next.range, ctx));
          }
        }
        close = Recover(T::kCBrace);
        break;
      }
      Read();
      Diagnostics value_diags;
      Expr* value = ParseExpression(&value_diags);
      bool value_err = HasErrors(value_diags);
      Append(diags, std::move(value_diags));
      if (recovery_ && value_err) {
        close = Recover(T::kCBrace);
        break;
      }
      items.push_back(key_expr);
      items.push_back(value);
      next = Peek();
      if (next.type == T::kCBrace) {
        close = Read();
        break;
      }
      if (next.type != T::kComma && next.type != T::kNewline) {
        if (!recovery_) {
          if (next.type == T::kEOF) {
            diags->push_back(Diag("Unterminated object constructor expression",
                                  "There is no corresponding closing brace before the end of the "
                                  "file. This may be caused by incorrect brace nesting elsewhere "
                                  "in this file.",
                                  open.range));
          } else {
            diags->push_back(Diag("Missing attribute separator",
                                  "Expected a newline or comma to mark the beginning of the next "
                                  "attribute.",
                                  next.range, RangeBetween(open.range, next.range)));
          }
        }
        close = Recover(T::kCBrace);
        break;
      }
      Read();
    }
    PopNewlines();
    Expr* e = New(E::kObject, RangeBetween(open.range, close.range));
    e->children = std::move(items);
    return e;
  }

  Expr* ForFailure(const Token& open, T close_type) {
    Token close = Recover(close_type);
    return Placeholder(RangeBetween(open.range, close.range));
  }

  Expr* FinishParsingForExpr(const Token& open, Diagnostics* diags) {
    PushNewlines(false);
    Expr* result = FinishParsingForExprInner(open, diags);
    PopNewlines();
    return result;
  }

  Expr* FinishParsingForExprInner(const Token& open, Diagnostics* diags) {
    Read();  // "for"
    bool make_obj = open.type == T::kOBrace;
    T close_type = make_obj ? T::kCBrace : T::kCBrack;
    auto fail = [&](const char* detail) {
      if (!recovery_) {
        diags->push_back(Diag("Invalid 'for' expression", detail, Peek().range,
                              RangeBetween(open.range, Peek().range)));
      }
      return ForFailure(open, close_type);
    };
    if (Peek().type != T::kIdent) return fail("For expression requires variable name after 'for'.");
    Read();
    if (Peek().type == T::kComma) {
      Read();
      if (Peek().type != T::kIdent) {
        return fail("For expression requires value variable name after comma.");
      }
      Read();
    }
    if (!IsKeyword(Peek(), "in")) {
      return fail("For expression requires the 'in' keyword after its name declarations.");
    }
    Read();
    Diagnostics coll_diags;
    Expr* coll = ParseExpression(&coll_diags);
    bool coll_err = HasErrors(coll_diags);
    Append(diags, std::move(coll_diags));
    if (recovery_ && coll_err) return ForFailure(open, close_type);
    if (Peek().type != T::kColon) {
      return fail("For expression requires a colon after the collection expression.");
    }
    Read();
    Expr* key = nullptr;
    Diagnostics key_diags, val_diags;
    Expr* val = ParseExpression(&val_diags);
    if (Peek().type == T::kFatArrow) {
      Read();
      key = val;
      key_diags = std::move(val_diags);
      val_diags.clear();
      val = ParseExpression(&val_diags);
    }
    bool kv_err = HasErrors(key_diags) || HasErrors(val_diags);
    Append(diags, std::move(key_diags));
    Append(diags, std::move(val_diags));
    if (recovery_ && kv_err) return ForFailure(open, close_type);
    bool group = false;
    Token ellipsis;
    if (Peek().type == T::kEllipsis) {
      ellipsis = Read();
      group = true;
    }
    Expr* cond = nullptr;
    if (IsKeyword(Peek(), "if")) {
      Read();
      Diagnostics cond_diags;
      cond = ParseExpression(&cond_diags);
      bool cond_err = HasErrors(cond_diags);
      Append(diags, std::move(cond_diags));
      if (recovery_ && cond_err) return ForFailure(open, close_type);
    }
    Token close;
    if (Peek().type == close_type) {
      close = Read();
    } else {
      if (!recovery_) {
        diags->push_back(Diag("Invalid 'for' expression",
                              "Extra characters after the end of the 'for' expression.",
                              Peek().range, RangeBetween(open.range, Peek().range)));
      }
      close = Recover(close_type);
    }
    Range whole = RangeBetween(open.range, close.range);
    if (!make_obj) {
      if (key != nullptr) {
        diags->push_back(Diag("Invalid 'for' expression",
                              "Key expression is not valid when building a tuple.", key->range,
                              whole));
      }
      if (group) {
        diags->push_back(Diag("Invalid 'for' expression",
                              "Grouping ellipsis (...) cannot be used when building a tuple.",
                              ellipsis.range, whole));
      }
    } else if (key == nullptr) {
      diags->push_back(Diag("Invalid 'for' expression",
                            "Key expression is required when building an object.", val->range,
                            whole));
    }
    Expr* e = New(E::kFor, whole);
    e->children = {coll};
    (void)cond;
    return e;
  }

  std::string ParseQuotedStringLiteral(Diagnostics* diags) {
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
      Recover(T::kCQuote);
      break;
    }
    return ret;
  }

  std::string ParseStringLiteralToken(const Token& tok, Diagnostics* diags) {
    bool quoted = tok.type == T::kQuotedLit;
    std::string_view text = tokens_.Text(tok);
    std::string ret;
    ret.reserve(text.size());
    if (quoted ? text.find_first_of("\\$%\r\n") == std::string_view::npos
               : text.find_first_of("$%\r\n") == std::string_view::npos) {
      ret.assign(text);
      return ret;
    }
    Range rng = tok.range;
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
            ret += slice.substr(1);
            continue;
        }
      }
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

  static void AdvanceForSlice(std::string_view slice, Pos* pos) {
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

  // ---- templates ----
  void ParseTemplateInner(T end, bool flush, std::vector<Expr*>* exprs, bool* passthru,
                          Diagnostics* diags) {
    std::vector<TemplateToken> parts = ParseTemplateParts(end, diags);
    if (flush) FlushHeredocTemplateParts(&parts);
    size_t pos = 0;
    while (parts[pos].kind != TemplateToken::kEnd) {
      exprs->push_back(ParseTemplateExpr(parts, &pos, diags));
    }
    *passthru = parts.size() == 2 && parts[0].kind == TemplateToken::kInterp;
  }

  Expr* LiteralString(std::string value, Range range) {
    Expr* e = New(E::kLiteral, range);
    e->value = Value::String(value);
    return e;
  }

  Expr* ParseTemplateExpr(std::vector<TemplateToken>& parts, size_t* pos, Diagnostics* diags) {
    TemplateToken& tok = parts[*pos];
    switch (tok.kind) {
      case TemplateToken::kLiteral:
        ++*pos;
        return LiteralString(std::move(tok.value), tok.range);
      case TemplateToken::kInterp:
        ++*pos;
        return tok.expr;
      case TemplateToken::kIf:
      case TemplateToken::kFor:
        return ParseTemplateDirective(parts, pos, diags);
      case TemplateToken::kEnd:
        diags->push_back(Diag("Unexpected end of template",
                              "The control directives within this template are unbalanced.",
                              tok.range));
        return Placeholder(tok.range);
      default:
        ++*pos;
        diags->push_back(Diag(fmt::format("Unexpected {} directive", DirectiveName(tok.kind)),
                              "The control directives within this template are unbalanced.",
                              tok.range));
        return Placeholder(tok.range);
    }
  }

  static const char* DirectiveName(TemplateToken::Kind k) {
    switch (k) {
      case TemplateToken::kEndIf:
        return "endif";
      case TemplateToken::kElse:
        return "else";
      default:
        return "endfor";
    }
  }

  // %{if}…%{endif} and %{for}…%{endfor}; the reader refuses both when evaluating, so only
  // their diagnostics and extent matter here.
  Expr* ParseTemplateDirective(std::vector<TemplateToken>& parts, size_t* pos, Diagnostics* diags) {
    Guard guard(this);
    TemplateToken open = parts[*pos];
    ++*pos;
    bool is_if = open.kind == TemplateToken::kIf;
    bool in_else = false;
    std::vector<Expr*> content;
    for (;;) {
      TemplateToken& next = parts[*pos];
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
        ++*pos;
        if (is_if && next.kind == TemplateToken::kElse) {
          if (!in_else) {
            in_else = true;
            continue;
          }
          diags->push_back(Diag("Unexpected else directive",
                                fmt::format("Already in the else clause for the if started at {}.",
                                            RangeString(filename_, open.range)),
                                next.range));
        } else if (is_if && next.kind == TemplateToken::kEndIf) {
          Expr* e = New(E::kConditional, RangeBetween(open.range, next.range));
          e->children.push_back(open.expr);
          for (Expr* c : content) e->children.push_back(c);
          return e;
        } else if (!is_if && next.kind == TemplateToken::kEndFor) {
          Expr* e = New(E::kTemplateJoin, RangeBetween(open.range, next.range));
          Expr* f = New(E::kFor, e->range);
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
        return Placeholder(next.range);
      }
      if (TooDeep()) return Placeholder(next.range);
      content.push_back(ParseTemplateExpr(parts, pos, diags));
    }
  }

  static void TrimRightSpace(std::string* s) {
    while (!s->empty()) {
      size_t k = s->size() - 1;
      while (k > 0 && (static_cast<unsigned char>((*s)[k]) & 0xC0) == 0x80) --k;
      size_t len;
      char32_t c = DecodeRune(*s, k, &len);
      if (k + len != s->size() || !IsSpace(c)) break;
      s->resize(k);
    }
  }
  static size_t LeftSpaceBytes(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      size_t len;
      char32_t c = DecodeRune(s, i, &len);
      if (!IsSpace(c)) break;
      i += len;
    }
    return i;
  }

  std::vector<TemplateToken> ParseTemplateParts(T end, Diagnostics* diags) {
    std::vector<TemplateToken> parts;
    Range start_range = NextRange();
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
        if (ltrim) str.erase(0, LeftSpaceBytes(str));
        parts.push_back(
            TemplateToken{TemplateToken::kLiteral, std::move(str), nullptr, next.range});
        next_can_trim_prev = true;
        continue;
      }
      if (next.type == T::kTemplateInterp || next.type == T::kTemplateControl) {
        std::string_view opener = tokens_.Text(next);
        if (can_trim_prev && opener.size() == 3 && opener[2] == '~' && !parts.empty() &&
            parts.back().kind == TemplateToken::kLiteral) {
          TrimRightSpace(&parts.back().value);
        }
      }
      if (next.type == T::kTemplateInterp) {
        PushNewlines(false);
        Expr* expr = ParseExpression(diags);
        Token close = Peek();
        if (close.type != T::kTemplateSeqEnd) {
          if (!recovery_) {
            if (close.type == T::kEOF) {
              diags->push_back(Diag("Unclosed template interpolation sequence",
                                    "There is no closing brace for this interpolation sequence "
                                    "before the end of the file. This might be caused by "
                                    "incorrect nesting inside the given expression.",
                                    start_range));
            } else if (close.type == T::kColon) {
              diags->push_back(Diag("Extra characters after interpolation expression",
                                    "Template interpolation doesn't expect a colon at this "
                                    "location. Did you intend this to be a literal sequence to be "
                                    "processed as part of another language? If so, you can escape "
                                    "it by starting with \"$${\" instead of just \"${\".",
                                    close.range, RangeBetween(start_range, close.range)));
            } else if ((close.type == T::kCQuote || close.type == T::kOQuote) &&
                       end == T::kCQuote) {
              diags->push_back(Diag("Unclosed template interpolation sequence",
                                    "There is no closing brace for this interpolation sequence "
                                    "before the end of the quoted template. This might be caused "
                                    "by incorrect nesting inside the given expression.",
                                    start_range));
            } else {
              diags->push_back(Diag(
                  "Extra characters after interpolation expression",
                  "Expected a closing brace to end the interpolation expression, but found extra "
                  "characters.\n\nThis can happen when you include interpolation syntax for "
                  "another language, such as shell scripting, but forget to escape the "
                  "interpolation start token. If this is an embedded sequence for another "
                  "language, escape it by starting with \"$${\" instead of just \"${\".",
                  close.range, RangeBetween(start_range, close.range)));
            }
          }
          Recover(T::kTemplateSeqEnd);
        } else {
          Read();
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
          if (!recovery_) {
            diags->push_back(Diag("Invalid template directive",
                                  "A template directive keyword (\"if\", \"for\", etc) is "
                                  "expected at the beginning of a %{ sequence.",
                                  kw.range, RangeBetween(next.range, kw.range)));
          }
          Recover(T::kTemplateSeqEnd);
          PopNewlines();
          continue;
        }
        Read();
        std::string_view word = tokens_.Text(kw);
        if (word == "if") {
          Expr* cond = ParseExpression(diags);
          parts.push_back(
              TemplateToken{TemplateToken::kIf, {}, cond, RangeBetween(next.range, NextRange())});
        } else if (word == "else") {
          parts.push_back(TemplateToken{
              TemplateToken::kElse, {}, nullptr, RangeBetween(next.range, NextRange())});
        } else if (word == "endif") {
          parts.push_back(TemplateToken{
              TemplateToken::kEndIf, {}, nullptr, RangeBetween(next.range, NextRange())});
        } else if (word == "for") {
          auto fail = [&](const char* detail) {
            if (!recovery_) {
              diags->push_back(Diag("Invalid 'for' directive", detail, Peek().range));
            }
            Recover(T::kTemplateSeqEnd);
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
          parts.push_back(
              TemplateToken{TemplateToken::kFor, {}, coll, RangeBetween(next.range, NextRange())});
        } else if (word == "endfor") {
          parts.push_back(TemplateToken{
              TemplateToken::kEndFor, {}, nullptr, RangeBetween(next.range, NextRange())});
        } else {
          if (!recovery_) {
            std::string suggestion = NameSuggestion(word);
            if (!suggestion.empty())
              suggestion = fmt::format(" Did you mean {}?", GoQuote(suggestion));
            diags->push_back(Diag("Invalid template control keyword",
                                  fmt::format("{} is not a valid template control keyword.{}",
                                              GoQuote(word), suggestion),
                                  kw.range, RangeBetween(next.range, kw.range)));
          }
          Recover(T::kTemplateSeqEnd);
          PopNewlines();
          continue;
        }
        Token close = Peek();
        if (close.type != T::kTemplateSeqEnd) {
          if (!recovery_) {
            diags->push_back(Diag(fmt::format("Extra characters in {} marker", word),
                                  "Expected a closing brace to end the sequence, but found extra "
                                  "characters.",
                                  close.range, RangeBetween(start_range, close.range)));
          }
          Recover(T::kTemplateSeqEnd);
        } else {
          Read();
          if (tokens_.Text(close).size() == 2 && tokens_.Text(close)[0] == '~') ltrim_next = true;
        }
        PopNewlines();
        continue;
      }
      if (!recovery_) {
        diags->push_back(Diag("Unterminated template string", kUnterminatedTemplateDetail,
                              next.range, RangeBetween(start_range, next.range)));
      }
      Token final_tok = Recover(end);
      end_range = final_tok.range;
      break;
    }
    if (parts.empty()) {
      parts.push_back(TemplateToken{TemplateToken::kLiteral, "", nullptr,
                                    Range{start_range.end, start_range.end}});
    }
    parts.push_back(TemplateToken{TemplateToken::kEnd, {}, nullptr, end_range});
    return parts;
  }

  // Levenshtein suggestion among the directive keywords, as hclsyntax's nameSuggestion.
  static std::string NameSuggestion(std::string_view given) {
    static const char* kWords[] = {"if", "for", "else", "endif", "endfor"};
    for (const char* w : kWords) {
      std::string_view s(w);
      std::vector<size_t> prev(s.size() + 1), cur(s.size() + 1);
      for (size_t j = 0; j <= s.size(); ++j) prev[j] = j;
      for (size_t i = 1; i <= given.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= s.size(); ++j) {
          size_t cost = given[i - 1] == s[j - 1] ? 0 : 1;
          cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        prev.swap(cur);
      }
      if (prev[s.size()] < 3) return std::string(s);
    }
    return "";
  }

  static void FlushHeredocTemplateParts(std::vector<TemplateToken>* parts) {
    if (parts->empty()) return;
    size_t min_spaces = SIZE_MAX;
    bool newline = true;
    std::vector<TemplateToken*> adjust;
    for (auto& tok : *parts) {
      if (newline) {
        newline = false;
        size_t spaces = 0;
        if (tok.kind == TemplateToken::kLiteral) {
          size_t space_bytes = LeftSpaceBytes(tok.value);
          bool blank =
              space_bytes == tok.value.size() && !tok.value.empty() && tok.value.back() == '\n';
          if (blank) {
            spaces = SIZE_MAX;
          } else {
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
          if (GraphemeCount(v.substr(bytes, next + l2 - bytes)) != 1) break;
          next += l2;
        }
        bytes = next;
      }
      lit->value.erase(0, bytes);
      lit->range.start.column += static_cast<int>(min_spaces);
      lit->range.start.byte += bytes;
    }
  }

  // ---- recovery ----
  static T OppositeBracket(T t) {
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

  Token Recover(T end) {
    T start = OppositeBracket(end);
    recovery_ = true;
    int nest = 0;
    for (;;) {
      Token tok = Read();
      T ty = tok.type;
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

  void RecoverAfterBodyItem() {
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

  const Tokens& tokens_;
  const std::string& filename_;
  ParseResult* result_;
  size_t next_ = 0;
  std::vector<bool> include_newlines_;
  bool recovery_ = false;
  int depth_ = 0;
  bool aborted_ = false;
  Diagnostic abort_diag_;
};

}  // namespace

void ParseConfig(const Tokens& tokens, const std::string& filename, ParseResult* result) {
  Parser parser(tokens, filename, result);
  parser.ParseFile();
}

}  // namespace stratoweft::hcl::internal
