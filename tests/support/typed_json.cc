/*
 * Writes and reads the typed JSON form of a map of named values, where each entry is an object
 * holding a "value" and its "type" in a small type notation. MarshalTypedJson builds the text
 * directly through AppendJsonString, AppendType and AppendValue. ParseTypedJson reads the text
 * with JsonParser into a local Json tree that keeps number texts as written. DynamicFromJson then
 * reads each type with TypeFromJson and converts the value against that type through
 * ValueFromJson. A null of dynamic kind is written and read as a bare null.
 */
#include "support/typed_json.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "hcl/read.h"
#include "hcl/unicode.h"

namespace stratoweft::hcl {

namespace {

// Go's encoding/json string encoding with HTML escaping.
void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Printable ASCII passes through, except the quote, the backslash and the HTML characters <,
      // > and &, which take the escaping branch.
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        out.push_back(static_cast<char>(b));
      } else {
        switch (b) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    if (c == 0xFFFD && len == 1) {
      out += "\\ufffd";
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out.push_back('"');
}

// Writes a type in the notation that TypeFromJson reads. A primitive is written as its name, a
// collection as ["list", element], a tuple as ["tuple", [types]] and an object as ["object",
// {name: type}]. For example, a list of string gives ["list","string"].
void AppendType(std::string& out, const Type& t) {
  switch (t.kind()) {
    case Kind::kDynamic:
      out += "\"dynamic\"";
      return;
    case Kind::kString:
      out += "\"string\"";
      return;
    case Kind::kNumber:
      out += "\"number\"";
      return;
    case Kind::kBool:
      out += "\"bool\"";
      return;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap:
      out += t.kind() == Kind::kList  ? "[\"list\","
             : t.kind() == Kind::kSet ? "[\"set\","
                                      : "[\"map\",";
      AppendType(out, t.element());
      out += "]";
      return;
    case Kind::kTuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const auto& e : t.elements()) {
        if (!first) out.push_back(',');
        first = false;
        AppendType(out, e);
      }
      out += "]]";
      return;
    }
    case Kind::kObject: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [k, e] : t.attributes()) {
        if (!first) out.push_back(',');
        first = false;
        // Attribute names go through the same escaping as string values, so any name yields valid
        // JSON.
        AppendJsonString(out, k);
        out.push_back(':');
        AppendType(out, e);
      }
      out += "}]";
      return;
    }
  }
}

// Writes only the value's JSON shape, because its type is written beside it. Lists, sets and
// tuples all become arrays, and maps and objects all become objects.
void AppendValue(std::string& out, const Value& v) {
  // Null is checked before the kind, so a null of any type is written as null.
  if (v.IsNull()) {
    out += "null";
    return;
  }
  switch (v.kind()) {
    case Kind::kString:
      AppendJsonString(out, v.AsString());
      return;
    case Kind::kNumber:
      // The number appends its own text rather than going through a double here.
      v.AsNumber().AppendText(out);
      return;
    case Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::kMap:
    case Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.attributes()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, k);
        out.push_back(':');
        AppendValue(out, e);
      }
      out.push_back('}');
      return;
    }
    // A non-null value of dynamic kind has no shape to write and comes out as null.
    case Kind::kDynamic:
      out += "null";
      return;
  }
}

// A small JSON document model that keeps number texts exact.
struct Json {
  // kind selects which of b, text, items and members is meaningful; the other fields stay at their
  // defaults.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  std::string text;  // number or string
  std::vector<Json> items;
  // Members stay in document order with repeated names kept.
  std::vector<std::pair<std::string, Json>> members;

  // The destructor and Member are defined below the class: with clang and libstdc++, using
  // pair<string, Json> needs Json's destructor, which must not need that pair in turn while
  // Json is still incomplete.
  Json() = default;
  Json(const Json&) = default;
  Json(Json&&) = default;
  Json& operator=(const Json&) = default;
  Json& operator=(Json&&) = default;
  ~Json();

  const Json* Member(std::string_view name) const;
};

Json::~Json() = default;

// Returns null when no member matches. For example, {"a":1,"a":2} yields the 2.
const Json* Json::Member(std::string_view name) const {
  const Json* found = nullptr;
  for (const auto& [k, v] : members) {
    if (k == name) found = &v;  // the last one wins, as in Go
  }
  return found;
}

// A recursive-descent reader that walks s_ with the byte offset p_. Each step leaves p_ just past
// what it consumed, and Fail reports that offset.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}

  // The text must be exactly one value, with optional whitespace around it. For example, "1 2"
  // fails at byte 2 with the after-document error.
  Result<Json> ParseDocument() {
    Json j;
    if (Error err = ParseValue(&j, 0)) return {{}, err};
    SkipSpace();
    if (p_ != s_.size()) return {{}, Fail("unexpected text after the document")};
    return {std::move(j), {}};
  }

 private:
  // For example, a missing ':' in {"a" 1} is reported at byte 5, where the 1 stands.
  Error Fail(std::string_view what) const {
    return Errorf("invalid JSON at byte {}: {}", p_, what);
  }
  // Only the four JSON whitespace bytes are skipped.
  void SkipSpace() {
    while (p_ < s_.size() &&
           (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) {
      ++p_;
    }
  }
  // Consumes `word` only on an exact match at p_. substr stops at the end of the text, so a
  // cut-off "nul" simply fails.
  bool Literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // depth counts the enclosing arrays and objects. The check comes before anything is consumed, so
  // a value nested more than kMaxNesting levels deep fails at its first byte.
  Error ParseValue(Json* out, int depth) {
    if (depth > kMaxNesting) return Fail("nested too deeply");
    SkipSpace();
    if (p_ >= s_.size()) return Fail("unexpected end");
    char c = s_[p_];
    if (c == '{') {
      ++p_;
      out->kind = Json::kObject;
      SkipSpace();
      // An empty object returns at once. After that, every member needs a quoted name, a ':' and a
      // value.
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
        return {};
      }
      for (;;) {
        SkipSpace();
        std::string key;
        // A trailing comma, as in {"a":1,}, fails here, because a name must follow each comma.
        if (p_ >= s_.size() || s_[p_] != '"') return Fail("expected a member name");
        if (Error err = ParseString(&key)) return err;
        SkipSpace();
        if (p_ >= s_.size() || s_[p_] != ':') return Fail("expected ':'");
        ++p_;
        Json v;
        if (Error err = ParseValue(&v, depth + 1)) return err;
        out->members.emplace_back(std::move(key), std::move(v));
        SkipSpace();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < s_.size() && s_[p_] == '}') {
          ++p_;
          return {};
        }
        return Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      ++p_;
      out->kind = Json::kArray;
      SkipSpace();
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
        return {};
      }
      for (;;) {
        Json v;
        // Each element recurses one level deeper. A comma must be followed by a value, so [1,]
        // fails in the nested call with "unexpected character".
        if (Error err = ParseValue(&v, depth + 1)) return err;
        out->items.push_back(std::move(v));
        SkipSpace();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < s_.size() && s_[p_] == ']') {
          ++p_;
          return {};
        }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      out->kind = Json::kString;
      return ParseString(&out->text);
    }
    // null leaves out->kind at its default kNull, which holds for the fresh Json that every caller
    // passes.
    if (Literal("null")) return {};
    if (Literal("true")) {
      out->kind = Json::kBool;
      out->b = true;
      return {};
    }
    // false needs only the kind, since b starts as false.
    if (Literal("false")) {
      out->kind = Json::kBool;
      return {};
    }
    // A number is the longest run of digits, signs, dots and exponent letters, and its shape is
    // not checked here. The text is kept as written, so Number::Parse judges it later; for
    // example, 1e+5 stays "1e+5".
    size_t start = p_;
    while (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '-' ||
                              s_[p_] == '+' || s_[p_] == '.' || s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
    }
    if (p_ == start) return Fail("unexpected character");
    out->kind = Json::kNumber;
    out->text = std::string(s_.substr(start, p_ - start));
    return {};
  }

  // Reads exactly four hex digits of either case and leaves p_ just past them. For example, "00e9"
  // gives 0xE9.
  Error ParseHex4(char32_t* out) {
    if (p_ + 4 > s_.size()) return Fail("short \\u escape");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[p_++];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<char32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<char32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<char32_t>(h - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
    }
    *out = v;
    return {};
  }

  // Called with p_ on the opening quote. Bytes other than the quote and the backslash are copied
  // as they are.
  Error ParseString(std::string* out) {
    ++p_;  // opening quote
    for (;;) {
      if (p_ >= s_.size()) return Fail("unterminated string");
      char c = s_[p_];
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c != '\\') {
        out->push_back(c);
        ++p_;
        continue;
      }
      ++p_;
      if (p_ >= s_.size()) return Fail("unterminated string");
      char e = s_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          char32_t c1 = 0;
          if (Error err = ParseHex4(&c1)) return err;
          if (c1 >= 0xD800 && c1 < 0xDC00 && s_.substr(p_, 2) == "\\u") {
            size_t save = p_;
            p_ += 2;
            char32_t c2 = 0;
            if (Error err = ParseHex4(&c2)) return err;
            if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
              AppendUtf8(*out, 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00));
              break;
            }
            // When the second escape is not a low surrogate, p_ goes back so that escape is read
            // again on its own in the next pass.
            p_ = save;
          }
          // Any surrogate left unpaired, high or low, becomes U+FFFD.
          if (c1 >= 0xD800 && c1 <= 0xDFFF) c1 = 0xFFFD;
          AppendUtf8(*out, c1);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

// Reads the notation that AppendType writes. For list, set and map, the parameter may be any type.
// A tuple needs a JSON array and an object needs a JSON object; any other pairing is reported as
// an unknown kind.
Result<Type> TypeFromJson(const Json& j) {
  if (j.kind == Json::kString) {
    if (j.text == "string") return {Type::String(), {}};
    if (j.text == "number") return {Type::Number(), {}};
    if (j.text == "bool") return {Type::Bool(), {}};
    if (j.text == "dynamic") return {Type::Dynamic(), {}};
    return {{}, Errorf("unknown type {}", j.text)};
  }
  if (j.kind != Json::kArray || j.items.size() != 2 || j.items[0].kind != Json::kString) {
    return {{}, Error::New("a type is a name or a [kind, parameters] pair")};
  }
  const std::string& kind = j.items[0].text;
  const Json& param = j.items[1];
  if (kind == "list" || kind == "set" || kind == "map") {
    auto e = TypeFromJson(param);
    if (e.err) return e;
    Type t = kind == "list"  ? Type::List(e.value)
             : kind == "set" ? Type::Set(e.value)
                             : Type::Map(e.value);
    return {t, {}};
  }
  if (kind == "tuple" && param.kind == Json::kArray) {
    std::vector<Type> types;
    for (const auto& item : param.items) {
      auto e = TypeFromJson(item);
      if (e.err) return e;
      types.push_back(e.value);
    }
    return {Type::Tuple(std::move(types)), {}};
  }
  if (kind == "object" && param.kind == Json::kObject) {
    std::vector<std::pair<std::string, Type>> attrs;
    // Attributes are passed on in JSON member order.
    for (const auto& [k, item] : param.members) {
      auto e = TypeFromJson(item);
      if (e.err) return e;
      attrs.emplace_back(k, e.value);
    }
    return {Type::Object(std::move(attrs)), {}};
  }
  return {{}, Errorf("unknown type kind {}", kind)};
}

Result<Value> ValueFromJson(const Json& j, const Type& t);

// Reads {"value": ..., "type": ...}, taking the type first and then the value against it. A bare
// null gives an untyped null, and any other members are ignored.
Result<Value> DynamicFromJson(const Json& j) {
  if (j.kind == Json::kNull) return {Value::Null(), {}};
  if (j.kind != Json::kObject)
    return {{}, Error::New("a dynamic value needs \"value\" and \"type\"")};
  const Json* type = j.Member("type");
  const Json* value = j.Member("value");
  if (type == nullptr || value == nullptr) {
    return {{}, Error::New("a dynamic value needs \"value\" and \"type\"")};
  }
  auto t = TypeFromJson(*type);
  if (t.err) return {{}, t.err};
  return ValueFromJson(*value, t.value);
}

Result<Value> ValueFromJson(const Json& j, const Type& t) {
  // Dynamic is handled before null, so a dynamic slot needs either a nested value/type pair or a
  // bare null.
  if (t.kind() == Kind::kDynamic) return DynamicFromJson(j);
  // For every other type, a JSON null gives a null of that type.
  if (j.kind == Json::kNull) return {Value::Null(t), {}};
  switch (t.kind()) {
    case Kind::kString:
      if (j.kind != Json::kString) return {{}, Error::New("string required")};
      return {Value::String(j.text), {}};
    case Kind::kNumber: {
      // A number may also come as a JSON string; 12.5 and "12.5" both go to Number::Parse as the
      // same text.
      if (j.kind != Json::kNumber && j.kind != Json::kString) {
        return {{}, Error::New("number required")};
      }
      auto n = Number::Parse(j.text);
      if (!n) return {{}, Errorf("invalid number {}", j.text)};
      return {Value::Number(*n), {}};
    }
    case Kind::kBool:
      if (j.kind != Json::kBool) return {{}, Error::New("bool required")};
      return {Value::Bool(j.b), {}};
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple: {
      if (j.kind != Json::kArray) return {{}, Error::New("array required")};
      // A tuple needs one item per element type, so a two-element tuple type rejects [1]. Lists
      // and sets use their single element type for every item.
      if (t.kind() == Kind::kTuple && t.elements().size() != j.items.size()) {
        return {{}, Error::New("tuple length does not match its type")};
      }
      Value::Elements elements;
      for (size_t i = 0; i < j.items.size(); ++i) {
        const Type& et = t.kind() == Kind::kTuple ? t.elements()[i] : t.element();
        auto e = ValueFromJson(j.items[i], et);
        if (e.err) return e;
        elements.push_back(std::move(e.value));
      }
      if (t.kind() == Kind::kList) return {Value::List(t.element(), std::move(elements)), {}};
      if (t.kind() == Kind::kSet) return {Value::Set(t.element(), std::move(elements)), {}};
      return {Value::Tuple(std::move(elements)), {}};
    }
    case Kind::kMap:
    case Kind::kObject: {
      if (j.kind != Json::kObject) return {{}, Error::New("object required")};
      Value::Attributes attrs;
      for (const auto& [k, item] : j.members) {
        // A map uses its element type for every member. An object looks up each member's attribute
        // type by name, taking the last match, and refuses a member that the type does not
        // declare.
        const Type* et = &t.element();
        if (t.kind() == Kind::kObject) {
          et = nullptr;
          for (const auto& [name, at] : t.attributes()) {
            if (name == k) et = &at;
          }
          if (et == nullptr) return {{}, Errorf("unsupported attribute {}", k)};
        }
        auto e = ValueFromJson(item, *et);
        if (e.err) return e;
        attrs.emplace_back(k, std::move(e.value));
      }
      if (t.kind() == Kind::kMap) return {Value::Map(t.element(), std::move(attrs)), {}};
      return {Value::Object(std::move(attrs)), {}};
    }
    case Kind::kDynamic:
      break;
  }
  return {{}, Error::New("unsupported type")};
}

}  // namespace

// Entries are written in the map's iteration order. Each becomes {"value":...,"type":...}, except
// a null of dynamic kind, which is written as a bare null that DynamicFromJson reads back as
// Value::Null().
std::string MarshalTypedJson(const ValueMap& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, v] : values) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, name);
    out.push_back(':');
    if (v.IsNull() && v.kind() == Kind::kDynamic) {
      out += "null";
      continue;
    }
    out += "{\"value\":";
    AppendValue(out, v);
    out += ",\"type\":";
    AppendType(out, v.type());
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// A parse error is passed on unchanged, and an entry error is prefixed with the entry's name. When
// a name repeats, insert_or_assign lets the last entry win.
Result<ValueMap> ParseTypedJson(std::string_view json) {
  auto doc = JsonParser(json).ParseDocument();
  if (doc.err) return {{}, doc.err};
  if (doc.value.kind != Json::kObject) return {{}, Error::New("typed JSON must be an object")};
  ValueMap out;
  for (const auto& [name, entry] : doc.value.members) {
    auto v = DynamicFromJson(entry);
    if (v.err) return {{}, Errorf("{}: {}", name, v.err)};
    out.insert_or_assign(name, std::move(v.value));
  }
  return {std::move(out), {}};
}

}  // namespace stratoweft::hcl
