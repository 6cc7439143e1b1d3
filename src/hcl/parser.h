#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hcl/diagnostic.h"
#include "hcl/scanner.h"
#include "hcl/value.h"

// The parser of HCL native syntax, a port of hclsyntax's recursive-descent parser with its
// error recovery, so that the same input gives the same diagnostics. Internal to the reader.
namespace stratoweft::hcl::internal {

enum class E : uint8_t {
  kLiteral,
  kTemplate,
  kTemplateWrap,
  kScopeTraversal,
  kRelativeTraversal,
  kFunctionCall,
  kTuple,
  kObject,  // children: key, value, key, value, ...
  kObjectKey,
  kNegate,
  kNot,
  kBinary,
  kConditional,
  kIndex,
  kSplat,
  kAnonSymbol,
  kFor,
  kParentheses,
  kTemplateJoin,
};

struct Expr {
  E kind;
  Range range;
  std::vector<Expr*> children;
  Value value;                     // kLiteral
  std::string name;                // kScopeTraversal: root name
  Range root_range;                // kScopeTraversal: range of the root name
  int steps = 1;                   // kScopeTraversal: root plus traversal steps
  bool force_non_literal = false;  // kObjectKey
  bool is_keyword = false;         // kLiteral made from true/false/null
};

struct Attribute {
  std::string name;
  Expr* expr;
  Range name_range;
};

struct Block {
  std::string type;
  Range type_range;
};

struct Body {
  std::vector<Attribute> attributes;  // in source order, without redefinitions
  std::vector<Block> blocks;
};

struct ParseResult {
  Body body;
  Diagnostics diagnostics;
  std::deque<Expr> arena;
  // Called for each top-level attribute once it is parsed (redefinitions excepted). The
  // expressions are freed right after it returns, so a huge file never holds the syntax tree
  // of more than one attribute; the attribute's `expr` is null afterwards.
  std::function<void(const Attribute&)> on_attribute;
};

void ParseConfig(const Tokens& tokens, const std::string& filename, ParseResult* result);

// Go's %q of a string (strconv.Quote).
std::string GoQuote(std::string_view s);

}  // namespace stratoweft::hcl::internal
