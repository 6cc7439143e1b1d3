/*
 * Tests the text parsers and the duration writer used for option values: ParseInt64, ParseBool,
 * ParseDuration, FormatDuration and SplitList. Each parser returns a value together with an Error,
 * and its message says why the input was rejected. Durations are signed 64-bit nanosecond counts,
 * which limits them to about 292 years either way. Every formatted duration is also parsed back to
 * check that the two functions agree.
 */
#include "app/values.h"

#include <gtest/gtest.h>

#include <limits>

namespace stratoweft::app {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Accepts an optional sign and leading zeros, and reaches exactly the int64 limits.
TEST(ParseInt64Test, AcceptsSignedDecimalsWithinRange) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"+3", 3},
      {"-4", -4},
      {"0007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto [value, err] = ParseInt64(c.text);
    EXPECT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(value, c.want) << c.text;
  }
}

// Nothing is trimmed, and hex, exponent and digit-separator forms are refused. A value one past
// either limit fails with a range message, which differs from the message for text that is not a
// number.
TEST(ParseInt64Test, RejectsEverythingElse) {
  for (const char* text :
       {"", "+", "-", " 4", "4 ", "four", "4x", "0x10", "1e3", "1_000", "--1",
        "9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
    EXPECT_TRUE(ParseInt64(text).err) << "'" << text << "'";
  }
  EXPECT_EQ(ParseInt64("9223372036854775808").err.Message(), "out of the 64-bit integer range");
  EXPECT_EQ(ParseInt64("x").err.Message(), "not a base-10 integer");
}

// Only these exact case spellings are accepted.
TEST(ParseBoolTest, AcceptsTheUsualSpellingsOnly) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto [value, err] = ParseBool(yes);
    EXPECT_FALSE(err) << yes;
    EXPECT_TRUE(value) << yes;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    auto [value, err] = ParseBool(no);
    EXPECT_FALSE(err) << no;
    EXPECT_FALSE(value) << no;
  }
  // Mixed case, such as "tRuE", is refused, as are padding, other words and digits other than 0
  // and 1.
  for (const char* bad : {"", "yes", "no", "on", "tRuE", " true", "2"}) {
    EXPECT_TRUE(ParseBool(bad).err) << "'" << bad << "'";
  }
}

// Number-unit pairs add up and may repeat, so "1m1m" is two minutes. Any unit may carry a
// fraction, so "1.5h" is 90 minutes, and a dot with no digits on one side is allowed. Fraction
// digits finer than a nanosecond are cut off rather than rounded: "0.1234567891s" gives
// 123456789ns. The largest value spelled with units is 2562047h47m16.854775807s: 2562047·3600 +
// 47·60 + 16 = 9223372036 seconds, plus the .854775807 fraction, which equals the int64 maximum in
// nanoseconds.
TEST(ParseDurationTest, ReadsNumbersWithUnits) {
  const struct {
    const char* text;
    nanoseconds want;
  } cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"30s", seconds(30)},
      {"1m", minutes(1)},
      {"1m30s", seconds(90)},
      {"2h45m", minutes(165)},
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"5\xC2\xB5s", microseconds(5)},
      {"5\xCE\xBCs", microseconds(5)},
      {"300ms", milliseconds(300)},
      {"1.5h", minutes(90)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"-1.5s", milliseconds(-1500)},
      {"+10s", seconds(10)},
      {"1m1m", minutes(2)},
      {"0.000000001s", nanoseconds(1)},
      {"0.1234567891s", nanoseconds(123456789)},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    auto [value, err] = ParseDuration(c.text);
    EXPECT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(value, c.want) << c.text;
  }
}

// Text with no leading number is "not a duration". A number with no unit after it names the
// missing unit. Whatever follows the digits is read as the unit, so "1s " reports the unit "s "
// with its space, and "M" is unknown because units are case-sensitive. "2562048h" is one hour past
// the range.
TEST(ParseDurationTest, RejectsMalformedTextsWithReasons) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "not a duration (such as 30s, 1m or 1h30m)"},
      {"-", "not a duration (such as 30s, 1m or 1h30m)"},
      {"s", "not a duration (such as 30s, 1m or 1h30m)"},
      {".s", "not a duration (such as 30s, 1m or 1h30m)"},
      {" 1s", "not a duration (such as 30s, 1m or 1h30m)"},
      {"1", "missing unit in duration (use ns, us, ms, s, m or h)"},
      {"1m30", "missing unit in duration (use ns, us, ms, s, m or h)"},
      {"1d", "unknown unit \"d\" in duration (use ns, us, ms, s, m or h)"},
      {"1s ", "unknown unit \"s \" in duration (use ns, us, ms, s, m or h)"},
      {"1M", "unknown unit \"M\" in duration (use ns, us, ms, s, m or h)"},
      {"9223372036854775808ns", "duration out of range (about 292 years at most)"},
      {"2562048h", "duration out of range (about 292 years at most)"},
      {"99999999999999999999999h", "duration out of range (about 292 years at most)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.text).err.Message(), c.message) << "'" << c.text << "'";
  }
}

// Zero is written "0s". A duration under one second uses the largest unit that fits and a decimal
// fraction, so 2200000ns becomes "2.2ms". From one minute up, the output always has h, m and s
// parts, keeping zero parts, as in "1h0m0s". A negative value gets a leading minus, and the int64
// minimum ends in .854775808.
TEST(FormatDurationTest, WritesTheShortestForm) {
  const struct {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\xC2\xB5s"},
      {milliseconds(250), "250ms"},
      {nanoseconds(2'200'000), "2.2ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {minutes(1), "1m0s"},
      {seconds(90), "1m30s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(2) + milliseconds(3500), "1h2m3.5s"},
      {seconds(-90), "-1m30s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    // What is written reads back to the same value.
    auto [back, err] = ParseDuration(FormatDuration(c.d));
    EXPECT_FALSE(err) << c.want;
    EXPECT_EQ(back, c.d) << c.want;
  }
}

// An empty string gives no items, not one empty item. Empty items between or after commas are
// kept, and spaces are not trimmed.
TEST(SplitListTest, SplitsOnCommasKeepingInnerEmptyItems) {
  EXPECT_EQ(SplitList(""), std::vector<std::string>{});
  EXPECT_EQ(SplitList("x"), std::vector<std::string>{"x"});
  EXPECT_EQ(SplitList("x,y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(SplitList("x,,y"), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(SplitList("x,"), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(SplitList(" x "), std::vector<std::string>{" x "});
}

}  // namespace
}  // namespace stratoweft::app
