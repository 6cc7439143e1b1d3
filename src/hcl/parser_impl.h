#pragma once

// The parser's state and the helpers every part of it shares. The parsing itself is split by
// concern: bodies (parse_body.cc), expressions (parse_expression.cc), string literals and
// templates (parse_template.cc); error recovery and the entry point are in parser.cc.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hcl/diagnostic.h"
#include "hcl/parser.h"
#include "hcl/scanner.h"
#include "hcl/value.h"

namespace stratoweft::hcl::internal {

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

  void ParseFile();

 private:
  // Tokens: newlines count only where the construct being parsed says so.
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

  // Counts the nesting of the construct being parsed, for TooDeep.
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
  bool TooDeep();

  Expr* New(E kind, Range range) {
    Expr& e = result_->arena.emplace_back();
    e.kind = kind;
    e.range = range;
    return &e;
  }
  Expr* Placeholder(Range range) { return New(E::kLiteral, range); }

  // Whether a nested construct that reported into `diags` from `from` on failed while the parser
  // is recovering; the construct around it then gives up at once, as in hclsyntax.
  bool GaveUp(const Diagnostics& diags, size_t from) const {
    return recovery_ && diags.size() > from;
  }

  bool IsKeyword(const Token& t, std::string_view kw) const {
    return t.type == T::kIdent && tokens_.Text(t) == kw;
  }

  // Bodies, attributes and blocks: parse_body.cc.
  using AttributeIndex = std::unordered_map<std::string, size_t>;
  void ParseBody(T end, Body* body, Diagnostics* diags);
  void AddAttribute(Body* body, AttributeIndex* index, Attribute attr, Diagnostics* diags);
  void ParseBodyItem(Body* body, AttributeIndex* index, Diagnostics* diags);
  // An attribute on a line of its own must end with a newline; the one attribute of a
  // single-line block ends at the block's closing brace.
  enum class Placement { kOwnLine, kSingleLineBlock };
  bool FinishParsingBodyAttribute(const Token& ident, Placement placement, Attribute* attr,
                                  Diagnostics* diags);
  void FinishParsingBodyBlock(const Token& ident, Body* body, Diagnostics* diags);
  void ParseSingleAttrBody(Diagnostics* diags);

  // Expressions: parse_expression.cc.
  Expr* ParseExpression(Diagnostics* diags);
  Expr* ParseTernaryConditional(Diagnostics* diags);
  static constexpr int kOperatorLevels = 6;
  Expr* ParseBinaryOps(int level, Diagnostics* diags);
  Expr* ParseExpressionWithTraversals(Diagnostics* diags);
  // Adds a traversal step to a traversal expression, or wraps another expression in a
  // relative traversal.
  Expr* MakeRelativeTraversal(Expr* expr, Range rng);
  Expr* ParseExpressionTraversals(Expr* from, Diagnostics* diags);
  // A number after a dot (a.0); "a.0.1" scans as one number and is refused, with the proper
  // syntax suggested (`proper` qualifies it).
  void LegacyIndex(const Token& num, std::string_view proper, Range subject, Diagnostics* diags);
  void NumberLitValue(const Token& tok, Diagnostics* diags, Value* out = nullptr);
  Expr* ParseExpressionTerm(Diagnostics* diags);
  Expr* FinishParsingFunctionCall(const Token& name, Diagnostics* diags);
  Expr* ParseTupleCons(Diagnostics* diags);
  Expr* ParseObjectCons(Diagnostics* diags);
  Expr* ForFailure(const Token& open, T close_type);
  Expr* FinishParsingForExpr(const Token& open, Diagnostics* diags);
  Expr* FinishParsingForExprInner(const Token& open, Diagnostics* diags);

  // String literals and templates: parse_template.cc.
  std::string ParseQuotedStringLiteral(Diagnostics* diags);
  std::string ParseStringLiteralToken(const Token& tok, Diagnostics* diags);
  void ParseTemplateInner(T end, bool flush, std::vector<Expr*>* exprs, bool* passthru,
                          Diagnostics* diags);
  Expr* LiteralString(std::string value, Range range);
  Expr* ParseTemplateExpr(std::vector<TemplateToken>& parts, size_t* pos, Diagnostics* diags);
  // %{if}…%{endif} and %{for}…%{endfor}; the reader refuses both when evaluating, so only
  // their diagnostics and extent matter here.
  Expr* ParseTemplateDirective(std::vector<TemplateToken>& parts, size_t* pos, Diagnostics* diags);
  std::vector<TemplateToken> ParseTemplateParts(T end, Diagnostics* diags);

  // Recovery (parser.cc). Once one error is reported the parser is recovering: it skips ahead to
  // where parsing can go on, and what it meets on the way mostly echoes the first error, so
  // hclsyntax reports none of it. Every error that recovery would make redundant goes through
  // Report.
  void Report(Diagnostics* diags, Diagnostic d) {
    if (!recovery_) diags->push_back(std::move(d));
  }
  // Reports `d` and skips past the `end` that closes the construct in hand.
  Token Recover(T end, Diagnostics* diags, Diagnostic d) {
    Report(diags, std::move(d));
    return Recover(end);
  }
  void RecoverAfterBodyItem(Diagnostics* diags, Diagnostic d) {
    Report(diags, std::move(d));
    RecoverAfterBodyItem();
  }
  // Skips the rest of a body item and then reports `d`, recovering or not: an item that does
  // not even start right is always worth its own error.
  void SkipBodyItem(Diagnostics* diags, Diagnostic d) {
    RecoverAfterBodyItem();
    diags->push_back(std::move(d));
  }

  Token Recover(T end);
  void RecoverAfterBodyItem();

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

}  // namespace stratoweft::hcl::internal
