#include "app/env.h"

#include <cstdlib>

#include "app/values.h"

namespace stratoweft::app::env {

std::int64_t Concurrency = 1;

std::int64_t ConcurrencyFrom(const char* value) {
  if (value == nullptr) return 1;
  // A malformed value is ignored on purpose: the default is a convenience, not an order.
  auto [number, err] = ParseInt64(value);
  return err ? 1 : number;
}

void Load() { Concurrency = ConcurrencyFrom(std::getenv("STRATOWEFT_CONCURRENCY")); }

}  // namespace stratoweft::app::env
