#include "hcl/diagnostic.h"

#include <fmt/format.h>

namespace stratoweft::hcl {

Range RangeBetween(const Range& a, const Range& b) { return Range{a.start, b.end}; }

std::string RangeString(const std::string& filename, const Range& r) {
  if (r.start.line == r.end.line) {
    return fmt::format("{}:{},{}-{}", filename, r.start.line, r.start.column, r.end.column);
  }
  return fmt::format("{}:{},{}-{},{}", filename, r.start.line, r.start.column, r.end.line,
                     r.end.column);
}

std::string DiagnosticText(const std::string& filename, const Diagnostic& d) {
  // The optional context range does not appear in the text.
  return fmt::format("{}: {}; {}", RangeString(filename, d.subject), d.summary, d.detail);
}

Error DiagnosticError(const std::string& filename, const Diagnostic& d) {
  return Error::New(DiagnosticText(filename, d));
}

}  // namespace stratoweft::hcl
