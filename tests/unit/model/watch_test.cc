/*
 * Checks how ParseConfig fills Watch: each stack's globs, written as one string or as a list, are
 * kept under the stack's name as a set, so repeats collapse; a stack with no globs or an empty
 * list gets no entry.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "model/read_config.h"

namespace stratoweft::model {
namespace {

TEST(WatchKeyTest, GlobsPerStackName) {
  struct Case {
    const char* text;
    std::map<std::string, StringSet> want;
  };
  const Case cases[] = {
      {"stacks: [a, b]\n", {}},
      {"stacks:\n  - name: a\n    watch: scripts/*.sh\n  - b\n", {{"a", {"scripts/*.sh"}}}},
      {"stacks:\n  - name: a\n    watch: [x/**, y, x/**]\n  - name: b\n    watch: []\n",
       {{"a", {"x/**", "y"}}}},
  };
  for (const Case& c : cases) {
    auto [config, err] = ParseConfig(c.text, "stratoweft.yml", ".");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(config.Watch, c.want) << c.text;
  }
  // A mapping under watch must fail the whole parse.
  auto [config, err] =
      ParseConfig("stacks:\n  - name: a\n    watch: {x: y}\n", "stratoweft.yml", ".");
  EXPECT_TRUE(err) << "a mapping is no list of globs";
}

}  // namespace
}  // namespace stratoweft::model
