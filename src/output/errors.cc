/*
 * Renders every record into one string and hands it to a single Write call, whose result is
 * discarded. Each record gets a bar line (before the first record only), the label with the bold
 * headline, and a bar line. If the record has errors, they follow indented by two spaces, then a
 * closing bar.
 */
#include "output/errors.h"

#include "output/colour.h"

namespace stratoweft::output {

namespace {
constexpr std::string_view kBar = "│";
}  // namespace

void Errors(Writer* out, std::span<const ReportView> errs) {
  if (out == nullptr || errs.empty()) return;
  const Colour bold(Attribute::kBold);
  const Colour red(Attribute::kRed);
  const Colour yellow(Attribute::kYellow);

  std::string text;
  for (std::size_t i = 0; i < errs.size(); ++i) {
    const ReportView& r = errs[i];
    // The bar takes the record's colour, so warnings and errors stay apart down the margin.
    const Colour& colour = r.warning ? yellow : red;
    const std::string bar = colour.Sprint(kBar);
    if (i == 0) {
      text += bar;
      text += '\n';
    }
    text += bar;
    text += ' ';
    colour.AppendTo(text, r.warning ? "Warning:" : "Error:");
    text += ' ';
    bold.AppendTo(text, r.message);
    text += '\n';
    text += bar;
    text += '\n';
    if (!r.errors.empty()) {
      for (const Error& e : r.errors) {
        text += bar;
        text += "  ";
        text += fmt::format("{}", e);
        text += '\n';
      }
      text += bar;
      text += '\n';
    }
  }
  (void)out->Write(text);
}

}  // namespace stratoweft::output
