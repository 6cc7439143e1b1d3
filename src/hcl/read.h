#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hcl/diagnostic.h"
#include "hcl/value.h"

namespace stratoweft::hcl {

// Nesting depth (brackets, braces, parentheses, templates, blocks) beyond which the reader
// gives up with a diagnostic instead of recursing further.
inline constexpr int kMaxNesting = 100;

struct ReadResult {
  ValueMap attributes;      // empty when there are diagnostics
  Diagnostics diagnostics;  // error diagnostics only
};

// Reads a variable file in HCL native syntax the way HCL's ParseConfig + JustAttributes +
// Expression.Value(nil) does: a UTF-8 BOM is skipped, positions start at line 1, column 1.
// Literal values are accepted, also templates and heredocs whose interpolations hold only
// literals, and unary minus/not; references and function calls give HCL's diagnostics;
// operators, conditionals, for expressions, index/attribute access and splats are refused
// with an "Expression not allowed" diagnostic. Diagnostics follow HCL's order: every
// error of the parse; else the first block; else the errors of the first attribute, in name
// order, whose evaluation fails.
ReadResult ReadVariables(std::string_view source, const std::string& filename);

// One Error per diagnostic, with the text of HCL's Diagnostic.Error().
std::vector<Error> DiagnosticErrors(const std::string& filename, const Diagnostics& diagnostics);

}  // namespace stratoweft::hcl
