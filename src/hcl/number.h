#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stratoweft::hcl {

// An exact decimal number: (-1)^negative × digits × 10^exponent. `digits` has no leading or
// trailing zeros; zero has no digits (and may be negative, as "-0" is in HCL). Numbers are
// kept exactly from parse to print, so 0.1 and 12345678901234567890 round-trip unchanged.
class Number {
 public:
  Number() = default;

  // Largest distance of the decimal point from the digits that we accept; beyond it the plain
  // notation the writer uses would turn a few bytes of input into a huge output.
  static constexpr int64_t kMaxScale = 4096;

  // Go's big.ParseFloat syntax in base 10: optional sign, digits with an optional point (at
  // least one digit in all), optional exponent. nullopt if `text` is not such a number or its
  // scale exceeds kMaxScale.
  static std::optional<Number> Parse(std::string_view text);
  static Number FromInt(int64_t v);

  bool negative() const { return negative_; }
  bool IsZero() const { return digits_.empty(); }
  const std::string& digits() const { return digits_; }
  int64_t exponent() const { return exponent_; }

  Number Negated() const;
  // Plain positional notation without exponent and without trailing fractional zeros, as Go's
  // big.Float.Text('f', -1) prints it: "1000", "0.00015", "-0".
  std::string Text() const;
  void AppendText(std::string& out) const;

  // Numeric order; -0 equals 0.
  static int Compare(const Number& a, const Number& b);
  friend bool operator==(const Number& a, const Number& b) {
    return a.negative_ == b.negative_ && a.digits_ == b.digits_ && a.exponent_ == b.exponent_;
  }

 private:
  bool negative_ = false;
  std::string digits_;
  int64_t exponent_ = 0;
};

}  // namespace stratoweft::hcl
