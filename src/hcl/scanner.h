#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hcl/diagnostic.h"

// The tokenizer of HCL native syntax (a hand-written equivalent of hclsyntax's Ragel scanner),
// internal to the reader.
namespace stratoweft::hcl::internal {

enum class T : uint8_t {
  kOBrace,
  kCBrace,
  kOBrack,
  kCBrack,
  kOParen,
  kCParen,
  kOQuote,
  kCQuote,
  kOHeredoc,
  kCHeredoc,
  kStar,
  kSlash,
  kPlus,
  kMinus,
  kPercent,
  kEqual,
  kEqualOp,
  kNotEqual,
  kLessThan,
  kLessThanEq,
  kGreaterThan,
  kGreaterThanEq,
  kAnd,
  kOr,
  kBang,
  kDot,
  kComma,
  kDoubleColon,
  kEllipsis,
  kFatArrow,
  kQuestion,
  kColon,
  kTemplateInterp,
  kTemplateControl,
  kTemplateSeqEnd,
  kQuotedLit,
  kStringLit,
  kNumberLit,
  kIdent,
  kComment,
  kNewline,
  kEOF,
  kBitwiseAnd,
  kBitwiseOr,
  kBitwiseNot,
  kBitwiseXor,
  kApostrophe,
  kBacktick,
  kSemicolon,
  kInvalid,
  kBadUTF8,
  kQuotedNewline,
  kNil,
};

struct Token {
  T type;
  Range range;
};

// Source text after the BOM; byte offsets in ranges count the BOM, so `base` is subtracted to
// index `data`.
struct Tokens {
  std::string_view data;
  size_t base = 0;
  std::vector<Token> list;  // always ends with kEOF

  std::string_view Text(const Token& t) const {
    return data.substr(t.range.start.byte - base, t.range.end.byte - t.range.start.byte);
  }
};

Tokens Scan(std::string_view source);

// Lexical diagnostics (hclsyntax's checkInvalidTokens).
Diagnostics CheckInvalidTokens(const Tokens& tokens);

// Length of one UTF-8 sequence as the scanner accepts it (lead byte and continuation bytes
// only), or 0 for a broken byte.
size_t AnyUtf8Len(std::string_view data, size_t p);

}  // namespace stratoweft::hcl::internal
