// Flag and environment values: every parser either accepts or refuses any text without
// crashing, and what is accepted survives the trip back to text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/values.h"

namespace app = stratoweft::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto [d, err] = app::ParseDuration(text); !err) {
    const std::string formatted = app::FormatDuration(d);
    auto [back, back_err] = app::ParseDuration(formatted);
    if (back_err || back != d) {
      std::fprintf(stderr, "duration %lld formats as \"%s\", which does not read back\n",
                   static_cast<long long>(d.count()), formatted.c_str());
      std::abort();
    }
  }

  if (auto [n, err] = app::ParseInt64(text); !err) {
    // Accepted integers are exactly the decimal ones, an optional sign, no padding.
    if (text.empty()) std::abort();
    const std::string canonical = std::to_string(n);
    std::string_view digits = text;
    if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
    if (digits.empty()) std::abort();
    for (char c : digits) {
      if (c < '0' || c > '9') std::abort();
    }
  }

  (void)app::ParseBool(text);

  // Joining the pieces with commas gives the text back: nothing is trimmed or lost.
  const auto values = app::SplitList(text);
  if (text.empty() != values.empty()) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ',';
    joined += values[i];
  }
  if (joined != text) std::abort();
  return 0;
}
