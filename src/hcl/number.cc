/*
 * Parses decimal text into a sign, a string of significant digits and a base-ten exponent,
 * normalized so each value has one form: no leading or trailing zeros, and zero with no digits.
 * Printing and comparison then work on that form directly, never through binary floating point.
 */
#include "hcl/number.h"

#include <cstdlib>

namespace stratoweft::hcl {

std::optional<Number> Number::Parse(std::string_view text) {
  size_t i = 0;
  Number n;
  // The sign is kept even for zero, so "-0" stays negative.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    n.negative_ = text[i] == '-';
    ++i;
  }
  std::string digits;
  int64_t frac = 0;
  bool seen_digit = false;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      // Leading zeros are dropped even after the point, yet still count as fraction digits: "0.05"
      // leaves digits "5" with frac 2, so the exponent becomes -2.
      if (!(digits.empty() && c == '0')) digits.push_back(c);
      if (seen_point) ++frac;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return std::nullopt;
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      // Saturate; anything this large is refused below anyway.
      if (exp < 1000000000) exp = exp * 10 + (c - '0');
    }
    if (exp_negative) exp = -exp;
  }
  if (i != text.size()) return std::nullopt;
  // `digits` lost its leading zeros only before the first significant digit, so the fraction
  // count still matches the digits that remain at the end.
  exp -= frac;
  size_t trailing = 0;
  while (trailing < digits.size() && digits[digits.size() - 1 - trailing] == '0') ++trailing;
  digits.resize(digits.size() - trailing);
  // Trailing zeros move into the exponent: "1200" becomes digits "12" with exponent 2.
  exp += static_cast<int64_t>(trailing);
  if (digits.empty()) exp = 0;
  int64_t point = static_cast<int64_t>(digits.size()) + exp;
  // `point` is where the decimal point sits, counted from the left of the digits; for "0.05" it is
  // 1 - 2 = -1, and it must stay within ±kMaxScale.
  if (!digits.empty() && (point > kMaxScale || point < -kMaxScale)) return std::nullopt;
  n.digits_ = std::move(digits);
  n.exponent_ = exp;
  return n;
}

Number Number::FromInt(int64_t v) {
  std::string text = std::to_string(v);
  // An int64's decimal text has at most 19 digits, far within kMaxScale, so Parse cannot fail
  // here.
  return *Parse(text);
}

Number Number::Negated() const {
  Number n = *this;
  n.negative_ = !n.negative_;
  return n;
}

std::string Number::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

void Number::AppendText(std::string& out) const {
  if (negative_) out.push_back('-');
  if (digits_.empty()) {
    out.push_back('0');
    return;
  }
  if (exponent_ >= 0) {
    out += digits_;
    out.append(static_cast<size_t>(exponent_), '0');
    return;
  }
  // Digits "15" with exponent -1 give point 1 and "1.5"; with exponent -5 they give point -3 and
  // "0.00015".
  int64_t point = static_cast<int64_t>(digits_.size()) + exponent_;
  if (point > 0) {
    out.append(digits_, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits_, static_cast<size_t>(point), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits_;
  }
}

int Number::Compare(const Number& a, const Number& b) {
  bool a_neg = a.negative_ && !a.IsZero();
  bool b_neg = b.negative_ && !b.IsZero();
  // Zero sorts below every positive and above every negative value, whatever its sign flag.
  if (a.IsZero() && b.IsZero()) return 0;
  if (a_neg != b_neg) return a_neg ? -1 : 1;
  int sign = a_neg ? -1 : 1;
  if (a.IsZero()) return b_neg ? 1 : -1;
  if (b.IsZero()) return sign;
  // Compare magnitudes: position of the most significant digit first, then the digits.
  int64_t ap = static_cast<int64_t>(a.digits_.size()) + a.exponent_;
  int64_t bp = static_cast<int64_t>(b.digits_.size()) + b.exponent_;
  // The larger most-significant position wins. At equal positions, plain string order ranks the
  // digits, since neither has leading zeros: 1.2 ("12") is below 1.23 ("123").
  if (ap != bp) return ap < bp ? -sign : sign;
  int c = a.digits_.compare(b.digits_);
  if (c == 0) return 0;
  return c < 0 ? -sign : sign;
}

}  // namespace stratoweft::hcl
