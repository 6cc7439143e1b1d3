#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace stratoweft::generate {

// 2026-06-17T13:29:05Z, the fixed time of the file headers.
inline constexpr int64_t kStamp = 1781702945;

inline std::vector<std::string> Messages(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) out.push_back(e.Message());
  return out;
}

}  // namespace stratoweft::generate
