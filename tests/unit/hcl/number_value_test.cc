/*
 * Checks Number, Value and the Unicode helpers. Number::Parse must print exact plain decimals with
 * no exponent, refuse malformed text and extreme exponents, and compare by value. Value must apply
 * NFC to strings and keys, sort object keys keeping the later duplicate, order and deduplicate
 * sets, and report the types of composite values. The Unicode cases cover identifier classes,
 * grapheme cluster counts and IsPrint.
 */
#include <gtest/gtest.h>

#include "hcl/number.h"
#include "hcl/unicode.h"
#include "hcl/value.h"

namespace stratoweft::hcl {
namespace {

TEST(Number, PrintsPlainExactDecimals) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Leading zeros and trailing fractional zeros go and the exponent is folded into the digits, so
  // "1.5e-10" moves the point ten places left to 0.00000000015; a negative zero keeps its sign.
  const Case cases[] = {
      {"0", "0"},
      {"007", "7"},
      {"00.5", "0.5"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"1.e5", "100000"},
      {"1e-3", "0.001"},
      {"1.5e-10", "0.00000000015"},
      {"-1.5e-7", "-0.00000015"},
      {"-0", "-0"},
      {"-0.000", "-0"},
      {"0.1", "0.1"},
      {"12345678901234567890", "12345678901234567890"},
      {"9007199254740993", "9007199254740993"},
      {"3.14159265358979323846264338327950288419716939937510",
       "3.1415926535897932384626433832795028841971693993751"},
      {"120e-1", "12"},
      {".5", "0.5"},
      {"5.", "5"},
      {"+2", "2"},
  };
  for (const auto& c : cases) {
    auto n = Number::Parse(c.in);
    ASSERT_TRUE(n.has_value()) << c.in;
    EXPECT_EQ(n->Text(), c.out) << c.in;
  }
  // Exponents are written out in full: 1e100 is a one and 100 zeros, and 2e-400 puts 399 zeros
  // between the point and the 2.
  EXPECT_EQ(Number::Parse("1e100")->Text(), "1" + std::string(100, '0'));
  EXPECT_EQ(Number::Parse("2e-400")->Text(), "0." + std::string(399, '0') + "2");
}

TEST(Number, RefusesWhatGoRefusesAndAbsurdScales) {
  for (const char* bad :
       {"", "-", ".", "1.2.3", "1e5e5", "1e", "1e+", "0x10", "1_000", "Inf", "1 "}) {
    EXPECT_FALSE(Number::Parse(bad).has_value()) << bad;
  }
  // An exponent of 4000 parses while 5000 in either direction, or a twenty-digit exponent, is
  // refused.
  EXPECT_TRUE(Number::Parse("1e4000").has_value());
  EXPECT_FALSE(Number::Parse("1e5000").has_value());
  EXPECT_FALSE(Number::Parse("1e-5000").has_value());
  EXPECT_FALSE(Number::Parse("1e99999999999999999999").has_value());
  // Zero has no scale, whatever its exponent.
  EXPECT_EQ(Number::Parse("0e99999")->Text(), "0");
}

TEST(Number, ComparesNumerically) {
  auto n = [](const char* s) { return *Number::Parse(s); };
  EXPECT_LT(Number::Compare(n("-1"), n("0.5")), 0);
  EXPECT_LT(Number::Compare(n("0.5"), n("2")), 0);
  EXPECT_LT(Number::Compare(n("2"), n("10")), 0);
  EXPECT_LT(Number::Compare(n("-10"), n("-2")), 0);
  // Signed zero equals zero, and spelling does not matter: 1.50 equals 15e-1.
  EXPECT_EQ(Number::Compare(n("-0"), n("0")), 0);
  EXPECT_EQ(Number::Compare(n("1.50"), n("15e-1")), 0);
  EXPECT_GT(Number::Compare(n("0.12"), n("0.1")), 0);
  EXPECT_GT(Number::Compare(n("0"), n("-3")), 0);
  EXPECT_LT(Number::Compare(n("0"), n("3")), 0);
}

TEST(Value, NormalisesStringsAndKeysToNfc) {
  EXPECT_EQ(Value::String("cafe\xCC\x81").AsString(), "caf\xC3\xA9");
  EXPECT_EQ(Value::String("\xE2\x84\xAB").AsString(), "\xC3\x85");  // Ångström sign -> Å
  Value obj = Value::Object({{"e\xCC\x81", Value::Bool(true)}});
  EXPECT_EQ(obj.attributes().front().first, "\xC3\xA9");
}

TEST(Value, ObjectKeysAreSortedAndTheLaterDuplicateWins) {
  Value obj = Value::Object({{"b", Value::Number(Number::FromInt(1))},
                             {"\xC3\xA9", Value::Number(Number::FromInt(2))},
                             {"a", Value::Number(Number::FromInt(3))},
                             {"e\xCC\x81", Value::Number(Number::FromInt(4))}});
  // Two of the keys are the same after NFC and collapse into one, leaving three; the later of
  // them, valued 4, is the one kept.
  ASSERT_EQ(obj.attributes().size(), 3u);
  EXPECT_EQ(obj.attributes()[0].first, "a");
  EXPECT_EQ(obj.attributes()[1].first, "b");
  EXPECT_EQ(obj.attributes()[2].second.AsNumber().Text(), "4");
}

TEST(Value, SetsAreOrderedAndDeduplicated) {
  auto num = [](const char* s) { return Value::Number(*Number::Parse(s)); };
  // 2 and 2.0 are one number, so three elements remain, sorted numerically: -1 first and 10 last,
  // not in text order.
  Value set = Value::Set(Type::Number(), {num("10"), num("2"), num("-1"), num("2.0")});
  ASSERT_EQ(set.elements().size(), 3u);
  EXPECT_EQ(set.elements()[0].AsNumber().Text(), "-1");
  EXPECT_EQ(set.elements()[2].AsNumber().Text(), "10");
}

TEST(Value, TypesOfCompositeValues) {
  Value tuple = Value::Tuple({Value::String("x"), Value::Null(), Value::Object({})});
  Type t = tuple.type();
  ASSERT_EQ(t.kind(), Kind::kTuple);
  ASSERT_EQ(t.elements().size(), 3u);
  EXPECT_EQ(t.elements()[0].kind(), Kind::kString);
  // A null inside a tuple has dynamic type, whereas Value::Null given a type keeps it.
  EXPECT_EQ(t.elements()[1].kind(), Kind::kDynamic);
  EXPECT_EQ(t.elements()[2].kind(), Kind::kObject);
  Value typed_null = Value::Null(Type::List(Type::String()));
  EXPECT_TRUE(typed_null.IsNull());
  EXPECT_EQ(typed_null.type(), Type::List(Type::String()));
  EXPECT_EQ(Value::List(Type::Bool(), {}).type(), Type::List(Type::Bool()));
}

TEST(Unicode, IdentifiersFollowTheUnicodeIdentifierClasses) {
  // Keywords such as true, null, for and in pass, since only character classes are checked; a dash
  // may follow the first character.
  for (const char* ok : {"a-b", "a--b", "a-", "_", "__", "_1", "ab_",
                         "\xC3\xBC"
                         "ber",
                         "\xE6\x97\xA5\xE6\x9C\xAC", "\xC5\xBF", "\xE2\x85\xAB", "\xE2\x84\x98",
                         "a\xC2\xB7"
                         "b",
                         "a\xD9\xA3", "true", "null", "for", "in"}) {
    EXPECT_TRUE(ValidIdentifier(ok)) << ok;
  }
  for (const char* bad : {"", "1abc", "1", "-a", "-", "a.b", "b c", "\xD9\xA3", "\xE2\x93\x90",
                          "\xF0\x9F\xA6\x80", "x\xE2\x80\x8Dy", "a\"q", "${x}", "\xFF"}) {
    EXPECT_FALSE(ValidIdentifier(bad)) << bad;
  }
}

TEST(Unicode, GraphemeClustersAndPrintability) {
  EXPECT_EQ(GraphemeCount("abc"), 3u);
  // CR LF is a single cluster, so "a\r\nb" counts 3.
  EXPECT_EQ(GraphemeCount("a\r\nb"), 3u);
  EXPECT_EQ(GraphemeCount("e\xCC\x81"), 1u);
  EXPECT_EQ(GraphemeCount("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);
  // Family emoji joined with ZWJ, flag pair, skin tone modifier: one cluster each.
  EXPECT_EQ(
      GraphemeCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
      1u);
  EXPECT_EQ(GraphemeCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);
  EXPECT_EQ(GraphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint(0xE9));
  EXPECT_TRUE(IsPrint(0x301));
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_FALSE(IsPrint(0x3000));
  EXPECT_FALSE(IsPrint(0x200D));
  EXPECT_FALSE(IsPrint(0x378));
  EXPECT_FALSE(IsPrint(0xE000));
}

}  // namespace
}  // namespace stratoweft::hcl
