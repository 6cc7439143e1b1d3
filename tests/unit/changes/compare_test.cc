/*
 * Tests CompareConfigs. Given the old and new parsed configurations and a target and action, it
 * reports which stacks' effective settings differ, each with "config:" reasons, and which stacks
 * were removed. Each case builds the new text by replacing one substring of the base text. Both
 * texts are parsed, and the reported changes are checked against the expected map.
 */
#include "changes/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/read_config.h"

namespace stratoweft::changes {
namespace {

// Records a parse failure but still returns the configuration, so the remaining cases keep
// running.
model::Config ParseOrFail(const std::string& text) {
  auto [config, err] = model::ParseConfig(text, "stratoweft.yml", ".");
  EXPECT_FALSE(err) << err.Message();
  return config;
}

// Three stacks, with b tagged. There are two targets that differ in region, a default size, and a
// lint hook that runs before plan on stack a only.
constexpr const char* kCompareBase = R"(stacks:
  - a
  - name: b
    tags: [x, y]
  - c
targets:
  prod:
    region: eu
  test:
    region: us
default:
  size: small
hooks:
  - name: lint
    before: true
    action: [plan]
    stack: [a]
    run: [tflint]
)";

// Tag order does not count, but an added tag does. A target attribute marks every stack, but only
// when it belongs to the target being compared. A hook change marks only its own stack, and only
// for its own action. A new stack is reported as "config:added". A changed default is reported as
// an attribute even when both target and action are empty.
TEST(CompareConfigsTest, OnlyTheStacksWhoseRenderedConfigurationDiffers) {
  struct Case {
    const char* name;
    // Replaced in the base text to give the new one.
    std::string from;
    std::string to;
    std::string target;
    std::string action;
    std::map<std::string, std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"same text", "", "", "prod", "plan", {}},
      {"tags reordered", "[x, y]", "[y, x]", "prod", "plan", {}},
      {"a tag more", "[x, y]", "[x, y, z]", "prod", "plan", {{"b", {"config:tags"}}}},
      {"a path",
       "  - c\n",
       "  - name: c\n    path: cc\n",
       "prod",
       "plan",
       {{"c", {"config:path"}}}},
      {"disabled",
       "  - c\n",
       "  - name: c\n    disabled: true\n",
       "prod",
       "plan",
       {{"c", {"config:disabled"}}}},
      {"the chosen target's attribute",
       "region: eu",
       "region: ap",
       "prod",
       "plan",
       {{"a", {"config:attributes.region"}},
        {"b", {"config:attributes.region"}},
        {"c", {"config:attributes.region"}}}},
      {"another target's attribute", "region: us", "region: ap", "prod", "plan", {}},
      {"a hook of the stack and action",
       "run: [tflint]",
       "run: [tflint, --strict]",
       "prod",
       "plan",
       {{"a", {"config:hooks.lint"}}}},
      {"a hook of another action", "run: [tflint]", "run: [tflint, --strict]", "prod", "apply", {}},
      {"the image",
       "default:",
       "image: hashicorp/terraform:1.11\ndefault:",
       "prod",
       "plan",
       {{"a", {"config:image"}}, {"b", {"config:image"}}, {"c", {"config:image"}}}},
      {"a new stack", "  - c\n", "  - c\n  - d\n", "prod", "plan", {{"d", {"config:added"}}}},
      {"a default",
       "size: small",
       "size: large",
       "",
       "",
       {{"a", {"config:attributes.size"}},
        {"b", {"config:attributes.size"}},
        {"c", {"config:attributes.size"}}}},
  };
  const model::Config base = ParseOrFail(kCompareBase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kCompareBase;
    // An empty `from` leaves the text unchanged, for the no-difference case.
    if (!c.from.empty()) {
      const std::size_t at = text.find(c.from);
      // Stops the case if the substring is not in the base text, rather than comparing two
      // identical texts.
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    const StackDifference difference = CompareConfigs(base, ParseOrFail(text), c.target, c.action);
    EXPECT_EQ(difference.Changed, c.want);
    // No edit in this table drops a stack, so nothing is ever reported as removed.
    EXPECT_TRUE(difference.Removed.empty());
  }
}

// Removed stacks come in the base file's order (a, z, b), not sorted. A stack kept in both files
// is not counted as changed.
TEST(CompareConfigsTest, RemovedStacksInTheBasesOrder) {
  const model::Config base = ParseOrFail("stacks: [a, z, b, c]\n");
  const StackDifference difference = CompareConfigs(base, ParseOrFail("stacks: [c]\n"), "", "");
  EXPECT_THAT(difference.Removed, ::testing::ElementsAre("a", "z", "b"));
  EXPECT_TRUE(difference.Changed.empty());
}

}  // namespace
}  // namespace stratoweft::changes
