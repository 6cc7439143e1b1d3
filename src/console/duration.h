#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace stratoweft::console {

// The elapsed time `span` as whole minutes (not reduced to hours) and seconds, "%02dm %02ds",
// put into `format` in place of its "%s" (a "%%" there is a literal percent sign). A negative
// span, which only a clock stepping backwards produces, counts as zero.
//
//   Duration(75s, "%s") == "01m 15s"; Duration(62min + 5s, "started %s ago") ==
//   "started 62m 05s ago"
std::string Duration(std::chrono::nanoseconds span, std::string_view format);

}  // namespace stratoweft::console
