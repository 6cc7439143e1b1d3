// The only place that knows yaml-cpp: it parses text into our own tree and writes targets.

#include "model/yaml_tree.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/target.h"

namespace stratoweft::model {
namespace yaml {
namespace {

// The parser reports "~", "null", "Null", "NULL" and missing values alike; a list item keeps
// its literal text, so the word is recovered from the source.
std::string NullText(std::string_view source, const YAML::Mark& mark) {
  if (mark.pos < 0 || static_cast<size_t>(mark.pos) >= source.size()) return {};
  std::string_view rest = source.substr(static_cast<size_t>(mark.pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) continue;
    if (rest.size() == word.size()) return std::string(word);
    const char next = rest[word.size()];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == ',' || next == ']' ||
        next == '}' || next == '#') {
      return std::string(word);
    }
  }
  return {};
}

// yaml-cpp accepts a quoted scalar that runs to the end of the input; we do not.
bool QuoteClosed(std::string_view source, const YAML::Mark& mark) {
  if (mark.pos < 0 || static_cast<size_t>(mark.pos) >= source.size()) return true;
  const size_t start = static_cast<size_t>(mark.pos);
  const char quote = source[start];
  if (quote != '"' && quote != '\'') return true;
  for (size_t i = start + 1; i < source.size(); ++i) {
    if (quote == '"' && source[i] == '\\') {
      ++i;
    } else if (source[i] == quote) {
      if (quote == '\'' && i + 1 < source.size() && source[i + 1] == '\'') {
        ++i;
      } else {
        return true;
      }
    }
  }
  return false;
}

class TreeBuilder : public YAML::EventHandler {
 public:
  TreeBuilder(std::string_view source, Tree* tree) : source_(source), tree_(tree) {}

  bool started() const { return started_; }

  void OnDocumentStart(const YAML::Mark&) override { started_ = true; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node* n = NewNode(Kind::kNull, mark);
    n->value = NullText(source_, mark);
    Attach(n);
    Finish(n, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      // The parser knows the anchor, so its node is still open: the alias sits inside it.
      throw YAML::ParserException(
          mark, fmt::format("anchor '{}' value contains itself", anchor_names_[anchor]));
    }
    Node* n = NewNode(Kind::kAlias, mark);
    n->alias = found->second;
    Attach(n);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (tag != "?" && !QuoteClosed(source_, mark)) {
      throw YAML::ParserException(mark, "found unexpected end of stream in a quoted scalar");
    }
    Node* n = NewNode(Kind::kScalar, mark);
    n->value = value;
    n->plain = tag == "?";
    if (tag == "tag:yaml.org,2002:null") n->kind = Kind::kNull;
    Attach(n);
    Finish(n, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(NewNode(Kind::kSequence, mark), anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(NewNode(Kind::kMapping, mark), anchor);
  }
  void OnMapEnd() override { Close(); }

  void OnAnchor(const YAML::Mark&, const std::string& name) override { next_anchor_ = name; }

 private:
  Node* NewNode(Kind kind, const YAML::Mark& mark) {
    Node& n = tree_->nodes.emplace_back();
    n.kind = kind;
    n.mark = {mark.pos, mark.line, mark.column};
    return &n;
  }

  void Attach(Node* n) {
    if (open_.empty()) {
      if (tree_->root == nullptr) tree_->root = n;
      return;
    }
    open_.back().first->children.push_back(n);
  }

  void Open(Node* n, YAML::anchor_t anchor) {
    Attach(n);
    if (anchor != YAML::NullAnchor) anchor_names_[anchor] = std::move(next_anchor_);
    next_anchor_.clear();
    open_.emplace_back(n, anchor);
  }

  void Close() {
    if (open_.empty()) return;
    auto [n, anchor] = open_.back();
    open_.pop_back();
    Finish(n, anchor);
  }

  // An anchor becomes usable only once its node is complete, so the tree never has cycles.
  void Finish(Node* n, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = n;
    next_anchor_.clear();
  }

  std::string_view source_;
  Tree* tree_;
  std::vector<std::pair<Node*, YAML::anchor_t>> open_;
  std::unordered_map<YAML::anchor_t, const Node*> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> anchor_names_;
  std::string next_anchor_;
  bool started_ = false;
};

// YAML text must be UTF-8 without control characters other than tab and line breaks; the
// parser would otherwise guess another encoding or pass the bytes through.
std::string CheckText(std::string_view text) {
  int line = 1;
  int column = 1;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
        return fmt::format("line {}, column {}: control character 0x{:02x} is not allowed", line,
                           column, byte);
      }
    } else {
      char32_t min = 0;
      if ((byte & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
      } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
      } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
      } else {
        length = 0;
      }
      char32_t code = length == 0 ? 0 : byte & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
          length = 0;
          break;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      if (length == 0 || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return fmt::format("line {}, column {}: invalid UTF-8 byte 0x{:02x}", line, column, byte);
      }
    }
    if (byte == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
  return {};
}

Mark From(const YAML::Mark& mark) { return {mark.pos, mark.line, mark.column}; }

}  // namespace

std::string Position(const Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

std::string Describe(const Node* n) {
  switch (n->kind) {
    case Kind::kSequence:
      return "a sequence";
    case Kind::kMapping:
      return "a mapping";
    case Kind::kAlias:
      return "an alias";
    case Kind::kNull:
      return "an empty value";
    case Kind::kScalar:
      break;
  }
  constexpr size_t kShown = 60;
  if (n->value.size() <= kShown) return fmt::format("'{}'", n->value);
  // Cut on a character boundary so the message stays valid UTF-8.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(n->value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("'{}...'", n->value.substr(0, cut));
}


int KindNumber(const Node* n) {
  switch (n->kind) {
    case Kind::kSequence:
      return 2;
    case Kind::kMapping:
      return 4;
    case Kind::kAlias:
      return 16;
    default:
      return 8;
  }
}

bool IsNull(const Node* n) {
  if (n->kind == Kind::kNull) return true;
  return n->kind == Kind::kScalar && n->plain &&
         (n->value == "~" || n->value == "null" || n->value == "Null" || n->value == "NULL");
}

stratoweft::Error Parse(std::string_view text, std::string_view name, Tree* tree) {
  if (std::string problem = CheckText(text); !problem.empty()) {
    return stratoweft::Error::New(fmt::format("{}: {}", name, problem));
  }
  // Positions in the parser's marks count from after a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::istringstream in{std::string(text)};
  TreeBuilder builder(text, tree);
  try {
    YAML::Parser parser(in);
    // Only the first document counts; later ones are never even scanned.
    parser.HandleNextDocument(builder);
  } catch (const YAML::DeepRecursion& e) {
    return stratoweft::Error::New(
        fmt::format("{}: {}: nesting is too deep ({})", name, Position(From(e.mark)), e.msg));
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? std::string("line 1") : Position(From(e.mark));
    return stratoweft::Error::New(fmt::format("{}: {}: {}", name, where, e.msg));
  } catch (const std::exception& e) {
    return stratoweft::Error::New(fmt::format("{}: line 1: {}", name, e.what()));
  }
  if (!builder.started() || tree->root == nullptr) {
    return stratoweft::Error::New(fmt::format(
        "{}: line 1, column 1: end of input, the file holds no YAML document", name));
  }
  return {};
}

}  // namespace yaml

Result<std::string> Targets::MarshalYAML() const {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const Target& target : *this) {
    out << YAML::Key << target.Name << YAML::Value << YAML::BeginMap;
    for (const auto& [key, value] : target.Attributes) {
      out << YAML::Key << key << YAML::Value << value;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  if (!out.good()) {
    return {{},
            stratoweft::Error::New(fmt::format("cannot write targets: {}", out.GetLastError()))};
  }
  return {out.c_str(), {}};
}

}  // namespace stratoweft::model
