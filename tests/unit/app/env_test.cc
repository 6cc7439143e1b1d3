/*
 * Checks how the concurrency value is parsed from a string and how Load reads it from
 * STRATOWEFT_CONCURRENCY.
 */
#include "app/env.h"

#include <gtest/gtest.h>

namespace stratoweft::app::env {
namespace {

// Only a whole base-10 integer with an optional sign is taken. Spaces, hex, words and values
// beyond int64 fall back to 1, while 0 and negative numbers are returned as they are.
TEST(ConcurrencyFromTest, TakesAnyBase10IntegerAndFallsBackToOne) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {nullptr, 1}, {"", 1},    {"4", 4},    {"+3", 3},
      {" 4", 1},    {"4 ", 1},  {"four", 1}, {"99999999999999999999", 1},
      {"0", 0},     {"-2", -2}, {"9", 9},    {"0x4", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConcurrencyFrom(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(LoadTest, ReadsTheVariable) {
  ::setenv("STRATOWEFT_CONCURRENCY", "+6", 1);
  Load();
  EXPECT_EQ(Concurrency, 6);
  ::unsetenv("STRATOWEFT_CONCURRENCY");
  // With the variable unset, Load gives 1, the same as the nullptr case above.
  Load();
  EXPECT_EQ(Concurrency, 1);
}

}  // namespace
}  // namespace stratoweft::app::env
