#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "hcl/value.h"
#include "model/attributes.h"
#include "output/stream.h"

namespace stratoweft::generate {

// Terraform variable values by name, names in ascending byte order.
using TerraformVariables = hcl::ValueMap;

// A variable file bigger than this is refused rather than read into memory.
inline constexpr std::size_t kMaxVariableFileSize = 64 << 20;

struct ReadVarsResult {
  TerraformVariables Variables;  // empty when there are errors
  std::vector<Error> Errors;
};

// Reads a variable file of literal values. `filename` names the file in the messages, which are
// HCL's own diagnostics ("file:line,col-col: Summary; Detail"), one error each. A block, a
// reference, a function call or any other non-literal expression is an error.
ReadVarsResult ReadVars(output::Reader& source, const std::string& filename);

// Writes the locals file: the header, then a "locals" block with one quoted-string local per
// attribute, in one write. Attribute keys that are not valid HCL identifiers are refused before
// anything is written, since Terraform could not read the file.
Result<std::size_t> WriteLocals(
    output::Writer& sink, const model::Attributes& attributes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the variables file: the header, then one attribute per variable, in one write.
Result<std::size_t> WriteVars(
    output::Writer& sink, const TerraformVariables& variables,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace stratoweft::generate
