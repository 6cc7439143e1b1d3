// Expressions: operators, traversals, function calls, tuples, objects and for expressions.

#include <fmt/format.h>

#include "hcl/number.h"
#include "hcl/parser_impl.h"

namespace stratoweft::hcl::internal {

namespace {

// Binary operator precedence runs from 0 (||, loosest) to 5 (*, /, %, tightest), and -1 marks any
// other token, which ends a chain. ParseBinaryOps handles one level per recursion, so in 1 + 2 * 3
// the product groups first.
int OperatorLevel(T t) {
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

// Whether Go's big.ParseFloat would accept the text (digits, one point, one exponent).
bool IsGoFloat(std::string_view text) {
  // Takes no sign: NumberLitValue calls it on a literal's text only to choose between two
  // messages.
  size_t i = 0;
  bool digit = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digit = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digit = true;
  }
  // At least one digit is needed on either side of the point: "." fails, while "5." and ".5" pass.
  if (!digit) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An exponent needs at least one digit: "1e" and "1e+" fail.
    if (i == start) return false;
  }
  return i == text.size();
}

Diagnostic UnterminatedObject(const Token& open) {
  return Diag("Unterminated object constructor expression",
              "There is no corresponding closing brace before the end of the file. This may be "
              "caused by incorrect brace nesting elsewhere in this file.",
              open.range);
}

}  // namespace

// Entry point for every full expression. Past the depth limit it returns a placeholder at the next
// token without reading anything.
Expr* Parser::ParseExpression(Diagnostics* diags) {
  Guard guard(this);
  if (TooDeep()) return Placeholder(NextRange());
  return ParseTernaryConditional(diags);
}

// Parses "a ? b : c". When the true or false part fails, only the condition is returned, with the
// "?" and whatever followed it already read.
Expr* Parser::ParseTernaryConditional(Diagnostics* diags) {
  Range start_range = NextRange();
  const size_t cond_from = diags->size();
  Expr* cond = ParseBinaryOps(0, diags);
  if (GaveUp(*diags, cond_from)) return cond;
  Token question = Peek();
  if (question.type != T::kQuestion) return cond;
  Read();
  const size_t t_from = diags->size();
  Expr* t = ParseExpression(diags);
  if (GaveUp(*diags, t_from)) return cond;
  Token colon = Peek();
  // A missing colon is reported, and again only the condition is returned.
  if (colon.type != T::kColon) {
    diags->push_back(Diag("Missing false expression in conditional",
                          "The conditional operator (...?...:...) requires a false expression, "
                          "delimited by a colon.",
                          colon.range, RangeBetween(start_range, colon.range)));
    return cond;
  }
  Read();
  const size_t f_from = diags->size();
  Expr* f = ParseExpression(diags);
  if (GaveUp(*diags, f_from)) return cond;
  // The node spans from the condition's first token to the end of the false part.
  Expr* e = New(E::kConditional, RangeBetween(start_range, f->range));
  e->children = {cond, t, f};
  return e;
}

// Parses one precedence level, left-associatively. For "a - b - c" it reads lhs a, then rhs b; the
// second "-" folds them into (a - b) before c is read, giving ((a - b) - c). Each operator token
// is read but not stored; the node holds only its two operands.
Expr* Parser::ParseBinaryOps(int level, Diagnostics* diags) {
  if (level == kOperatorLevels) return ParseExpressionWithTraversals(diags);
  const size_t lhs_from = diags->size();
  Expr* lhs = ParseBinaryOps(level + 1, diags);
  // A failed left operand ends the level at once; the partial operand is returned.
  if (GaveUp(*diags, lhs_from)) return lhs;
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
    const size_t rhs_from = diags->size();
    rhs = ParseBinaryOps(level + 1, diags);
    // A failed right operand drops the pending operator; lhs holds only what was folded before it.
    if (GaveUp(*diags, rhs_from)) return lhs;
  }
  if (!have_op) return lhs;
  Expr* b = New(E::kBinary, RangeBetween(lhs->range, rhs->range));
  b->children = {lhs, rhs};
  return b;
}

Expr* Parser::ParseExpressionWithTraversals(Diagnostics* diags) {
  Expr* term = ParseExpressionTerm(diags);
  return ParseExpressionTraversals(term, diags);
}

// An existing traversal is extended in place: its step count grows and its range widens to `rng`.
// Any other expression is wrapped in a new relative traversal. Only the number of steps is
// recorded, not their names.
Expr* Parser::MakeRelativeTraversal(Expr* expr, Range rng) {
  if (expr->kind == E::kScopeTraversal || expr->kind == E::kRelativeTraversal) {
    expr->steps++;
    expr->range = RangeBetween(expr->range, rng);
    return expr;
  }
  Expr* e = New(E::kRelativeTraversal, RangeBetween(expr->range, rng));
  e->children = {expr};
  return e;
}

// Applies postfix steps in a loop until the next token is neither "." nor "[". The steps are
// attribute access, the legacy ".0" index, the attribute-only splat ".*", the full splat "[*]" and
// the bracket index.
Expr* Parser::ParseExpressionTraversals(Expr* from, Diagnostics* diags) {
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
        LegacyIndex(num, "", num.range, diags);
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
            LegacyIndex(num, " with a full splat expression [*]", attr.range, diags);
            last_range = num.range;
            any = true;
            continue;
          }
          // A non-name after a dot sets recovery and restarts the outer loop, and no splat node is
          // built.
          if (Peek().type != T::kIdent) {
            if (Peek().type == T::kStar) {
              Report(diags, Diag("Nested splat expression not allowed",
                                 "A splat expression (*) cannot be used inside another "
                                 "attribute-only splat expression.",
                                 Peek().range));
            } else {
              Report(diags, Diag("Invalid attribute name",
                                 "An attribute name is required after a dot.", attr.range));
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
        // The splat's children are the source expression and an anonymous symbol for each element;
        // the absorbed steps are not recorded.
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
      // In "a[*].b.c" the steps after "[*]" are parsed onto the anonymous symbol by a recursive
      // call, so they apply to each element rather than to the splat result.
      if (Peek().type == T::kStar) {
        Read();
        Token close = Read();
        // Once recovery_ is set, later missing brackets are not reported again.
        if (close.type != T::kCBrack && !recovery_) {
          diags->push_back(Diag("Missing close bracket on splat index",
                                "The star for a full splat operator must be immediately "
                                "followed by a closing bracket (\"]\").",
                                close.range));
          close = Recover(T::kCBrack);
        }
        Expr* item = New(E::kAnonSymbol, RangeBetween(open.range, close.range));
        Expr* trav = ParseExpressionTraversals(item, diags);
        Expr* s = New(E::kSplat, RangeBetween(from->range, trav->range));
        s->children = {ret, trav};
        ret = s;
        continue;
      }
      Token close;
      // The newline mode set for the key is restored by PopNewlines below on every path; each push
      // needs its pop.
      PushNewlines(false);
      const size_t key_from = diags->size();
      Expr* key = ParseExpression(diags);
      if (GaveUp(*diags, key_from)) {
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
      // A literal key, as in a[0], a["k"] or a[true], becomes one more traversal step. Any other
      // key, as in a[i], makes an index node over the expression so far.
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

// With no point, the literal is only checked as a number. With a point, "0.1" gets a message
// suggesting [0][1]. `proper` adds the full-splat wording when the call comes from within ".*".
void Parser::LegacyIndex(const Token& num, std::string_view proper, Range subject,
                         Diagnostics* diags) {
  std::string_view text = tokens_.Text(num);
  size_t dot_idx = text.find('.');
  if (dot_idx == std::string_view::npos) {
    NumberLitValue(num, diags);
    return;
  }
  diags->push_back(Diag("Invalid legacy index syntax",
                        fmt::format("When using the legacy index syntax, chaining two indexes "
                                    "together is not permitted. Use the proper index syntax{} "
                                    "instead, like [{}][{}].",
                                    proper, text.substr(0, dot_idx), text.substr(dot_idx + 1)),
                        subject));
}

// Writes the value to `out` only when `out` is given and the parse succeeds; on failure `out` is
// left unchanged. A literal Go would accept but whose scale is beyond kMaxScale, such as "1e5000",
// gets the size message; anything else gets the generic one.
void Parser::NumberLitValue(const Token& tok, Diagnostics* diags, Value* out) {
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

Expr* Parser::ParseExpressionTerm(Diagnostics* diags) {
  Guard guard(this);
  if (TooDeep()) return Placeholder(NextRange());
  Token start = Peek();
  switch (start.type) {
    case T::kOParen: {
      Token oparen = Read();
      PushNewlines(false);
      const size_t expr_from = diags->size();
      Expr* expr = ParseExpression(diags);
      // Here any new diagnostic inside the parentheses, not only one where parsing gave up, skips
      // to the closing parenthesis. The inner expression is then returned without a parentheses
      // node.
      if (diags->size() > expr_from) {
        Recover(T::kCParen);
        PopNewlines();
        return expr;
      }
      Token close = Peek();
      // A wrong closing token is reported and sets recovery_, yet it is still consumed as if it
      // closed the parentheses.
      if (close.type != T::kCParen) {
        diags->push_back(Diag("Unbalanced parentheses",
                              "Expected a closing parenthesis to terminate the expression.",
                              close.range, RangeBetween(start.range, close.range)));
        recovery_ = true;
      }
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
      // A name directly before "(" is always a call, so this check comes before the keyword
      // checks.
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
        // null keeps the node's default value.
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
      // ParseTemplateInner reads the closing token last, so that token ends the template's range.
      Range close_range = PrevRange();
      Range rng = RangeBetween(open.range, close_range);
      // When ParseTemplateInner sets passthru, the parts go into a wrapping node instead of a
      // template node.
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
      // The operand is one term with its traversals, so "-a.b + c" negates a.b before the
      // addition; unary operators bind tighter than any binary one.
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
    // A token that cannot start an expression is not consumed; it sets recovery_ and yields a
    // placeholder at its range.
    default:
      if (start.type == T::kEOF) {
        Report(diags, Diag("Missing expression",
                           "Expected the start of an expression, but found the end of the file.",
                           start.range));
      } else {
        Report(diags, Diag("Invalid expression",
                           "Expected the start of an expression, but found an invalid "
                           "expression token.",
                           start.range));
      }
      recovery_ = true;
      return Placeholder(start.range);
  }
}

// Arguments are read with newlines off. A trailing comma is allowed, as in f(a, ), and "..." may
// follow only the last argument, directly before ")".
Expr* Parser::FinishParsingFunctionCall(const Token& name, Diagnostics* diags) {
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
    const size_t arg_from = diags->size();
    Expr* arg = ParseExpression(diags);
    args.push_back(arg);
    if (GaveUp(*diags, arg_from)) {
      // hclsyntax leaves the close paren unset here; its range is then the zero range.
      Recover(T::kCParen);
      // With no closing parenthesis known, the call's range ends at the zero position.
      close = Token{T::kNil, Range{Pos{0, 0, 0}, Pos{0, 0, 0}}};
      break;
    }
    Token sep = Read();
    if (sep.type == T::kCParen) {
      close = sep;
      break;
    }
    if (sep.type == T::kEllipsis) {
      // "..." followed by anything but ")" is reported, and the rest is skipped up to the
      // parenthesis.
      if (Peek().type != T::kCParen) {
        close = Recover(T::kCParen, diags,
                        Diag("Missing closing parenthesis",
                             "An expanded function argument (with ...) must be immediately "
                             "followed by closing parentheses.",
                             sep.range, RangeBetween(name.range, sep.range)));
      } else {
        close = Read();
      }
      break;
    }
    // A missing comma or the end of file is reported, and the rest is skipped up to ")".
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
    // A comma followed by ")" closes the list.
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

// "[for" starts a for expression. Otherwise items are separated by commas, a trailing comma is
// allowed, and newlines stay off throughout.
Expr* Parser::ParseTupleCons(Diagnostics* diags) {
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
      const size_t expr_from = diags->size();
      Expr* expr = ParseExpression(diags);
      exprs.push_back(expr);
      if (GaveUp(*diags, expr_from)) {
        close = Recover(T::kCBrack);
        break;
      }
      next = Peek();
      if (next.type == T::kCBrack) {
        close = Read();
        break;
      }
      // End of file inside the tuple is reported at the opening bracket.
      if (next.type == T::kEOF) {
        close = Recover(T::kCBrack, diags,
                        Diag("Unterminated tuple constructor expression",
                             "There is no corresponding closing bracket before the end of the "
                             "file. This may be caused by incorrect bracket nesting elsewhere "
                             "in this file.",
                             open.range));
        break;
      }
      if (next.type != T::kComma) {
        close = Recover(T::kCBrack, diags,
                        Diag("Missing item separator",
                             "Expected a comma to mark the beginning of the next item.", next.range,
                             RangeBetween(open.range, next.range)));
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

// The "for" lookahead runs with newlines off. The items are then read with newlines on, so a
// newline separates attributes as a comma does, and blank lines are skipped.
Expr* Parser::ParseObjectCons(Diagnostics* diags) {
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
    // Checked before the key is read; the flag marks keys written in parentheses, such as (k) = v.
    bool force_non_literal = Peek().type == T::kOParen;
    const size_t key_from = diags->size();
    Expr* key = ParseExpression(diags);
    if (GaveUp(*diags, key_from)) {
      close = Recover(T::kCBrace);
      break;
    }
    Expr* key_expr = New(E::kObjectKey, key->range);
    key_expr->children = {key};
    key_expr->force_non_literal = force_non_literal;
    next = Peek();
    // A key without "=" or ":" is reported according to what follows it. A newline or comma means
    // a missing value; an identifier leads to the advice to quote a name with periods or spaces.
    if (next.type != T::kEqual && next.type != T::kColon) {
      Range ctx = RangeBetween(open.range, next.range);
      switch (next.type) {
        case T::kNewline:
        case T::kComma:
          close = Recover(T::kCBrace, diags,
                          Diag("Missing attribute value",
                               "Expected an attribute value, introduced by an equals sign "
                               "(\"=\").",
                               next.range, ctx));
          break;
        case T::kIdent:
          close = Recover(T::kCBrace, diags,
                          Diag("Missing key/value separator",
                               "Expected an equals sign (\"=\") to mark the beginning of the "
                               "attribute value. If you intended to given an attribute name "
                               "containing periods or spaces, write the name in quotes to "
                               "create a string literal.",
                               next.range, ctx));
          break;
        case T::kEOF:
          close = Recover(T::kCBrace, diags, UnterminatedObject(open));
          break;
        default:
          close = Recover(T::kCBrace, diags,
                          Diag("Missing key/value separator",
                               "Expected an equals sign (\"=\") to mark the beginning of the "
                               "attribute value.",
                               next.range, ctx));
      }
      break;
    }
    Read();
    const size_t value_from = diags->size();
    Expr* value = ParseExpression(diags);
    if (GaveUp(*diags, value_from)) {
      close = Recover(T::kCBrace);
      break;
    }
    // Keys and values alternate in the children: item 2k is a key node and item 2k+1 is its value.
    items.push_back(key_expr);
    items.push_back(value);
    next = Peek();
    if (next.type == T::kCBrace) {
      close = Read();
      break;
    }
    if (next.type == T::kEOF) {
      close = Recover(T::kCBrace, diags, UnterminatedObject(open));
      break;
    }
    // After a value only "}", a comma or a newline may follow.
    if (next.type != T::kComma && next.type != T::kNewline) {
      close = Recover(T::kCBrace, diags,
                      Diag("Missing attribute separator",
                           "Expected a newline or comma to mark the beginning of the next "
                           "attribute.",
                           next.range, RangeBetween(open.range, next.range)));
      break;
    }
    Read();
  }
  PopNewlines();
  Expr* e = New(E::kObject, RangeBetween(open.range, close.range));
  e->children = std::move(items);
  return e;
}

// Skips to the closing token and returns a placeholder spanning the whole for expression.
Expr* Parser::ForFailure(const Token& open, T close_type) {
  Token close = Recover(close_type);
  return Placeholder(RangeBetween(open.range, close.range));
}

Expr* Parser::FinishParsingForExpr(const Token& open, Diagnostics* diags) {
  PushNewlines(false);
  Expr* result = FinishParsingForExprInner(open, diags);
  PopNewlines();
  return result;
}

// Reads "for k, v in coll : key => value ... if cond" and then the closing token. The variable
// names are read but not kept, and the returned node holds only the collection as its child.
Expr* Parser::FinishParsingForExprInner(const Token& open, Diagnostics* diags) {
  Read();  // "for"
  bool make_obj = open.type == T::kOBrace;
  T close_type = make_obj ? T::kCBrace : T::kCBrack;
  auto fail = [&](const char* detail) {
    Report(diags, Diag("Invalid 'for' expression", detail, Peek().range,
                       RangeBetween(open.range, Peek().range)));
    return ForFailure(open, close_type);
  };
  if (Peek().type != T::kIdent) return fail("For expression requires variable name after 'for'.");
  Read();
  // The name after a comma is the value variable.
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
  const size_t coll_from = diags->size();
  Expr* coll = ParseExpression(diags);
  // A failed collection skips to the close with no further message.
  if (GaveUp(*diags, coll_from)) return ForFailure(open, close_type);
  if (Peek().type != T::kColon) {
    return fail("For expression requires a colon after the collection expression.");
  }
  Read();
  Expr* key = nullptr;
  const size_t kv_from = diags->size();
  Expr* val = ParseExpression(diags);
  // A "=>" means the expression just read was the key.
  if (Peek().type == T::kFatArrow) {
    Read();
    key = val;
    val = ParseExpression(diags);
  }
  // One check covers both key and value, so a failure in either abandons the expression.
  if (GaveUp(*diags, kv_from)) return ForFailure(open, close_type);
  bool group = false;
  Token ellipsis;
  if (Peek().type == T::kEllipsis) {
    ellipsis = Read();
    group = true;
  }
  Expr* cond = nullptr;
  if (IsKeyword(Peek(), "if")) {
    Read();
    const size_t cond_from = diags->size();
    cond = ParseExpression(diags);
    if (GaveUp(*diags, cond_from)) return ForFailure(open, close_type);
  }
  Token close;
  // Anything left before the closing token is reported and skipped.
  if (Peek().type == close_type) {
    close = Read();
  } else {
    close = Recover(
        close_type, diags,
        Diag("Invalid 'for' expression", "Extra characters after the end of the 'for' expression.",
             Peek().range, RangeBetween(open.range, Peek().range)));
  }
  Range whole = RangeBetween(open.range, close.range);
  // Shape errors are checked after the close: a key or a "..." in a tuple, or a missing key in an
  // object, is reported, and the for node is still returned.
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

}  // namespace stratoweft::hcl::internal
