/*
 * Reads a variable file into a map from names to constant values, with diagnostics. Source is
 * scanned and parsed, and each top-level attribute is evaluated by the parser's on_attribute
 * callback as soon as it is parsed, with no variables or functions. Eval computes literals,
 * templates, tuples, objects and unary operators. For any other expression, CollectReferences
 * reports the references and calls inside, or else one generic refusal is reported. Token and
 * parse errors outrank a block, which outranks evaluation failures, and any of them empties the
 * attribute map.
 */
#include "hcl/read.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "hcl/parser.h"
#include "hcl/scanner.h"

namespace stratoweft::hcl {

using internal::E;
using internal::Expr;

namespace {

// The variable error points at the root name only, while the function error covers the whole call.
Diagnostic VariablesNotAllowed(const Expr* e) {
  return Diag("Variables not allowed", "Variables may not be used here.", e->root_range);
}

Diagnostic FunctionsNotAllowed(const Expr* e) {
  return Diag("Function calls not allowed", "Functions may not be called here.", e->range);
}

// The literal name an object key stands for (a bare identifier, also true/false/null), if any.
const std::string* LiteralKeyName(const Expr* key) {
  // A key counts as a literal name when it is not marked force_non_literal and it wraps a bare
  // one-step traversal such as `foo = 1`, or a true/false/null keyword literal. The returned
  // pointer refers into that Expr.
  if (key->force_non_literal) return nullptr;
  const Expr* w = key->children[0];
  if (w->kind == E::kScopeTraversal && w->steps == 1) return &w->name;
  if (w->kind == E::kLiteral && w->is_keyword) return &w->name;
  return nullptr;
}

// A multi-step traversal key such as `a.b = 1` is neither a literal name nor evaluated. Both
// callers report AmbiguousKey for it instead.
bool IsAmbiguousKey(const Expr* key) {
  const Expr* w = key->children[0];
  return !key->force_non_literal && w->kind == E::kScopeTraversal && w->steps > 1;
}

Diagnostic AmbiguousKey(const Expr* key) {
  return Diag("Ambiguous attribute key",
              "If this expression is intended to be a reference, wrap it in parentheses. If it's "
              "instead intended as a literal name containing periods, wrap it in quotes to create "
              "a string literal.",
              key->children[0]->range);
}

// The diagnostics of the references and function calls inside an expression that the reader
// does not evaluate, in source order. The walk uses its own stack: long operator chains build
// deep trees from flat input.
void CollectReferences(const Expr* root, Diagnostics* diags) {
  // This is a depth-first walk with children pushed in reverse, so the leftmost child is popped
  // first. For `a + f()`, the variable error for `a` comes before the function error.
  std::vector<const Expr*> stack{root};
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    std::vector<const Expr*> next;
    switch (e->kind) {
      // A reference or call is reported once, and its children are not walked, so `f(x)` yields
      // only the function error.
      case E::kScopeTraversal:
        diags->push_back(VariablesNotAllowed(e));
        continue;
      case E::kFunctionCall:
        diags->push_back(FunctionsNotAllowed(e));
        continue;
      case E::kLiteral:
      case E::kAnonSymbol:
        continue;
      // An ambiguous key gets its own error, a literal-name key refers to nothing, and any other
      // key is walked through the expression it wraps.
      case E::kObjectKey:
        if (IsAmbiguousKey(e)) {
          diags->push_back(AmbiguousKey(e));
          continue;
        }
        if (LiteralKeyName(e) != nullptr) continue;
        next.push_back(e->children[0]);
        break;
      case E::kSplat:
      case E::kFor:
      case E::kRelativeTraversal:
        // Only the source is evaluated in the caller's scope; the rest refers to the
        // iteration's own symbols.
        next.push_back(e->children[0]);
        break;
      default:
        next.assign(e->children.begin(), e->children.end());
    }
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
  }
}

// Strings pass as they are, numbers go through Number::Text, and bools become true or false. Both
// callers rule out null first. For any other kind the result is nullopt, which callers report as
// "string required".
std::optional<std::string> ToTemplateString(const Value& v) {
  switch (v.kind()) {
    case Kind::kString:
      return v.AsString();
    case Kind::kNumber:
      return v.AsNumber().Text();
    case Kind::kBool:
      return std::string(v.AsBool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Evaluates with no variables and no functions. nullopt means the value is unknown because
// of the diagnostics added.
std::optional<Value> Eval(const Expr* e, Diagnostics* diags) {
  // Most cases evaluate every child even after one fails, so that all diagnostics come out of one
  // pass. The result is unknown if any child failed.
  switch (e->kind) {
    case E::kLiteral:
      return e->value;
    case E::kParentheses:
    case E::kTemplateWrap:
      return Eval(e->children[0], diags);
    case E::kScopeTraversal:
      diags->push_back(VariablesNotAllowed(e));
      return std::nullopt;
    case E::kFunctionCall:
      diags->push_back(FunctionsNotAllowed(e));
      return std::nullopt;
    case E::kTemplate: {
      // A plain quoted string is one non-null string literal and is returned directly, without
      // concatenation.
      if (e->children.size() == 1 && e->children[0]->kind == E::kLiteral &&
          e->children[0]->value.kind() == Kind::kString && !e->children[0]->value.IsNull()) {
        return e->children[0]->value;
      }
      std::string buf;
      bool known = true;
      // Each part is evaluated and checked in turn, so every bad interpolation gets its own
      // diagnostic. For example, "x${true}" concatenates "x" and "true" into "xtrue".
      for (const Expr* part : e->children) {
        auto v = Eval(part, diags);
        if (!v) {
          known = false;
          continue;
        }
        if (v->IsNull()) {
          diags->push_back(Diag("Invalid template interpolation value",
                                "The expression result is null. Cannot include a null value in a "
                                "string template.",
                                part->range, e->range));
          known = false;
          continue;
        }
        auto s = ToTemplateString(*v);
        if (!s) {
          diags->push_back(Diag("Invalid template interpolation value",
                                "Cannot include the given value in a string template: string "
                                "required.",
                                part->range, e->range));
          known = false;
          continue;
        }
        buf += *s;
      }
      if (!known) return std::nullopt;
      return Value::String(buf);
    }
    case E::kTuple: {
      Value::Elements elements;
      elements.reserve(e->children.size());
      bool known = true;
      for (const Expr* c : e->children) {
        auto v = Eval(c, diags);
        if (!v) {
          known = false;
          continue;
        }
        // After the first unknown element, the rest are still evaluated for their diagnostics but
        // no longer collected.
        if (known) elements.push_back(std::move(*v));
      }
      if (!known) return std::nullopt;
      return Value::Tuple(std::move(elements));
    }
    case E::kObject: {
      Value::Attributes attributes;
      attributes.reserve(e->children.size() / 2);
      bool known = true;
      // Children alternate between key and value. The i + 1 bound ignores a trailing key that has
      // no value.
      for (size_t i = 0; i + 1 < e->children.size(); i += 2) {
        const Expr* key = e->children[i];
        const Expr* value = e->children[i + 1];
        std::optional<Value> k;
        // Any diagnostic added while resolving the key counts as a key failure. The value is
        // evaluated regardless, so its errors are reported too.
        size_t before = diags->size();
        if (IsAmbiguousKey(key)) {
          diags->push_back(AmbiguousKey(key));
        } else if (const std::string* name = LiteralKeyName(key)) {
          k = Value::String(*name);
        } else {
          k = Eval(key->children[0], diags);
        }
        bool key_failed = diags->size() != before || !k;
        auto v = Eval(value, diags);
        if (key_failed) {
          known = false;
          continue;
        }
        // This error is placed on the value's range, not the key's.
        if (k->IsNull()) {
          diags->push_back(
              Diag("Null value as key", "Can't use a null value as a key.", value->range));
          known = false;
          continue;
        }
        // A number or bool key is turned into its string text, the same way template parts are.
        auto ks = ToTemplateString(*k);
        if (!ks) {
          diags->push_back(Diag("Incorrect key type",
                                "Can't use this value as a key: string required.", key->range));
          known = false;
          continue;
        }
        if (!v) {
          known = false;
          continue;
        }
        if (known) attributes.emplace_back(std::move(*ks), std::move(*v));
      }
      if (!known) return std::nullopt;
      return Value::Object(std::move(attributes));
    }
    case E::kNegate:
    case E::kNot: {
      const Expr* operand = e->children[0];
      auto v = Eval(operand, diags);
      if (!v) return std::nullopt;
      if (v->IsNull()) {
        diags->push_back(Diag("Operation failed",
                              "Error during operation: argument must not be null.", e->range));
        return std::nullopt;
      }
      // go-cty's conversion messages: a string that does not convert is "a ... is required",
      // any other type "... required".
      bool is_string = v->kind() == Kind::kString;
      // Negation takes a number, or a string converted with Number::Parse. A string that fails to
      // convert and any other kind get different wording.
      if (e->kind == E::kNegate) {
        std::optional<Number> n;
        if (v->kind() == Kind::kNumber) n = v->AsNumber();
        if (is_string) n = Number::Parse(v->AsString());
        if (!n) {
          diags->push_back(Diag("Invalid operand",
                                is_string ? "Unsuitable value for unary operand: a number is "
                                            "required."
                                          : "Unsuitable value for unary operand: number required.",
                                operand->range));
          return std::nullopt;
        }
        return Value::Number(n->Negated());
      }
      std::optional<bool> b;
      if (v->kind() == Kind::kBool) b = v->AsBool();
      // Only the exact strings "true" and "false" convert, so !"true" gives false and !"yes" is an
      // error.
      if (is_string) {
        if (v->AsString() == "true") b = true;
        if (v->AsString() == "false") b = false;
      }
      if (!b) {
        diags->push_back(Diag("Invalid operand",
                              is_string ? "Unsuitable value for unary operand: a bool is required."
                                        : "Unsuitable value for unary operand: bool required.",
                              operand->range));
        return std::nullopt;
      }
      return Value::Bool(!*b);
    }
    default:
      break;
  }
  // Operators, conditionals, for expressions, index and attribute access, splats.
  size_t before = diags->size();
  CollectReferences(e, diags);
  if (diags->size() == before) {
    diags->push_back(Diag("Expression not allowed",
                          "Only literal values are allowed in a variable file: operators, "
                          "conditionals, for expressions, index and attribute access are not "
                          "evaluated.",
                          e->range));
  }
  return std::nullopt;
}

}  // namespace

ReadResult ReadVariables(std::string_view source, const std::string& filename) {
  ReadResult out;
  internal::Tokens tokens = internal::Scan(source);
  out.diagnostics = internal::CheckInvalidTokens(tokens);
  // Attributes are evaluated as soon as they are parsed; the results only count when the
  // whole file parses without errors and holds no block.
  std::map<std::string, Diagnostics> failures;
  internal::ParseResult parsed;
  // Each failing attribute's diagnostics are kept by name, and emplace keeps the first set for a
  // name. Values are stored only while nothing has failed, because after any failure the map is
  // discarded anyway.
  parsed.on_attribute = [&](const internal::Attribute& attr) {
    Diagnostics diags;
    auto v = Eval(attr.expr, &diags);
    if (!diags.empty()) {
      failures.emplace(attr.name, std::move(diags));
    } else if (failures.empty()) {
      out.attributes.insert_or_assign(attr.name, std::move(*v));
    }
  };
  internal::ParseConfig(tokens, filename, &parsed);
  // Parser diagnostics follow the scanner's, so token errors are listed first.
  for (auto& d : parsed.diagnostics) out.diagnostics.push_back(std::move(d));
  // Any scan or parse diagnostic wins: the attributes are dropped and evaluation failures are not
  // reported.
  if (!out.diagnostics.empty()) {
    out.attributes.clear();
    return out;
  }
  // Only the first block is reported, with its type Go-quoted, so type foo gives: Unexpected "foo"
  // block.
  if (!parsed.body.blocks.empty()) {
    const auto& block = parsed.body.blocks.front();
    out.attributes.clear();
    out.diagnostics.push_back(
        Diag(fmt::format("Unexpected {} block", internal::GoQuote(block.type)),
             "Blocks are not allowed here.", block.type_range));
    return out;
  }
  if (!failures.empty()) {
    // The first failing attribute in name order, as the evaluation order is by name.
    out.attributes.clear();
    // Because failures is a std::map, begin() is the lexically smallest name. If "b" and "a" both
    // failed, only the diagnostics of "a" are returned.
    out.diagnostics = std::move(failures.begin()->second);
  }
  return out;
}

// Converts diagnostics to errors in the same order, one for each, all tagged with filename. An
// empty list gives an empty vector.
std::vector<Error> DiagnosticErrors(const std::string& filename, const Diagnostics& diagnostics) {
  std::vector<Error> errors;
  errors.reserve(diagnostics.size());
  for (const auto& d : diagnostics) errors.push_back(DiagnosticError(filename, d));
  return errors;
}

}  // namespace stratoweft::hcl
