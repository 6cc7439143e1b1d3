/*
 * Builds the immutable HCL types and values and normalises each value as it is constructed. Type
 * factories keep nested types in a shared, read-only Detail block, so copying a Type is cheap and
 * equality can stop early when two types share that block. Value factories normalise their input:
 * strings go through Nfc, set elements are sorted with SetLess and deduplicated, and object and
 * map keys are NFC-normalised, sorted and deduplicated with the last value winning. As a result
 * operator== can compare the stored data directly. List, Set and Map reuse Tuple or Object and
 * then overwrite the kind and store the element type in aux_.
 */
#include "hcl/value.h"

#include <algorithm>

#include "hcl/unicode.h"

namespace stratoweft::hcl {

namespace {

// Types without a Detail block, such as primitives and dynamic, still need something for
// elements() and attributes() to return by reference.
const std::vector<Type>& EmptyTypes() {
  static const std::vector<Type> empty;
  return empty;
}

const std::vector<std::pair<std::string, Type>>& EmptyAttributeTypes() {
  static const std::vector<std::pair<std::string, Type>> empty;
  return empty;
}

}  // namespace

// The element type is stored as the single entry of Detail::elements; Set and Map reuse this
// layout and change only kind_.
Type Type::List(Type element) {
  Type t(Kind::kList);
  auto d = std::make_shared<Detail>();
  d->elements.push_back(std::move(element));
  t.detail_ = std::move(d);
  return t;
}

Type Type::Set(Type element) {
  Type t = List(std::move(element));
  t.kind_ = Kind::kSet;
  return t;
}

Type Type::Map(Type element) {
  Type t = List(std::move(element));
  t.kind_ = Kind::kMap;
  return t;
}

Type Type::Tuple(std::vector<Type> elements) {
  Type t(Kind::kTuple);
  auto d = std::make_shared<Detail>();
  d->elements = std::move(elements);
  t.detail_ = std::move(d);
  return t;
}

Type Type::Object(std::vector<std::pair<std::string, Type>> attributes) {
  Type t(Kind::kObject);
  auto d = std::make_shared<Detail>();
  // The sort is stable, so duplicate names keep their given order; duplicates are not removed
  // here.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  d->attributes = std::move(attributes);
  t.detail_ = std::move(d);
  return t;
}

const Type& Type::element() const {
  static const Type dynamic;
  // Types with no element, such as a String type or an empty tuple, get a shared dynamic type.
  if (!detail_ || detail_->elements.empty()) return dynamic;
  return detail_->elements.front();
}

const std::vector<Type>& Type::elements() const {
  return detail_ ? detail_->elements : EmptyTypes();
}

const std::vector<std::pair<std::string, Type>>& Type::attributes() const {
  return detail_ ? detail_->attributes : EmptyAttributeTypes();
}

bool operator==(const Type& a, const Type& b) {
  if (a.kind_ != b.kind_) return false;
  // Copies of one Type share detail_, so they compare equal without walking nested types;
  // otherwise the nested vectors are compared in full.
  if (a.detail_ == b.detail_) return true;
  return a.elements() == b.elements() && a.attributes() == b.attributes();
}

Value Value::Null(Type type) {
  // null_ keeps its default of true and data_ stays monostate; the whole type, not just its kind,
  // is kept in aux_ so that type() can return it.
  Value v;
  v.kind_ = type.kind();
  v.aux_ = std::move(type);
  return v;
}

Value Value::String(std::string_view text) {
  Value v;
  v.kind_ = Kind::kString;
  v.null_ = false;
  // Equal text in different Unicode normal forms ends up with the same bytes and therefore
  // compares equal.
  v.data_ = Nfc(text);
  return v;
}

Value Value::Number(hcl::Number number) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.null_ = false;
  v.data_ = std::move(number);
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.null_ = false;
  v.data_ = b;
  return v;
}

Value Value::Tuple(Elements elements) {
  Value v;
  v.kind_ = Kind::kTuple;
  v.null_ = false;
  v.data_ = std::move(elements);
  return v;
}

Value Value::List(Type element_type, Elements elements) {
  // The elements are not checked against element_type.
  Value v = Tuple(std::move(elements));
  v.kind_ = Kind::kList;
  v.aux_ = std::move(element_type);
  return v;
}

namespace {

// go-cty's set order for primitive elements; other elements keep their given order.
bool SetLess(const Value& a, const Value& b) {
  // Non-nulls sort before nulls, and two nulls are equal. Different kinds order by enum position,
  // so strings come before numbers and numbers before bools. For example, {null, true, false}
  // sorts to false, true, null.
  if (a.IsNull() || b.IsNull()) return !a.IsNull() && b.IsNull();
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  switch (a.kind()) {
    case Kind::kNumber:
      return Number::Compare(a.AsNumber(), b.AsNumber()) < 0;
    case Kind::kString:
      return a.AsString() < b.AsString();
    case Kind::kBool:
      return !a.AsBool() && b.AsBool();
    // Lists, tuples and other composites compare equal, so the stable sort leaves them in their
    // given order.
    default:
      return false;
  }
}

Value::Attributes NormaliseAttributes(Value::Attributes attributes) {
  for (auto& [key, value] : attributes) {
    // ASCII text is already in NFC, so the conversion is skipped.
    if (!IsAscii(key)) key = Nfc(key);
  }
  // Stable, so that among equal keys the later one is last; then keep the last of each run.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Value::Attributes out;
  out.reserve(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    // For example, [(a,1),(b,2),(a,3)] sorts stably to a1, a3, b2; a1 is skipped because the next
    // key is also "a", which leaves a3 and b2.
    if (i + 1 < attributes.size() && attributes[i + 1].first == attributes[i].first) continue;
    out.push_back(std::move(attributes[i]));
  }
  return out;
}

}  // namespace

Value Value::Set(Type element_type, Elements elements) {
  std::stable_sort(elements.begin(), elements.end(), SetLess);
  Elements unique;
  unique.reserve(elements.size());
  // The linear search over everything kept so far catches equal composites that the sort did not
  // place next to each other. For example, [2,1,2] sorts to 1,2,2 and becomes 1,2.
  for (auto& e : elements) {
    if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(std::move(e));
  }
  Value v = Tuple(std::move(unique));
  v.kind_ = Kind::kSet;
  v.aux_ = std::move(element_type);
  return v;
}

Value Value::Object(Attributes attributes) {
  Value v;
  v.kind_ = Kind::kObject;
  v.null_ = false;
  v.data_ = NormaliseAttributes(std::move(attributes));
  return v;
}

Value Value::Map(Type element_type, Attributes attributes) {
  Value v = Object(std::move(attributes));
  v.kind_ = Kind::kMap;
  v.aux_ = std::move(element_type);
  return v;
}

Type Value::type() const {
  // A null returns the type it was made with. Tuple and object types are rebuilt from their
  // elements on every call, so the cost grows with size and nesting.
  if (null_) return aux_;
  switch (kind_) {
    case Kind::kString:
      return Type::String();
    case Kind::kNumber:
      return Type::Number();
    case Kind::kBool:
      return Type::Bool();
    case Kind::kList:
      return Type::List(aux_);
    case Kind::kSet:
      return Type::Set(aux_);
    case Kind::kMap:
      return Type::Map(aux_);
    case Kind::kTuple: {
      std::vector<Type> types;
      types.reserve(elements().size());
      for (const auto& e : elements()) types.push_back(e.type());
      return Type::Tuple(std::move(types));
    }
    case Kind::kObject: {
      std::vector<std::pair<std::string, Type>> types;
      types.reserve(attributes().size());
      for (const auto& [k, e] : attributes()) types.emplace_back(k, e.type());
      return Type::Object(std::move(types));
    }
    case Kind::kDynamic:
      break;
  }
  return Type::Dynamic();
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_ || a.null_ != b.null_) return false;
  // aux_ only matters for nulls and for lists, sets and maps, because tuple and object types
  // follow from their data. Two empty lists with different element types therefore differ, while
  // two empty tuples are equal.
  if (a.null_ || a.kind_ == Kind::kList || a.kind_ == Kind::kSet || a.kind_ == Kind::kMap) {
    if (!(a.aux_ == b.aux_)) return false;
  }
  // The variant comparison recurses into elements and attributes through this same operator.
  return a.data_ == b.data_;
}

}  // namespace stratoweft::hcl
