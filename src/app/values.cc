/*
 * Strict conversions from text to integers, booleans, durations and lists, plus a duration
 * formatter. Any stray character is rejected rather than skipped. The integer and duration parsers
 * detect overflow before it can happen, and both end in a range error. FormatDuration writes its
 * text backwards with AppendFraction and AppendInt, then reverses it once. ParseDuration looks its
 * suffixes up in kUnits.
 */
#include "app/values.h"

#include <algorithm>
#include <limits>

namespace stratoweft::app {
namespace {

// Only the ASCII digits count, whatever the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One unit suffix and its length in nanoseconds; ParseDuration looks names up by exact match only.
struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Both micro signs are accepted: U+00B5 (what FormatDuration writes) and U+03BC.
constexpr Unit kUnits[] = {
    {"ns", 1},         {"us", 1'000},        {"\xC2\xB5s", 1'000},  {"\xCE\xBCs", 1'000},
    {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

// Writes the fraction of v below 10^prec into out (reversed, without trailing zeros) and
// returns what is left above it.
std::uint64_t AppendFraction(std::string& reversed, std::uint64_t v, int prec) {
  // Digits are read from the lowest place up, and printing starts at the first nonzero one, which
  // drops trailing zeros. For v=1500 and prec=3, this pushes "5." and returns 1, which AppendInt
  // then turns into "1.5".
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) reversed.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) reversed.push_back('.');
  return v;
}

void AppendInt(std::string& reversed, std::uint64_t v) {
  // A do-while loop, so that a zero value still writes "0".
  do {
    reversed.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
}

}  // namespace

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign, an empty text and any space or other character all fail here.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    return {0, Error::New("not a base-10 integer")};
  }
  // Accumulate as a negative number so that the minimum value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    // Truncating a negative quotient toward zero gives its ceiling. This test is therefore exactly
    // value*10 - digit < kMin, made before the product could overflow.
    if (value < (kMin + digit) / 10) {
      return {0, Error::New("out of the 64-bit integer range")};
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" fits only with a minus sign, because its positive form is one more
    // than the maximum.
    if (value == kMin) return {0, Error::New("out of the 64-bit integer range")};
    value = -value;
  }
  return {value, {}};
}

Result<bool> ParseBool(std::string_view text) {
  // Matches are exact, so " true", "yes" and "TRUE " are all rejected.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return {true, {}};
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return {false, {}};
  }
  return {false, Error::New("not a boolean (use true or false)")};
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  using std::chrono::nanoseconds;
  const auto invalid = [] { return Error::New("not a duration (such as 30s, 1m or 1h30m)"); };
  const auto too_long = [] {
    return Error::New("duration out of range (about 292 years at most)");
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // "0", "+0" and "-0" are the only forms accepted without a unit.
  if (s == "0") return {nanoseconds(0), {}};
  if (s.empty()) return {nanoseconds(0), invalid()};

  // The magnitude may reach 2^63 for the most negative duration, so it is kept unsigned and
  // checked against that bound after every addition.
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
  unsigned __int128 total = 0;
  while (!s.empty()) {
    if (!IsDigit(s.front()) && s.front() != '.') return {nanoseconds(0), invalid()};
    unsigned __int128 whole = 0;
    std::size_t int_digits = 0;
    while (!s.empty() && IsDigit(s.front())) {
      whole = whole * 10 + static_cast<unsigned>(s.front() - '0');
      // Checking after every digit keeps `whole` at or below 2^63. Its product with the largest
      // unit (3.6e12, under 2^42) then fits in 128 bits.
      if (whole > kLimit) return {nanoseconds(0), too_long()};
      ++int_digits;
      s.remove_prefix(1);
    }
    // Fraction digits beyond 18 cannot change a nanosecond count and are read but ignored.
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    std::size_t frac_digits = 0;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      while (!s.empty() && IsDigit(s.front())) {
        // Up to 18 digits keep `fraction` and `scale` below 10^18, which fits in 64 bits.
        if (frac_digits < 18) {
          fraction = fraction * 10 + static_cast<unsigned>(s.front() - '0');
          scale *= 10;
        }
        ++frac_digits;
        s.remove_prefix(1);
      }
    }
    // Rejects a number with no digits at all, such as "." or ".s".
    if (int_digits == 0 && frac_digits == 0) return {nanoseconds(0), invalid()};

    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    const std::string_view unit_name = s.substr(0, unit_len);
    if (unit_name.empty()) {
      return {nanoseconds(0), Error::New("missing unit in duration (use ns, us, ms, s, m or h)")};
    }
    const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                   [&](const Unit& u) { return u.name == unit_name; });
    if (unit == std::end(kUnits)) {
      return {nanoseconds(0),
              Errorf("unknown unit \"{}\" in duration (use ns, us, ms, s, m or h)", unit_name)};
    }
    s.remove_prefix(unit_len);

    // The fractional part is truncated to whole nanoseconds. For example, "1.5h" adds 3.6e12 plus
    // 5*3.6e12/10, giving 5.4e12 ns.
    total += whole * unit->nanos + static_cast<unsigned __int128>(fraction) * unit->nanos / scale;
    if (total > kLimit) return {nanoseconds(0), too_long()};
  }
  // A magnitude of 2^63 is representable only as the most negative value.
  if (!negative && total == kLimit) return {nanoseconds(0), too_long()};
  const auto magnitude = static_cast<std::uint64_t>(total);
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return {nanoseconds(value), {}};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(count);
  const bool negative = count < 0;
  // Negating in unsigned arithmetic also handles INT64_MIN, whose magnitude has no positive int64
  // form.
  if (negative) u = 0 - u;

  std::string reversed;
  // Below one second the text uses a single unit with a fraction. For example, 1500 ns becomes
  // "1.5µs".
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    reversed.push_back('s');
    if (u < 1'000) {
      reversed.push_back('n');
    } else if (u < 1'000'000) {
      prec = 3;
      // The micro sign's bytes are pushed in reverse so that the final reversal restores C2 B5.
      reversed.append("\xB5\xC2");  // µ, reversed byte order
    } else {
      prec = 6;
      reversed.push_back('m');
    }
    u = AppendFraction(reversed, u, prec);
    AppendInt(reversed, u);
  } else {
    reversed.push_back('s');
    // Seconds are always written, while minutes and hours appear only when nonzero. For example,
    // 60 s gives "1m0s", and 3723.5 s gives "1h2m3.5s".
    u = AppendFraction(reversed, u, 9);
    AppendInt(reversed, u % 60);
    u /= 60;
    if (u > 0) {
      reversed.push_back('m');
      AppendInt(reversed, u % 60);
      u /= 60;
      if (u > 0) {
        reversed.push_back('h');
        AppendInt(reversed, u);
      }
    }
  }
  if (negative) reversed.push_back('-');
  return {reversed.rbegin(), reversed.rend()};
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> values;
  // Empty pieces between commas are kept, so "a," gives "a" and an empty string.
  if (text.empty()) return values;
  while (true) {
    const auto comma = text.find(',');
    values.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return values;
}

}  // namespace stratoweft::app
