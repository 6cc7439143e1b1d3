/*
 * Pins the exact text the HCL writer produces: EscapeString for string contents, FormatValue for
 * single values, and WriteAttributes and WriteLocalsBlock for whole files, with a typed JSON round
 * trip checked at the end. Num dereferences the result of Number::Parse, so it is only for text
 * that parses, and Str wraps a string. The layout rules covered are aligned equals signs within a
 * run of assignments, objects spread over lines, lists kept on one line unless they hold objects,
 * and sorted names.
 */
#include "hcl/write.h"

#include <gtest/gtest.h>

#include "support/typed_json.h"

namespace stratoweft::hcl {
namespace {

Value Num(const char* s) { return Value::Number(*Number::Parse(s)); }
Value Str(const char* s) { return Value::String(s); }

TEST(EscapeString, UsesHclwriteEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"line1\nline2\r\n\ttab", "line1\\nline2\\r\\n\\ttab"},
      {"\b\f\v\x1b\x7f", "\\u0008\\u000c\\u000b\\u001b\\u007f"},
      {"${x} $${x} %{if} $ % $x 100%", "$${x} $$${x} %%{if} $ % $x 100%"},
      {"${${", "$${$${"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x8D", "\\u00a0\\u3000\\u200d"},
      {"\xF3\xA0\x80\x81\xF3\xB0\x80\x80", "\\U000e0001\\U000f0000"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeString(c.in), c.out) << c.in;
}

TEST(FormatValue, ObjectsAreMultiLineListsSingleLine) {
  // A multi-line value ends an alignment run: a and b align only with each other, and eee, f and g
  // start a new run padded to three characters, so a is not padded to eee's width; the nested
  // object aligns c with dd on its own.
  Value v = Value::Object({{"a", Num("1")},
                           {"b", Value::Object({{"c", Num("1")}, {"dd", Num("2")}})},
                           {"eee", Num("3")},
                           {"f", Value::Object({})},
                           {"g", Value::Tuple({})}});
  EXPECT_EQ(FormatValue(v),
            "{\n"
            "  a = 1\n"
            "  b = {\n"
            "    c  = 1\n"
            "    dd = 2\n"
            "  }\n"
            "  eee = 3\n"
            "  f   = {}\n"
            "  g   = []\n"
            "}");
  // A tuple of scalars stays on one line, with bool and null written bare.
  EXPECT_EQ(FormatValue(Value::Tuple({Num("1"), Str("two"), Value::Bool(true), Value::Null()})),
            "[1, \"two\", true, null]");
}

TEST(FormatValue, ListsOfObjectsUseTheHclwriteLayout) {
  Value o1 = Value::Object({{"a", Num("1")}, {"name", Str("x")}});
  Value o2 = Value::Object({{"a", Num("2")}, {"name", Str("yy")}});
  // Objects in a list open on the line of the bracket or comma; every closing brace but the last
  // is indented and joined to the next element by ", ", and the last one closes at the start of
  // the line together with the bracket.
  EXPECT_EQ(FormatValue(Value::Tuple({o1, o2})),
            "[{\n"
            "  a    = 1\n"
            "  name = \"x\"\n"
            "  }, {\n"
            "  a    = 2\n"
            "  name = \"yy\"\n"
            "}]");
  Value k1 = Value::Object({{"k", Num("1")}});
  Value k2 = Value::Object({{"k", Num("2")}});
  // Scalars between objects stay inline with the neighbouring braces.
  EXPECT_EQ(FormatValue(Value::Tuple({Num("1"), k1, Num("2"), k2})),
            "[1, {\n"
            "  k = 1\n"
            "  }, 2, {\n"
            "  k = 2\n"
            "}]");
  Value nested = Value::Tuple(
      {Value::Tuple({Value::Object({{"a", Num("1")}})}),
       Value::Tuple({Value::Object({{"a", Num("2")}}), Value::Object({{"a", Num("3")}})})});
  // Nested tuples keep the same layout, with brackets stacking as [[{ and }]].
  EXPECT_EQ(FormatValue(nested),
            "[[{\n"
            "  a = 1\n"
            "  }], [{\n"
            "  a = 2\n"
            "  }, {\n"
            "  a = 3\n"
            "}]]");
}

TEST(FormatValue, AlignmentCountsGraphemeClustersOfWrittenKeys) {
  Value v = Value::Object({{"", Num("5")},
                           {"${x}", Num("10")},
                           {"\xC3\xBC"
                            "ber",
                            Num("6")},
                           {"\xE6\x97\xA5\xE6\x9C\xAC", Num("16")},
                           {"\xF0\x9F\x98\x80", Num("15")}});
  // Quotes count toward the width: the widest written key, "$${x}" with its quotes, is 7 columns,
  // so every key pads to 7 plus one space; the two-cluster key pads from 2 and the quoted last key
  // from 3, since clusters and not bytes are counted.
  EXPECT_EQ(FormatValue(v),
            "{\n"
            "  \"\"      = 5\n"
            "  \"$${x}\" = 10\n"
            "  \xC3\xBC"
            "ber    = 6\n"
            "  \xE6\x97\xA5\xE6\x9C\xAC      = 16\n"
            "  \"\xF0\x9F\x98\x80\"     = 15\n"
            "}");
}

TEST(WriteAttributes, SortsNamesAndSeparatesWithEmptyLines) {
  ValueMap vars;
  vars.emplace("b_list", Value::List(Type::String(), {Str("x"), Str("y")}));
  vars.emplace("a_map", Value::Map(Type::String(), {{"zone", Str("a")}, {"1st", Str("q")}}));
  vars.emplace("c_null", Value::Null(Type::String()));
  // Top-level names are sorted and separated by an empty line, and the output ends with a line
  // feed; inside the map "1st" sorts before zone and is quoted, which makes the run 5 wide.
  EXPECT_EQ(WriteAttributes(vars),
            "a_map = {\n"
            "  \"1st\" = \"q\"\n"
            "  zone  = \"a\"\n"
            "}\n"
            "\n"
            "b_list = [\"x\", \"y\"]\n"
            "\n"
            "c_null = null\n");
  EXPECT_EQ(WriteAttributes({}), "");
}

TEST(WriteLocalsBlock, CommentsBreakAlignmentAndValuesAreNfc) {
  std::map<std::string, std::string> locals{
      {"stack", "app"}, {"env", "prod"}, {"quote", "say \"hi\" ${now}"}, {"cafe", "cafe\xCC\x81"}};
  // Names come out sorted, every assignment gets the given comment line above it, and because a
  // comment ends an alignment run each assignment stands alone with one space before the equals
  // sign; values are escaped as EscapeString does and normalised to NFC, so the decomposed
  // sequence becomes one composed character.
  EXPECT_EQ(WriteLocalsBlock(locals, "# tflint-ignore: terraform_unused_declarations"),
            "locals {\n"
            "  # tflint-ignore: terraform_unused_declarations\n"
            "  cafe = \"caf\xC3\xA9\"\n"
            "  # tflint-ignore: terraform_unused_declarations\n"
            "  env = \"prod\"\n"
            "  # tflint-ignore: terraform_unused_declarations\n"
            "  quote = \"say \\\"hi\\\" $${now}\"\n"
            "  # tflint-ignore: terraform_unused_declarations\n"
            "  stack = \"app\"\n"
            "}\n");
  // An empty map still writes the opening and closing lines, and the comment appears nowhere.
  EXPECT_EQ(WriteLocalsBlock({}, "# x"), "locals {\n}\n");
  // Without comment lines the assignments form one run and are aligned.
  EXPECT_EQ(WriteLocalsBlock({{"a", "1"}, {"bbb", "2"}}, ""),
            "locals {\n"
            "  a   = \"1\"\n"
            "  bbb = \"2\"\n"
            "}\n");
}

TEST(TypedJson, RoundTripsTypesAndExactNumbers) {
  const char* json =
      "{\"a\":{\"value\":[1,12345678901234567890,0.1],\"type\":[\"list\",\"number\"]},"
      "\"b\":null,"
      "\"c\":{\"value\":null,\"type\":[\"map\",\"string\"]},"
      "\"d\":{\"value\":{\"k\":\"\\u003c\\u2028\"},\"type\":[\"object\",{\"k\":\"string\"}]}}";
  auto parsed = ParseTypedJson(json);
  ASSERT_FALSE(parsed.err) << parsed.err.Message();
  EXPECT_EQ(MarshalTypedJson(parsed.value), json);
}

TEST(TypedJson, RejectsMalformedInput) {
  // Each input breaks one rule: empty text, a top level that is not an object, a missing value, an
  // unknown type name, a value not matching its type, a tuple value longer than its element types,
  // and trailing text.
  for (const char* bad :
       {"", "[]", "{\"a\":{\"type\":\"string\"}}", "{\"a\":{\"type\":\"nope\",\"value\":1}}",
        "{\"a\":{\"type\":\"number\",\"value\":\"x\"}}",
        "{\"a\":{\"type\":[\"tuple\",[\"number\"]],\"value\":[1,2]}}",
        "{\"a\":{\"type\":\"string\",\"value\":\"x\"}} trailing"}) {
    EXPECT_TRUE(ParseTypedJson(bad).err) << bad;
  }
}

}  // namespace
}  // namespace stratoweft::hcl
