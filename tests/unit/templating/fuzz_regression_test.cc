// Inputs found by fuzzing the placeholder substitution, kept as regression cases.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "model/attributes.h"
#include "templating/render.h"

namespace stratoweft::templating {
namespace {

// k00 holds two k01 placeholders, k01 two k02 placeholders, and so on: each key doubles the
// text, so without a bound 40 keys would ask for a terabyte.
model::Attributes DoublingChain(int keys) {
  model::Attributes attributes;
  auto name = [](int i) { return fmt::format("k{:02d}", i); };
  for (int i = 0; i < keys; ++i) {
    attributes[name(i)] = "{{ " + name(i + 1) + " }}{{ " + name(i + 1) + " }}";
  }
  attributes[name(keys)] = "x";
  return attributes;
}

TEST(RenderStringBounds, DoublingPlaceholdersStopAtTheLimit) {
  const std::string rendered = renderString("{{ k00 }}", DoublingChain(40));
  EXPECT_LE(rendered.size(), kMaxRenderedSize);
  // The key that would have crossed the limit is left as written, so messages show why.
  EXPECT_NE(rendered.find("{{ k"), std::string::npos);
}

TEST(RenderStringBounds, GrowthUpToTheLimitIsStillFilledIn) {
  // 2^10 copies of "x" are far below the limit: every placeholder is filled.
  EXPECT_EQ(renderString("{{ k00 }}", DoublingChain(10)), std::string(1024, 'x'));
  // One value exactly as long as the limit allows.
  const model::Attributes big = {{"v", std::string(kMaxRenderedSize - 2, 'y')}};
  EXPECT_EQ(renderString("<{{ v }}>", big).size(), kMaxRenderedSize);
  EXPECT_EQ(renderString("<{{ v }}>!", big), "<{{ v }}>!");
}

TEST(RenderStringBounds, LongTextsAsWrittenStillShrink) {
  const std::string text = std::string(kMaxRenderedSize, 'a') + "{{ long_key_name }}{{ k }}";
  const std::string rendered = renderString(text, {{"long_key_name", "b"}, {"k", "ccccccccccc"}});
  // Shrinking replacements are always made; growing ones past the limit never.
  EXPECT_EQ(rendered, std::string(kMaxRenderedSize, 'a') + "b{{ k }}");
}

}  // namespace
}  // namespace stratoweft::templating
