#pragma once

#include <fmt/format.h>

#include <string_view>

namespace stratoweft::internal {

// Prints the message and a line break on standard error and aborts.
[[noreturn]] void CheckFailed(std::string_view message);

}  // namespace stratoweft::internal

// Stops the program when an invariant of its own code does not hold: a fault in the program,
// never a problem with its input, which is reported as an Error. The message is formatted with
// fmt only when the check fails.
#define STRATOWEFT_CHECK(condition, ...)                               \
  do {                                                                 \
    if (!(condition)) [[unlikely]] {                                   \
      ::stratoweft::internal::CheckFailed(::fmt::format(__VA_ARGS__)); \
    }                                                                  \
  } while (false)
