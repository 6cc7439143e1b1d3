#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Strict text-to-value conversions for flag values and environment variables. They accept what
// the help texts promise and nothing more: no leading or trailing spaces, no partial reads.
namespace stratoweft::app {

// A base-10 signed 64-bit integer: an optional sign followed by digits only.
Result<std::int64_t> ParseInt64(std::string_view text);

// true/false in the spellings scripts commonly use: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view text);

// A duration as a sequence of decimal numbers, each with an optional fraction and a unit suffix,
// such as "300ms", "-1.5h" or "2h45m"; units ns, us (µs), ms, s, m, h. "0" needs no unit.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest form that ParseDuration reads back: "0s", "1m0s", "1h2m3.5s", "250ms", "1.5µs".
std::string FormatDuration(std::chrono::nanoseconds d);

// Comma-separated values of one occurrence of a list flag; an empty text gives no value.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace stratoweft::app
