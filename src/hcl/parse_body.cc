// Bodies: attributes, blocks and the single-argument block form.

#include <fmt/format.h>

#include <iterator>

#include "hcl/parser_impl.h"

namespace stratoweft::hcl::internal {
namespace {

// Appended as the hint when a name is followed by neither "=" nor anything that can open a block.
constexpr std::string_view kUseEquals =
    " To set an argument, use the equals sign \"=\" to introduce the argument value.";

// `hint` is empty or a sentence that follows the message.
Diagnostic DefinitionRequired(std::string_view hint, Range subject) {
  return Diag("Argument or block definition required",
              fmt::format("An argument or block definition is required here.{}", hint), subject);
}

}  // namespace

// Reads items up to the `end` token and consumes it; newlines between items are skipped. Once
// TooDeep reports true, nothing is read.
void Parser::ParseBody(T end, Body* body, Diagnostics* diags) {
  Guard guard(this);
  if (TooDeep()) return;
  AttributeIndex index;
  // The token read just before the body, which for a nested block is its opening brace, places the
  // messages about an unclosed body.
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
    // Any other token ends the body with one diagnostic and a Recover toward `end`, so only the
    // first bad token of a body is reported.
    Token bad = Read();
    if (bad.type == T::kOQuote) {
      Recover(end, diags,
              Diag("Invalid argument name", "Argument names must not be quoted.", bad.range));
    } else if (bad.type == T::kEOF && end == T::kCBrace) {
      Recover(end, diags,
              Diag("Unclosed configuration block",
                   "There is no closing brace for this block before the end of the file. This "
                   "may be caused by incorrect brace nesting elsewhere in this file.",
                   start_range));
    } else if (bad.type == T::kEOF) {
      Recover(end, diags,
              Diag("Unclosed configuration body",
                   "Found end of file before the end of this configuration body.", start_range));
    } else {
      Recover(end, diags, DefinitionRequired("", bad.range));
    }
    break;
  }
}

// A repeated name is reported at the second definition, with the first one's position in the text.
// The second is dropped, and the index keeps the first.
void Parser::AddAttribute(Body* body, AttributeIndex* index, Attribute attr, Diagnostics* diags) {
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
  // The index maps each name to its position in body->attributes, so the size is taken before the
  // push.
  index->emplace(attr.name, body->attributes.size());
  // A top-level attribute is handed to the callback as soon as it is parsed. Its expression is
  // then nulled and the arena cleared, so later attributes do not keep earlier expression nodes,
  // and the stored attribute has no expr.
  if (body == &result_->body && result_->on_attribute) {
    result_->on_attribute(attr);
    attr.expr = nullptr;
    result_->arena.clear();
  }
  body->attributes.push_back(std::move(attr));
}

// Dispatches on the token after the name: "=" starts an attribute; a quote, brace or identifier
// starts a block with labels; anything else is skipped with the equals hint.
void Parser::ParseBodyItem(Body* body, AttributeIndex* index, Diagnostics* diags) {
  Token ident = Read();
  if (ident.type != T::kIdent) {
    SkipBodyItem(diags, DefinitionRequired("", ident.range));
    return;
  }
  Token next = Peek();
  switch (next.type) {
    case T::kEqual: {
      Attribute attr;
      if (FinishParsingBodyAttribute(ident, Placement::kOwnLine, &attr, diags)) {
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
      SkipBodyItem(diags, DefinitionRequired(kUseEquals, ident.range));
      return;
  }
}

// Fills `attr` even when the expression had errors, and returns true on every path. With kOwnLine
// the attribute must end at a newline or end of file, which is consumed; with kSingleLineBlock the
// next token is left for the caller, which expects the closing brace.
bool Parser::FinishParsingBodyAttribute(const Token& ident, Placement placement, Attribute* attr,
                                        Diagnostics* diags) {
  Read();  // equals
  const size_t expr_from = diags->size();
  Expr* expr = ParseExpression(diags);
  // After a failed expression the rest of the item is skipped with no further message.
  if (GaveUp(*diags, expr_from)) {
    RecoverAfterBodyItem();
  } else if (placement == Placement::kOwnLine) {
    Token end = Peek();
    if (end.type != T::kNewline && end.type != T::kEOF) {
      std::string summary = "Missing newline after argument";
      std::string detail = "An argument definition must end with a newline.";
      // "a = 1, b = 2" on one line gets the comma-specific wording.
      if (end.type == T::kComma) {
        summary = "Unexpected comma after argument";
        detail = "Argument definitions must be separated by newlines, not commas. " + detail;
      }
      RecoverAfterBodyItem(diags,
                           Diag(summary, detail, end.range, RangeBetween(ident.range, end.range)));
    } else {
      Read();
    }
  }
  attr->name = std::string(tokens_.Text(ident));
  attr->expr = expr;
  attr->name_range = ident.range;
  return true;
}

// Labels are read and discarded, and the nested body is parsed into a local that is then dropped,
// so the stored block holds only its type name and range. Errors from inside the body are gathered
// apart and appended after those about the block's end.
void Parser::FinishParsingBodyBlock(const Token& ident, Body* body, Diagnostics* diags) {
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
    // An "=" and a newline each get their own message, and any other token goes through Report. In
    // every case the rest of the item is skipped, and the block is still recorded.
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
    } else {
      Report(diags, Diag("Invalid block definition",
                         "Either a quoted string block label or an opening brace (\"{\") is "
                         "expected here.",
                         tok.range, ctx));
    }
    RecoverAfterBodyItem();
    body->blocks.push_back(std::move(block));
    return;
  }
  Diagnostics body_diags;
  // A newline, end of file or closing brace right after "{" means the multi-line form, an empty
  // "{}" included; anything else is the single-line form "{ name = value }".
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
        // "{ a = 1, b = 2 }" is refused: only one argument fits on the line.
        case T::kComma:
          diags->push_back(Diag("Invalid single-argument block definition",
                                "Single-line block syntax can include only one argument "
                                "definition. To define multiple arguments, use the multi-line "
                                "block syntax with one argument definition per line.",
                                next.range));
          Recover(T::kCBrace);
          break;
        // "{ a = 1" continued on later lines is refused: the single-line form must close on its
        // own line.
        case T::kNewline:
          diags->push_back(Diag("Invalid single-argument block definition",
                                "An argument definition on the same line as its containing "
                                "block creates a single-line block definition, which must "
                                "also be closed on the same line. Place the block's closing "
                                "brace immediately after the argument definition.",
                                next.range));
          Recover(T::kCBrace);
          break;
        case T::kEOF:
          Recover(T::kCBrace, diags,
                  Diag("Unclosed configuration block",
                       "There is no closing brace for this block before the end of the file. "
                       "This may be caused by incorrect brace nesting elsewhere in this file.",
                       obrace.range, RangeBetween(ident.range, obrace.range)));
          break;
        default:
          Recover(T::kCBrace, diags,
                  Diag("Invalid single-argument block definition",
                       "A single-line block definition must end with a closing brace "
                       "immediately after its single argument definition.",
                       next.range));
      }
    }
  }
  // The errors inside the block follow those about how it ends, as in hclsyntax.
  diags->insert(diags->end(), std::make_move_iterator(body_diags.begin()),
                std::make_move_iterator(body_diags.end()));
  // Both block forms must be followed by a newline or the end of file, which is consumed.
  Token eol = Peek();
  if (eol.type == T::kNewline || eol.type == T::kEOF) {
    Read();
  } else {
    RecoverAfterBodyItem(diags, Diag("Missing newline after block definition",
                                     "A block definition must end with a newline.", eol.range,
                                     RangeBetween(ident.range, eol.range)));
  }
  body->blocks.push_back(std::move(block));
}

// The one item of a single-line block must be an attribute. A nested block or a label here is
// skipped with its own message, whose range covers the name and the token after it.
void Parser::ParseSingleAttrBody(Diagnostics* diags) {
  Token ident = Read();
  if (ident.type != T::kIdent) {
    SkipBodyItem(diags, DefinitionRequired("", ident.range));
    return;
  }
  Token next = Peek();
  switch (next.type) {
    case T::kEqual: {
      Attribute attr;
      // The attribute is parsed for its diagnostics only; it is not stored anywhere.
      FinishParsingBodyAttribute(ident, Placement::kSingleLineBlock, &attr, diags);
      return;
    }
    case T::kOQuote:
    case T::kOBrace:
    case T::kIdent:
      RecoverAfterBodyItem();
      diags->push_back(
          Diag("Argument definition required",
               fmt::format("A single-line block definition can contain only a single argument. If "
                           "you meant to define argument {}, use an equals sign to assign it a "
                           "value. To define a nested block, place it on a line of its own within "
                           "its parent block.",
                           GoQuote(tokens_.Text(ident))),
               RangeBetween(ident.range, next.range)));
      return;
    default:
      SkipBodyItem(diags, DefinitionRequired(kUseEquals, ident.range));
  }
}

}  // namespace stratoweft::hcl::internal
