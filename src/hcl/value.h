#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hcl/number.h"

namespace stratoweft::hcl {

// The kinds of HCL (go-cty) values and types. kDynamic only occurs as a type: the type of an
// untyped null, such as the literal `null` in a file.
enum class Kind : uint8_t { kDynamic, kString, kNumber, kBool, kList, kSet, kMap, kTuple, kObject };

class Type {
 public:
  Type() = default;  // dynamic
  static Type Dynamic() { return Type(); }
  static Type String() { return Type(Kind::kString); }
  static Type Number() { return Type(Kind::kNumber); }
  static Type Bool() { return Type(Kind::kBool); }
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Tuple(std::vector<Type> elements);
  // Attribute names are kept sorted by byte order.
  static Type Object(std::vector<std::pair<std::string, Type>> attributes);

  Kind kind() const { return kind_; }
  bool IsPrimitive() const {
    return kind_ == Kind::kString || kind_ == Kind::kNumber || kind_ == Kind::kBool;
  }
  // Element type of a list, set or map.
  const Type& element() const;
  const std::vector<Type>& elements() const;
  const std::vector<std::pair<std::string, Type>>& attributes() const;

  friend bool operator==(const Type& a, const Type& b);

 private:
  struct Detail {
    std::vector<Type> elements;  // one element for list, set and map
    std::vector<std::pair<std::string, Type>> attributes;
  };
  explicit Type(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kDynamic;
  std::shared_ptr<const Detail> detail_;
};

// An HCL value. Strings and object/map keys are NFC-normalised on construction (as go-cty
// does), object and map attributes are kept in ascending byte order of the key, numbers are
// exact decimals.
class Value {
 public:
  using Elements = std::vector<Value>;
  using Attributes = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // an untyped null
  static Value Null(Type type = Type::Dynamic());
  static Value String(std::string_view text);
  static Value Number(hcl::Number number);
  static Value Bool(bool b);
  static Value Tuple(Elements elements);
  static Value List(Type element_type, Elements elements);
  // Sets drop duplicates and are ordered as go-cty orders primitive sets: numbers ascending,
  // strings by byte order, false before true.
  static Value Set(Type element_type, Elements elements);
  // For duplicate keys (also keys that become equal by NFC) the later value wins.
  static Value Object(Attributes attributes);
  static Value Map(Type element_type, Attributes attributes);

  Kind kind() const { return kind_; }
  bool IsNull() const { return null_; }
  // The value's full type (computed for tuples and objects).
  Type type() const;

  const std::string& AsString() const { return std::get<std::string>(data_); }
  const hcl::Number& AsNumber() const { return std::get<hcl::Number>(data_); }
  bool AsBool() const { return std::get<bool>(data_); }
  const Elements& elements() const { return std::get<Elements>(data_); }
  const Attributes& attributes() const { return std::get<Attributes>(data_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kDynamic;
  bool null_ = true;
  // Type of a null, or the element type of a list, set or map.
  Type aux_;
  std::variant<std::monostate, std::string, hcl::Number, bool, Elements, Attributes> data_;
};

// A variable file's attributes by name, in ascending byte order of the name.
using ValueMap = std::map<std::string, Value>;

}  // namespace stratoweft::hcl
