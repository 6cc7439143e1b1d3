#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/stream.h"

namespace stratoweft::output {

// One record of an error report: a headline, whether it is only a warning, and the errors
// behind it. The model's report record has the same fields; Errors takes either.
struct Report {
  std::string Message;
  bool Warning = false;
  std::vector<Error> Errors;
};

// What the renderer needs of a record, without owning it.
struct ReportView {
  std::string_view message;
  bool warning = false;
  std::span<const Error> errors;
};

// Draws the error report: per record a coloured bar down the left edge (yellow for warnings,
// red otherwise), the label and the bold headline, then the underlying errors one per line.
// Nothing is written without a sink or for an empty list; write failures are ignored.
void Errors(Writer* out, std::span<const ReportView> errs);

template <typename Record>
requires requires(const Record& r) {
  std::string_view(r.Message);
  bool(r.Warning);
  std::span<const Error>(r.Errors);
}
void Errors(Writer* out, const std::vector<Record>& errs) {
  std::vector<ReportView> views;
  views.reserve(errs.size());
  for (const Record& r : errs) {
    views.push_back(ReportView{r.Message, static_cast<bool>(r.Warning), r.Errors});
  }
  Errors(out, std::span<const ReportView>(views));
}

}  // namespace stratoweft::output
