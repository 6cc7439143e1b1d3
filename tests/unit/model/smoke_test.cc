/*
 * Checks that ParseConfig reads a bare stack name and a mapped stack as two stacks.
 */
#include <gtest/gtest.h>

#include "model/read_config.h"

namespace stratoweft::model {
TEST(Smoke, Parses) {
  auto r = ParseConfig("stacks: [a, {name: b, tags: [x, x]}]\n", "f", ".");
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.value.Stacks.size(), 2u);
}
}  // namespace stratoweft::model
