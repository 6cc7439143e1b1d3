#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace stratoweft::hcl {

// A position in a source file: 1-based line, 1-based column counted in grapheme clusters, and
// 0-based byte offset.
struct Pos {
  int line = 1;
  int column = 1;
  size_t byte = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Range {
  Pos start;
  Pos end;
  friend bool operator==(const Range&, const Range&) = default;
};

// From the start of `a` to the end of `b` (hcl.RangeBetween).
Range RangeBetween(const Range& a, const Range& b);

// "FILE:LINE,COL-ENDCOL" on one line, "FILE:LINE,COL-ENDLINE,ENDCOL" across lines.
std::string RangeString(const std::string& filename, const Range& r);

// An error diagnostic of the reader, with HCL's own summary and detail texts.
struct Diagnostic {
  std::string summary;
  std::string detail;
  Range subject;
  std::optional<Range> context;
};
using Diagnostics = std::vector<Diagnostic>;

inline Diagnostic Diag(std::string summary, std::string detail, Range subject,
                       std::optional<Range> context = std::nullopt) {
  return Diagnostic{std::move(summary), std::move(detail), subject, context};
}

// "<subject range>: <summary>; <detail>", the text of HCL's Diagnostic.Error().
std::string DiagnosticText(const std::string& filename, const Diagnostic& d);
Error DiagnosticError(const std::string& filename, const Diagnostic& d);

}  // namespace stratoweft::hcl
