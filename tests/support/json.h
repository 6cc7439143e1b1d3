#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A strict reader of JSON texts for tests that check what the program writes: it accepts RFC
// 8259 JSON and nothing else, so a test fails on output that a real consumer would refuse.
namespace stratoweft::testing {

struct Json {
  using Array = std::vector<Json>;
  // Members in the order written; a repeated name is refused by the reader.
  using Object = std::vector<std::pair<std::string, Json>>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool IsObject() const { return std::holds_alternative<Object>(value); }
  bool IsArray() const { return std::holds_alternative<Array>(value); }
  bool IsString() const { return std::holds_alternative<std::string>(value); }
  const Object& AsObject() const { return std::get<Object>(value); }
  const Array& AsArray() const { return std::get<Array>(value); }
  const std::string& AsString() const { return std::get<std::string>(value); }
  // The member called `name`, or null when this is no object or has no such member.
  const Json* Find(std::string_view name) const {
    if (!IsObject()) return nullptr;
    for (const auto& [key, member] : AsObject()) {
      if (key == name) return &member;
    }
    return nullptr;
  }
};

// The document, or nothing with `error` set to where and why reading stopped.
std::optional<Json> ParseJson(std::string_view text, std::string* error);

}  // namespace stratoweft::testing
