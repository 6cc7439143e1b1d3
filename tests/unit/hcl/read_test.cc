/*
 * Checks that ReadVariables accepts only literal values in a variable file and reports everything
 * else as diagnostics in an exact file:line,column-range form. Texts renders each diagnostic with
 * DiagnosticText so whole messages can be compared, and Json requires a clean read before
 * rendering the attributes as typed JSON. The cases cover refused computed expressions, which
 * diagnostic wins when a reference sits inside a refused expression, column counting, empty input,
 * and inputs large enough to expose per-element recursion, unbounded nesting or number expansion.
 */
#include "hcl/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/typed_json.h"

namespace stratoweft::hcl {
namespace {

// Renders every diagnostic of one read in order, each prefixed with the file name, so a test can
// compare the exact list; an empty vector means the read was clean.
std::vector<std::string> Texts(std::string_view src, const std::string& file = "f.tfvars") {
  ReadResult r = ReadVariables(src, file);
  std::vector<std::string> out;
  for (const auto& d : r.diagnostics) out.push_back(DiagnosticText(file, d));
  return out;
}

// Fails the calling test when the read produced any diagnostic, showing only the first summary,
// but still returns the marshalled attributes so the caller's own comparison also runs.
std::string Json(std::string_view src) {
  ReadResult r = ReadVariables(src, "f.tfvars");
  EXPECT_TRUE(r.diagnostics.empty()) << (r.diagnostics.empty() ? "" : r.diagnostics[0].summary);
  return MarshalTypedJson(r.attributes);
}

// Operators, conditionals, for expressions, index/attribute access and splats are not
// evaluated: each gets one diagnostic that names the whole expression, unless a reference or
// function call inside it already explains the failure.
TEST(ReadVariables, RefusesComputedExpressionsConsistently) {
  struct Case {
    const char* src;
    const char* range;
  };
  // Ranges are line,start-end with an exclusive end: in "a = 1 + 2" the expression starts at
  // column 5 and its last character is column 9, so the range reads 1,5-10. The last three cases
  // name only the refused part: the template directive starts inside the quotes at column 6, and
  // inside a literal tuple or an interpolation only the operator expression's own columns appear.
  const Case cases[] = {
      {"a = 1 + 2\n", "1,5-10"},
      {"a = true ? 1 : 2\n", "1,5-17"},
      {"a = {a = 1}.a\n", "1,5-14"},
      {"a = [1, 2][1]\n", "1,5-14"},
      {"a = [1][*]\n", "1,5-11"},
      {"a = [for x in [1, 2] : x * 2]\n", "1,5-30"},
      {"a = {for k, v in {} : k => v}\n", "1,5-30"},
      {"a = \"%{if true}T%{endif}\"\n", "1,6-25"},
      {"a = [1, 2 == 2]\n", "1,9-15"},
      {"a = \"x${1 + 1}\"\n", "1,9-14"},
  };
  for (const auto& c : cases) {
    auto texts = Texts(c.src);
    // Exactly one diagnostic per case, so a refusal is not reported again for enclosing or nested
    // parts.
    ASSERT_EQ(texts.size(), 1u) << c.src;
    EXPECT_EQ(texts[0], std::string("f.tfvars:") + c.range +
                            ": Expression not allowed; Only literal values are allowed in a "
                            "variable file: operators, conditionals, for expressions, index and "
                            "attribute access are not evaluated.")
        << c.src;
  }
}

TEST(ReadVariables, ReferencesInsideRefusedExpressionsKeepHclDiagnostics) {
  // Both operands are reported in source order, and nothing names the addition itself. The range
  // covers only the root name of a traversal: var in var.x spans columns 5 to 7, hence 1,5-8.
  EXPECT_EQ(
      Texts("a = var.x + f(1)\n"),
      (std::vector<std::string>{
          "f.tfvars:1,5-8: Variables not allowed; Variables may not be used here.",
          "f.tfvars:1,13-17: Function calls not allowed; Functions may not be called here."}));
  // The iteration symbols of a for expression are not references; its collection is.
  EXPECT_EQ(Texts("a = [for x in local.l : x]\n"),
            (std::vector<std::string>{
                "f.tfvars:1,15-20: Variables not allowed; Variables may not be used here."}));
}

TEST(ReadVariables, AcceptsLiteralsAndLiteralOnlyTemplates) {
  // Templates whose interpolations are literals fold to one value; a template that is a single
  // interpolation keeps that value's type, so "${1}" yields the number 1, not a string, and unary
  // minus and not apply to literal operands.
  EXPECT_EQ(Json("a = \"a${\"b\"}c\"\nb = \"${1}\"\nc = -(2)\nd = !false\n"),
            "{\"a\":{\"value\":\"abc\",\"type\":\"string\"},"
            "\"b\":{\"value\":1,\"type\":\"number\"},"
            "\"c\":{\"value\":-2,\"type\":\"number\"},"
            "\"d\":{\"value\":true,\"type\":\"bool\"}}");
}

TEST(ReadVariables, ReportsTheFirstFailingAttributeInNameOrder) {
  EXPECT_EQ(Texts("z = var.z\nb = local.b\n"),
            (std::vector<std::string>{
                "f.tfvars:2,5-10: Variables not allowed; Variables may not be used here."}));
}

TEST(ReadVariables, ColumnsCountGraphemeClustersAndSkipTheBom) {
  // The three leading bytes take no column, so x still starts at column 5.
  EXPECT_EQ(Texts("\xEF\xBB\xBF"
                  "a = x\n"),
            (std::vector<std::string>{
                "f.tfvars:1,5-6: Variables not allowed; Variables may not be used here."}));
  // "e" + combining acute is one column, "日本" two, an emoji with skin tone one.
  EXPECT_EQ(
      Texts("a = \"e\xCC\x81\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD${v}\"\n"),
      (std::vector<std::string>{
          "f.tfvars:1,12-13: Variables not allowed; Variables may not be used here."}));
}

TEST(ReadVariables, EmptyAndCommentOnlyFilesHaveNoAttributes) {
  // Each source yields neither diagnostics nor attributes, including a block comment with no line
  // feed and the leading bytes alone.
  for (const char* src : {"", "\n\n", "# c\n", "/* c */", "\xEF\xBB\xBF"}) {
    ReadResult r = ReadVariables(src, "f");
    EXPECT_TRUE(r.diagnostics.empty()) << src;
    EXPECT_TRUE(r.attributes.empty()) << src;
  }
}

TEST(DiagnosticErrors, OneErrorPerDiagnostic) {
  // The stray character produces two diagnostics on the same range, one for the character and one
  // for the expression that could not start, and DiagnosticErrors keeps them as two errors in that
  // order.
  ReadResult r = ReadVariables("a = @\n", "x.tfvars");
  auto errors = DiagnosticErrors("x.tfvars", r.diagnostics);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Message(),
            "x.tfvars:1,5-6: Invalid character; This character is not used within the language.");
  EXPECT_EQ(errors[1].Message(),
            "x.tfvars:1,5-6: Invalid expression; Expected the start of an expression, but found "
            "an invalid expression token.");
}

// Hostile input: nesting is capped with a diagnostic instead of exhausting the stack, and
// flat but long constructs never recurse per element.
TEST(ReadVariables, DeepNestingIsCappedWithADiagnostic) {
  // Each opener is repeated 20000 times and never closed; the read must stop at the cap with
  // exactly one diagnostic instead of one per level or any syntax error for the unclosed input.
  const std::string kinds[] = {"[", "{a=", "(", "-", "!", "\"${", "<<EOT\n${"};
  for (const auto& open : kinds) {
    std::string src = "a = ";
    for (int i = 0; i < 20000; ++i) src += open;
    ReadResult r = ReadVariables(src, "deep.tfvars");
    ASSERT_EQ(r.diagnostics.size(), 1u) << open;
    EXPECT_EQ(r.diagnostics[0].summary, "Nesting too deep") << open;
    EXPECT_EQ(r.diagnostics[0].detail,
              "Values in a variable file may be nested at most 100 levels deep.");
  }
  std::string blocks;
  // Nested blocks are capped as well; only the first diagnostic is checked here.
  for (int i = 0; i < 20000; ++i) blocks += "b {\n";
  EXPECT_EQ(ReadVariables(blocks, "f").diagnostics.at(0).summary, "Nesting too deep");
}

TEST(ReadVariables, NestingBelowTheCapIsRead) {
  // kMaxNesting - 1 nested tuples around one literal are still below the cap and must read with no
  // diagnostic.
  std::string src =
      "a = " + std::string(kMaxNesting - 1, '[') + "1" + std::string(kMaxNesting - 1, ']') + "\n";
  EXPECT_TRUE(ReadVariables(src, "f").diagnostics.empty());
}

TEST(ReadVariables, LongFlatChainsDoNotRecurse) {
  std::string sum = "a = 1";
  // Fifty thousand additions in one chain must still give a single refusal that names the
  // expression.
  for (int i = 0; i < 50000; ++i) sum += "+1";
  auto texts = Texts(sum + "\n");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Expression not allowed"), std::string::npos);
  std::string index = "a = [1]";
  // Fifty thousand index steps; only the presence of some diagnostic is checked here.
  for (int i = 0; i < 50000; ++i) index += "[x]";
  EXPECT_FALSE(ReadVariables(index + "\n", "f").diagnostics.empty());
  std::string cond = "a = true";
  // A thousand chained conditionals must give exactly one diagnostic.
  for (int i = 0; i < 1000; ++i) cond += " ? 1 : true";
  EXPECT_EQ(ReadVariables(cond + "\n", "f").diagnostics.size(), 1u);
}

TEST(ReadVariables, ManyAttributesAndLongCollections) {
  std::string src;
  // 5000 attributes named v0 to v4999 plus one 20000-element tuple of objects whose trailing comma
  // is accepted; the count 5001 includes big.
  for (int i = 0; i < 5000; ++i)
    src += "v" + std::to_string(i) + " = [" + std::to_string(i) + ", \"x\"]\n";
  src += "big = [";
  for (int i = 0; i < 20000; ++i) src += "{k = " + std::to_string(i) + "},";
  src += "]\n";
  ReadResult r = ReadVariables(src, "f");
  ASSERT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(r.attributes.size(), 5001u);
  EXPECT_EQ(r.attributes.at("big").elements().size(), 20000u);
}

TEST(ReadVariables, HugeExponentsAreRefusedNotExpanded) {
  // The exponent is refused before expansion; the 11-character literal starts at column 5, so its
  // range is 5-16.
  auto texts = Texts("a = 1e999999999\n");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "f.tfvars:1,5-16: Invalid number literal; This number needs more than 4096 digits in "
            "plain notation, which this reader does not support.");
}

}  // namespace
}  // namespace stratoweft::hcl
