/*
 * Parses JSON strictly for tests, by recursive descent over a string view. Reader keeps the text,
 * the position and the first failure reason. Value dispatches on the next character to the object,
 * array, string, literal and number readers, which call back into Value one level deeper.
 * ParseJson runs one Reader over the whole text and returns the value or an error with the offset
 * where parsing stopped. Repeated member names, leading zeros, raw control characters, trailing
 * text and nesting deeper than 200 are refused.
 */
#include "support/json.h"

#include <fmt/format.h>

#include <cstdlib>
#include <set>

namespace stratoweft::testing {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Json> Document(std::string* error) {
    std::optional<Json> value = Value(0);
    Space();
    // Trailing text is only checked once a value has been read; otherwise the earlier reason
    // stands.
    if (value && pos_ != text_.size()) Fail("text after the value");
    if (!error_.empty()) {
      *error = fmt::format("offset {}: {}", pos_, error_);
      return std::nullopt;
    }
    return value;
  }

 private:
  void Fail(std::string why) {
    // Only the first reason is kept, so later failures cannot hide the one that started them.
    if (error_.empty()) error_ = std::move(why);
  }

  void Space() {
    // Only the four JSON whitespace characters are skipped.
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Eat(std::string_view word) {
    // substr stops at the end of the text, so a shorter remainder simply fails to match.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Json> Value(int depth) {
    // Caps recursion so a deeply nested input fails with a message and does not exhaust the stack.
    if (depth > 200) {
      Fail("nested too deeply");
      return std::nullopt;
    }
    Space();
    if (pos_ >= text_.size()) {
      Fail("unexpected end");
      return std::nullopt;
    }
    const char c = text_[pos_];
    if (c == '{') return ObjectValue(depth);
    if (c == '[') return ArrayValue(depth);
    if (c == '"') {
      auto s = String();
      if (!s) return std::nullopt;
      return Json{*s};
    }
    // Only the word itself is consumed, so "trueX" fails later, at the text that follows it.
    if (Eat("true")) return Json{true};
    if (Eat("false")) return Json{false};
    if (Eat("null")) return Json{nullptr};
    // Any other character reaches Number, which fails with "bad number".
    return Number();
  }

  std::optional<Json> Number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    // Only a minus sign is allowed; "+1" has no digits and is refused.
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t int_start = pos_;
    const std::size_t n = digits();
    // "0" and "-0" pass; "01" has two digits starting with '0' and is refused.
    if (n == 0 || (n > 1 && text_[int_start] == '0')) {
      Fail("bad number");
      return std::nullopt;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      // "1." is refused, while "1.5" passes.
      if (digits() == 0) {
        Fail("bad fraction");
        return std::nullopt;
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      // "1e" and "1e+" are refused, while "1e+5" passes.
      if (digits() == 0) {
        Fail("bad exponent");
        return std::nullopt;
      }
    }
    // strtod gets a copy of the scanned slice because a string view has no terminating NUL.
    return Json{std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr)};
  }

  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  std::optional<unsigned> Hex4() {
    // Four characters must remain; the hex digits may be in either case.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  std::optional<std::string> String() {
    // Callers call this only with pos_ on the opening quote.
    ++pos_;  // the opening quote
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw bytes below 0x20 are refused. Bytes from 0x80 upward are copied as they are, with no
      // UTF-8 check.
      if (static_cast<unsigned char>(c) < 0x20) {
        Fail("control character in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash at the very end leaves the loop and ends as "unterminated string".
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto code = Hex4();
          if (!code) {
            Fail("bad \\u escape");
            return std::nullopt;
          }
          if (*code >= 0xD800 && *code < 0xDC00) {
            if (!Eat("\\u")) {
              Fail("lone surrogate");
              return std::nullopt;
            }
            auto low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
              Fail("bad surrogate pair");
              return std::nullopt;
            }
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          Fail(fmt::format("bad escape \\{}", e));
          return std::nullopt;
      }
    }
    Fail("unterminated string");
    return std::nullopt;
  }

  std::optional<Json> ArrayValue(int depth) {
    ++pos_;
    Json::Array items;
    Space();
    // An empty array. "[1,]" fails on the missing value after the comma, because Value finds ']'
    // and reaches Number.
    if (Eat("]")) return Json{std::move(items)};
    while (true) {
      auto item = Value(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      Space();
      if (Eat("]")) return Json{std::move(items)};
      if (!Eat(",")) {
        Fail("expected , or ]");
        return std::nullopt;
      }
    }
  }

  std::optional<Json> ObjectValue(int depth) {
    ++pos_;
    Json::Object members;
    // Holds the names seen so far; members themselves stay in input order. "{"a":1,"a":2}" is
    // refused.
    std::set<std::string> names;
    Space();
    if (Eat("}")) return Json{std::move(members)};
    while (true) {
      Space();
      // Only a quoted name may start a member, so "{,}" and "{"a":1,}" fail here.
      if (pos_ >= text_.size() || text_[pos_] != '"') {
        Fail("expected a member name");
        return std::nullopt;
      }
      auto name = String();
      if (!name) return std::nullopt;
      if (!names.insert(*name).second) {
        Fail(fmt::format("member \"{}\" repeated", *name));
        return std::nullopt;
      }
      Space();
      if (!Eat(":")) {
        Fail("expected :");
        return std::nullopt;
      }
      auto member = Value(depth + 1);
      if (!member) return std::nullopt;
      members.emplace_back(std::move(*name), std::move(*member));
      Space();
      if (Eat("}")) return Json{std::move(members)};
      if (!Eat(",")) {
        Fail("expected , or }");
        return std::nullopt;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::optional<Json> ParseJson(std::string_view text, std::string* error) {
  // error is written only on failure, so a successful parse leaves it unchanged.
  return Reader(text).Document(error);
}

}  // namespace stratoweft::testing
