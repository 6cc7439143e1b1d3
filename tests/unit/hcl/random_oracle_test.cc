// Randomised differential test: seeded random values of every type, written by our writer and
// by HashiCorp's (through the hcl-oracle), then our output read back by both readers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "hcl/read.h"
#include "support/typed_json.h"
#include "hcl/write.h"
#include "support/temp_dir.h"

namespace stratoweft::hcl {
namespace {

namespace fs = std::filesystem;

// Characters chosen to hit escaping, NFC, identifiers and grapheme widths; none was assigned
// after Unicode 13, the version of the oracle's Go.
const char* const kPieces[] = {"a",
                               "Z",
                               " ",
                               "$",
                               "%",
                               "{",
                               "}",
                               "${",
                               "%{",
                               "\"",
                               "\\",
                               "\n",
                               "\r",
                               "\t",
                               "\\u0000",
                               "\\u001b",
                               "\\u007f",
                               "\\u0085",
                               "\\u00a0",
                               "\\u00e9",
                               "e\\u0301",
                               "\\u212b",
                               "\\u65e5\\u672c",
                               "\\ud83d\\ude00",
                               "\\ud83d\\udc4d\\ud83c\\udffd",
                               "\\u200d",
                               "\\u2028",
                               "\\ue000",
                               "\\u0378",
                               "-",
                               ".",
                               "_",
                               "1",
                               "\\u00df",
                               "\\u03a9",
                               "\\u3000",
                               "\\ufeff",
                               "\\udb40\\udc01",
                               "\\u0663",
                               "\\u00b7",
                               "for",
                               "in",
                               "true",
                               "x",
                               "<",
                               "&"};

// Builds a typed-JSON document from a seeded mt19937, so a seed always gives the same document;
// each type text is drawn first and the value is then derived by reparsing that text.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Attributes are named v0, v1, … and each holds {"type":…,"value":…}; entries are joined by a
  // comma and newline.
  std::string Document(int attributes) {
    std::string out = "{";
    for (int i = 0; i < attributes; ++i) {
      if (i > 0) out += ",\n";
      out += "\"v" + std::to_string(i) + "\":";
      std::string type = Type(0);
      out += "{\"type\":" + type + ",\"value\":" + Value(type, 0) + "}";
    }
    return out + "}";
  }

 private:
  // Uniform over 0..n-1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Text() {
    std::string s = "\"";
    int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      std::string piece = kPieces[Pick(std::size(kPieces))];
      if (piece == "\"" || piece == "\\") piece = "\\" + piece;
      if (piece == "\n") piece = "\\n";
      if (piece == "\r") piece = "\\r";
      if (piece == "\t") piece = "\\t";
      s += piece;
    }
    return s + "\"";
  }

  // A sign one time in three, then 1 to 25 digits with a nonzero lead, and half the time an
  // exponent from -30 to 29, e.g. "-4071e-12".
  std::string NumberText() {
    std::string s = Pick(3) == 0 ? "-" : "";
    int digits = 1 + Pick(25);
    s += std::to_string(1 + Pick(9));
    for (int i = 1; i < digits; ++i) s += std::to_string(Pick(10));
    if (Pick(2) == 0) s += "e" + std::to_string(Pick(60) - 30);
    return s;
  }

  std::string Type(int depth) {
    // From depth 3 on only the three primitive kinds can be drawn, which bounds nesting; otherwise
    // tuple gets two of the nine slots and object takes the default.
    int k = Pick(depth >= 3 ? 3 : 9);
    switch (k) {
      case 0:
        return "\"string\"";
      case 1:
        return "\"number\"";
      case 2:
        return "\"bool\"";
      case 3:
        return "[\"list\"," + Type(depth + 1) + "]";
      case 4:
        // Set elements are only strings or numbers.
        return std::string("[\"set\",") + (Pick(2) ? "\"string\"" : "\"number\"") + "]";
      case 5:
        return "[\"map\"," + Type(depth + 1) + "]";
      case 6:
      case 7: {
        std::string t = "[\"tuple\",[";
        int n = Pick(4);
        for (int i = 0; i < n; ++i) t += (i ? "," : "") + Type(depth + 1);
        return t + "]]";
      }
      default: {
        std::string t = "[\"object\",{";
        int n = Pick(4);
        for (int i = 0; i < n; ++i) t += (i ? "," : "") + Key(i) + ":" + Type(depth + 1);
        return t + "}]";
      }
    }
  }

  // The position is appended before the closing quote, so a drawn "ab" at position 1 becomes
  // "ab#1".
  std::string Key(int i) {
    // Distinct per position so an object type never repeats a name, and already NFC: go-cty
    // normalises a value's keys but not the names in a type.
    std::string k;
    do {
      k = Text();
    } while (k.find("\\u0301") != std::string::npos || k.find("\\u212b") != std::string::npos);
    return k.substr(0, k.size() - 1) + "#" + std::to_string(i) + "\"";
  }

  // Parses just enough of the type text made above to produce a matching value.
  std::string Value(const std::string& type, int depth) {
    // One value in ten is null, whatever the type.
    if (Pick(10) == 0) return "null";
    if (type == "\"string\"") return Text();
    if (type == "\"number\"") return NumberText();
    if (type == "\"bool\"") return Pick(2) ? "true" : "false";
    auto comma = type.find(',');
    // For ["list","string"] the first comma is at 7, so kind is the four characters from index 2,
    // "list", and inner is the text between that comma and the final bracket, "string".
    std::string kind = type.substr(2, comma - 3);
    std::string inner = type.substr(comma + 1, type.size() - comma - 2);
    if (kind == "list" || kind == "set") {
      std::string v = "[";
      int n = Pick(4);
      for (int i = 0; i < n; ++i) v += (i ? "," : "") + Value(inner, depth + 1);
      return v + "]";
    }
    if (kind == "map") {
      std::string v = "{";
      int n = Pick(4);
      for (int i = 0; i < n; ++i) v += (i ? "," : "") + Key(i) + ":" + Value(inner, depth + 1);
      return v + "}";
    }
    // Tuple and object inner text is bracketed, so the brackets are stripped and the rest is split
    // at top-level commas; "[]" gives no parts and so an empty value.
    std::vector<std::string> parts = SplitTopLevel(inner.substr(1, inner.size() - 2));
    if (kind == "tuple") {
      std::string v = "[";
      for (size_t i = 0; i < parts.size(); ++i) v += (i ? "," : "") + Value(parts[i], depth + 1);
      return v + "]";
    }
    std::string v = "{";
    for (size_t i = 0; i < parts.size(); ++i) {
      // Each object field is "key":type; KeyEnd finds the colon after the quoted key, so a colon
      // inside the key is not taken for it.
      size_t colon = KeyEnd(parts[i]);
      v += (i ? "," : "") + parts[i].substr(0, colon) + ":" +
           Value(parts[i].substr(colon + 1), depth + 1);
    }
    return v + "}";
  }

  // Starts at 1 to skip the opening quote and steps over escaped characters; returns the index
  // just past the closing quote, where the colon sits.
  static size_t KeyEnd(const std::string& s) {
    size_t i = 1;
    while (s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    return i + 1;
  }

  // Splits at commas outside strings and brackets; in a string a backslash skips the next
  // character. E.g. "string",["list","number"] gives two parts.
  static std::vector<std::string> SplitTopLevel(const std::string& s) {
    std::vector<std::string> out;
    int depth = 0;
    bool in_string = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (in_string) {
        if (c == '\\') ++i;
        if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      if (c == ',' && depth == 0) {
        out.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
  }

  std::mt19937 rng_;
};

// The first line where two long texts differ, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Walks the common prefix, counting newlines to track the line number and where that line
  // starts; stops at the first differing byte.
  size_t line = 1, start = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) break;
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  // Takes the differing line from each text; when no newline follows, npos is passed as the length
  // and substr takes the rest.
  auto cut = [&](const std::string& s) {
    size_t end = s.find('\n', start);
    return start < s.size() ? s.substr(start, end == std::string::npos ? end : end - start) : "";
  };
  return "line " + std::to_string(line) + ":\n  ours:   " + cut(a) + "\n  theirs: " + cut(b);
}

// Collects all of the command's stdout; *status gets the exit code, or -1 if the process did not
// exit normally, and is left as is if popen fails.
std::string RunShell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(RandomOracle, WriterAndReaderAgreeWithHashiCorp) {
  const char* src = std::getenv("STRATOWEFT_SOURCE_DIR");
  fs::path root = src != nullptr ? fs::path(src) : stratoweft::testing::SourceDir();
  std::string oracle = (root / ".." / "shared" / "hcl-oracle" / "oracle").string();
  int status = -1;
  // When setup fails the test is skipped, not failed, with the setup output as the reason.
  std::string setup = RunShell("'" + oracle + "' setup 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "hcl oracle cannot be built: " << setup;
  stratoweft::testing::TempDir dir;
  // Four fixed seeds keep the run repeatable; each writes 150 random attributes.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string doc = Generator(seed).Document(150);
    fs::path json = dir.Write("values" + std::to_string(seed) + ".json", doc);
    auto values = ParseTypedJson(doc);
    ASSERT_FALSE(values.err) << values.err.Message();
    std::string ours = WriteAttributes(values.value);
    // The oracle runs in the temp directory on a bare file name, so diagnostics name files as our
    // reader does; stderr is merged into the compared text.
    std::string theirs = RunShell("cd '" + dir.path().string() + "' && '" + oracle +
                                      "' write-vars-json " + json.filename().string() + " 2>&1",
                                  &status);
    // Comparing with == keeps the failure message to the first differing line instead of both long
    // texts.
    EXPECT_TRUE(ours == theirs) << FirstDifference(ours, theirs);
    fs::path tfvars = dir.Write("values" + std::to_string(seed) + ".tfvars", ours);
    std::string name = tfvars.filename().string();
    // Our output is read back by our reader and by the oracle's; both must print the same typed
    // JSON, or the same diagnostics.
    ReadResult back = ReadVariables(ours, name);
    std::string our_read;
    if (back.diagnostics.empty()) {
      our_read = MarshalTypedJson(back.attributes) + "\n";
    } else {
      for (const auto& d : back.diagnostics) our_read += DiagnosticText(name, d) + "\n";
    }
    std::string their_read = RunShell(
        "cd '" + dir.path().string() + "' && '" + oracle + "' read " + name + " 2>&1", &status);
    EXPECT_TRUE(our_read == their_read) << FirstDifference(our_read, their_read);
  }
}

}  // namespace
}  // namespace stratoweft::hcl
