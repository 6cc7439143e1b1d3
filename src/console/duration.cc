/*
 * Formats an elapsed time into a caller's template with a printf-like substitution that knows only
 * "%s" and "%%".
 */
#include "console/duration.h"

#include <fmt/format.h>

namespace stratoweft::console {

std::string Duration(std::chrono::nanoseconds span, std::string_view format) {
  using std::chrono::duration_cast;
  if (span < std::chrono::nanoseconds::zero()) span = std::chrono::nanoseconds::zero();
  const auto minutes = duration_cast<std::chrono::minutes>(span).count();
  // Seconds are taken modulo 60 while minutes are not, so 3725s gives "62m 05s".
  const auto seconds = duration_cast<std::chrono::seconds>(span).count() % 60;
  const std::string text = fmt::format("{:02d}m {:02d}s", minutes, seconds);

  std::string out;
  out.reserve(format.size() + text.size());
  bool filled = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char verb = format[i + 1];
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Only the first "%s" is filled. Later ones, other verbs and a lone '%' at the end are
      // copied unchanged.
      if (verb == 's' && !filled) {
        out += text;
        filled = true;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace stratoweft::console
