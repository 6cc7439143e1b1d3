// The only place that knows yaml-cpp. The parser's events are built into a small tree of our
// own so that we see what the node API hides: repeated keys, plain versus quoted scalars, the
// position of every node, and aliases as references (never copies).

#include "model/read_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/paths.h"

namespace stratoweft::model {
namespace {

// Configuration files are small; a larger one is a mistake (or a link to a device).
constexpr size_t kMaxFileSize = 16 << 20;
// Decoding visits every node once, plus once more per use through an alias. The allowance
// keeps a file of nested aliases from expanding without bound.
constexpr size_t kBaseBudget = 200'000;
constexpr size_t kBudgetPerNode = 10;
// Merge keys whose sources merge further sources, and so on.
constexpr int kMaxMergeDepth = 64;
// Errors collected before decoding gives up; the report should stay readable.
constexpr size_t kMaxErrors = 20;

enum class Kind { kNull, kScalar, kSequence, kMapping, kAlias };

struct Node {
  Kind kind = Kind::kNull;
  YAML::Mark mark;
  // Scalar text as written (after unquoting).
  std::string value;
  // Plain scalars can be null, booleans or merge keys; quoted ones are always text.
  bool plain = false;
  const Node* alias = nullptr;
  // Sequence items, or mapping keys and values alternating.
  std::vector<const Node*> children;
};

// The number that YAML libraries of other languages print for a node kind; our own messages
// for misshapen tags and targets use it.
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

bool IsScalar(const Node* n) { return n->kind == Kind::kScalar || n->kind == Kind::kNull; }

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
  explicit TreeBuilder(std::string_view source) : source_(source) {}

  const Node* root() const { return root_; }
  bool started() const { return started_; }
  size_t size() const { return nodes_.size(); }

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
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.mark = mark;
    return &n;
  }

  void Attach(Node* n) {
    if (open_.empty()) {
      if (root_ == nullptr) root_ = n;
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
  std::deque<Node> nodes_;
  std::vector<std::pair<Node*, YAML::anchor_t>> open_;
  std::unordered_map<YAML::anchor_t, const Node*> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> anchor_names_;
  std::string next_anchor_;
  const Node* root_ = nullptr;
  bool started_ = false;
};

std::string Position(const YAML::Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

// How a value is named in a message: scalars by their text, collections by their kind.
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

// Thrown inside the decoder to give up on a document; never leaves this file.
struct Abort {};

struct Pair {
  const Node* key;  // resolved
  const Node* value;
};

class Decoder {
 public:
  explicit Decoder(size_t node_count) : budget_(kBaseBudget + kBudgetPerNode * node_count) {}

  const std::vector<std::string>& errors() const { return errors_; }

  Config DecodeConfig(const Node* root) {
    Config config;
    const Node* n = Resolve(root);
    if (IsNull(n)) return config;
    if (n->kind != Kind::kMapping) {
      Fail(n, fmt::format("cannot read {} as the configuration, which must be a mapping",
                          Describe(n)));
      return config;
    }
    for (const Pair& p : OrdinaryPairs(n, 0)) {
      if (!IsScalar(p.key)) continue;
      const std::string& key = p.key->value;
      if (key == "default") {
        AttributesOf(p.value, key, &config.Default);
      } else if (key == "stacks") {
        StacksOf(p.value, &config.Stacks);
      } else if (key == "attributes") {
        TextsOf(p.value, key, &config.Attributes);
      } else if (key == "targets") {
        TargetsOf(p.value, &config.Targets);
      } else if (key == "variables") {
        VariablesOf(p.value, &config.Variables);
      } else if (key == "dependencies") {
        DependenciesOf(p.value, &config.Dependencies);
      } else if (key == "hooks") {
        HooksOf(p.value, &config.Hooks);
      } else if (key == "backend") {
        AttributesOf(p.value, key, &config.Backend);
      } else if (key == "image") {
        TextOf(p.value, key, &config.Image);
      }
    }
    return config;
  }

 private:
  // Follows an alias to its node. Every visit is paid for from the budget.
  const Node* Resolve(const Node* n) {
    if (budget_ == 0) {
      Fail(n, "document contains excessive aliasing");
      throw Abort{};
    }
    --budget_;
    return n->kind == Kind::kAlias ? n->alias : n;
  }

  void Fail(const Node* n, const std::string& message) {
    errors_.push_back(fmt::format("{}: {}", Position(n->mark), message));
    if (errors_.size() >= kMaxErrors) throw Abort{};
  }

  // ---- values ----

  bool TextOf(const Node* raw, std::string_view field, std::string* out) {
    const Node* n = Resolve(raw);
    if (IsNull(n)) {
      out->clear();
      return true;
    }
    if (n->kind == Kind::kScalar) {
      *out = n->value;
      return true;
    }
    Fail(n, fmt::format("cannot read {} as text in \"{}\"", Describe(n), field));
    return false;
  }

  bool BoolOf(const Node* raw, std::string_view field, bool* out) {
    static const std::unordered_set<std::string> kTrue = {"true", "True", "TRUE", "y",  "Y", "yes",
                                                          "Yes",  "YES",  "on",   "On", "ON"};
    static const std::unordered_set<std::string> kFalse = {
        "false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    const Node* n = Resolve(raw);
    if (IsNull(n)) {
      *out = false;
      return true;
    }
    if (n->kind == Kind::kScalar) {
      if (kTrue.contains(n->value)) {
        *out = true;
        return true;
      }
      if (kFalse.contains(n->value)) {
        *out = false;
        return true;
      }
    }
    Fail(n, fmt::format("cannot read {} as a boolean in \"{}\"", Describe(n), field));
    return false;
  }

  // A plain list of texts: a sequence is required.
  bool TextsOf(const Node* raw, std::string_view field, std::vector<std::string>* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return true;
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("cannot read {} as a sequence of texts in \"{}\"", Describe(n), field));
      return false;
    }
    bool ok = true;
    for (const Node* item : n->children) {
      std::string text;
      ok = TextOf(item, field, &text) && ok;
      out->push_back(std::move(text));
    }
    return ok;
  }

  // A scalar gives one element, a sequence one per item with repeats dropped.
  bool StringSetOf(const Node* raw, std::string_view field, StringSet* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return true;
    if (n->kind == Kind::kScalar) {
      out->push_back(n->value);
      return true;
    }
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("must be string or seq of strings, type is {}", KindNumber(n)));
      return false;
    }
    std::unordered_set<std::string> seen;
    for (const Node* raw_item : n->children) {
      const Node* item = Resolve(raw_item);
      if (!IsScalar(item)) {
        Fail(item, fmt::format("cannot read {} as text in \"{}\"", Describe(item), field));
        return false;
      }
      // Items keep their literal text, so a ~ item is the text "~".
      if (seen.insert(item->value).second) out->push_back(item->value);
    }
    return true;
  }

  bool AttributesOf(const Node* raw, std::string_view field, Attributes* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return true;
    if (n->kind != Kind::kMapping) {
      Fail(n,
           fmt::format("cannot read {} as a mapping of attributes in \"{}\"", Describe(n), field));
      return false;
    }
    bool ok = true;
    for (const Pair& p : OrdinaryPairs(n, 0)) {
      if (!IsScalar(p.key)) {
        Fail(p.key,
             fmt::format("cannot read {} as an attribute name in \"{}\"", Describe(p.key), field));
        ok = false;
        continue;
      }
      const std::string key = IsNull(p.key) ? std::string() : p.key->value;
      std::string value;
      if (TextOf(p.value, fmt::format("{}.{}", field, key), &value)) {
        (*out)[key] = std::move(value);
      } else {
        ok = false;
      }
    }
    return ok;
  }

  // The pairs an ordinary record or an attribute map reads: every key at most once, and the
  // entries of "<<" merge sources where the mapping does not set the key itself (an earlier
  // source wins over a later one).
  std::vector<Pair> OrdinaryPairs(const Node* map, int depth) {
    std::vector<Pair> pairs;
    std::unordered_map<std::string, const Node*> seen;
    std::vector<const Node*> merges;
    for (size_t i = 0; i + 1 < map->children.size(); i += 2) {
      const Node* key = Resolve(map->children[i]);
      const Node* value = map->children[i + 1];
      if (key->kind == Kind::kScalar && key->plain && key->value == "<<") {
        merges.push_back(value);
        continue;
      }
      if (key->kind == Kind::kScalar) {
        auto [it, fresh] = seen.emplace(key->value, key);
        if (!fresh) {
          Fail(key, fmt::format("mapping key \"{}\" already defined at line {}", key->value,
                                it->second->mark.line + 1));
          continue;
        }
      }
      pairs.push_back({key, value});
    }
    if (merges.empty()) return pairs;
    if (depth >= kMaxMergeDepth) {
      Fail(map, "merge keys nested too deeply");
      return pairs;
    }
    auto merge_from = [&](const Node* source) {
      for (const Pair& p : OrdinaryPairs(source, depth + 1)) {
        if (p.key->kind == Kind::kScalar && !seen.emplace(p.key->value, p.key).second) continue;
        pairs.push_back(p);
      }
    };
    for (const Node* raw : merges) {
      const Node* source = Resolve(raw);
      if (source->kind == Kind::kMapping) {
        merge_from(source);
      } else if (source->kind == Kind::kSequence) {
        for (const Node* raw_item : source->children) {
          const Node* item = Resolve(raw_item);
          if (item->kind != Kind::kMapping) {
            Fail(item, "map merge requires map or sequence of maps as the value");
            continue;
          }
          merge_from(item);
        }
      } else {
        Fail(source, "map merge requires map or sequence of maps as the value");
      }
    }
    return pairs;
  }

  // The key/value pairs exactly as written, for the entries that read themselves: a repeated
  // key is read again and the later value wins.
  static std::vector<Pair> RawPairs(const Node* map, Decoder* d) {
    std::vector<Pair> pairs;
    for (size_t i = 0; i + 1 < map->children.size(); i += 2) {
      pairs.push_back({d->Resolve(map->children[i]), map->children[i + 1]});
    }
    return pairs;
  }

  // ---- stacks ----

  void StacksOf(const Node* raw, Stacks* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("cannot read {} as a sequence of stacks in \"stacks\"", Describe(n)));
      return;
    }
    for (const Node* item : n->children) {
      Stack stack;
      StackOf(item, &stack);
      out->push_back(std::move(stack));
    }
  }

  // A scalar names the stack; a mapping is read key by key and its first bad value ends it;
  // anything else is an empty stack.
  void StackOf(const Node* raw, Stack* stack) {
    const Node* n = Resolve(raw);
    if (IsNull(n)) return;
    if (n->kind == Kind::kScalar) {
      stack->Name = n->value;
      stack->Path = n->value;
      return;
    }
    if (n->kind != Kind::kMapping) return;
    for (const Pair& p : RawPairs(n, this)) {
      if (p.key->kind != Kind::kScalar) continue;
      const std::string& key = p.key->value;
      bool ok = true;
      if (key == "name") {
        ok = TextOf(p.value, key, &stack->Name);
      } else if (key == "path") {
        ok = TextOf(p.value, key, &stack->Path);
      } else if (key == "disabled") {
        ok = BoolOf(p.value, key, &stack->Disabled);
      } else if (key == "tags") {
        ok = StringSetOf(p.value, key, &stack->Tags);
      }
      if (!ok) return;
    }
    if (stack->Path.empty()) stack->Path = stack->Name;
  }

  // ---- targets ----

  void TargetsOf(const Node* raw, Targets* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kMapping) {
      Fail(n, fmt::format("phases must contain YAML mapping kind, has {}", KindNumber(n)));
      return;
    }
    for (const Pair& p : RawPairs(n, this)) {
      Target target;
      if (!TextOf(p.key, "targets", &target.Name)) return;
      if (!AttributesOf(p.value, fmt::format("targets.{}", target.Name), &target.Attributes)) {
        return;
      }
      out->push_back(std::move(target));
    }
  }

  // ---- variables ----

  void VariablesOf(const Node* raw, Variables* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      Fail(n,
           fmt::format("cannot read {} as a sequence of variables in \"variables\"", Describe(n)));
      return;
    }
    for (const Node* item : n->children) {
      Variable variable;
      VariableOf(item, &variable);
      out->push_back(std::move(variable));
    }
  }

  void VariableOf(const Node* raw, Variable* variable) {
    variable->Root = "stack";
    const Node* n = Resolve(raw);
    if (IsNull(n)) return;
    if (n->kind == Kind::kScalar) {
      variable->Path = n->value;
      return;
    }
    if (n->kind != Kind::kMapping) return;
    for (const Pair& p : RawPairs(n, this)) {
      if (p.key->kind != Kind::kScalar) continue;
      const std::string& key = p.key->value;
      bool ok = true;
      if (key == "path") {
        ok = TextOf(p.value, key, &variable->Path);
      } else if (key == "required") {
        ok = BoolOf(p.value, key, &variable->Required);
      } else if (key == "root") {
        ok = TextOf(p.value, key, &variable->Root);
      } else if (key == "stack") {
        ok = StringSetOf(p.value, key, &variable->Stack);
      } else if (key == "when") {
        ok = AttributesOf(p.value, key, &variable->When);
      }
      if (!ok) return;
    }
  }

  // ---- records read by the ordinary rules ----

  // Calls `read` for every item of a sequence that is a mapping; an empty item is left as a
  // default record.
  template <typename T, typename ReadFn>
  void RecordsOf(const Node* raw, std::string_view field, std::string_view what,
                 std::vector<T>* out, ReadFn read) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      Fail(n,
           fmt::format("cannot read {} as a sequence of {} in \"{}\"", Describe(n), what, field));
      return;
    }
    for (const Node* raw_item : n->children) {
      const Node* item = Resolve(raw_item);
      T record;
      if (item->kind == Kind::kMapping) {
        for (const Pair& p : OrdinaryPairs(item, 0)) {
          if (p.key->kind == Kind::kScalar) read(p.key->value, p.value, &record);
        }
      } else if (!IsNull(item)) {
        Fail(item, fmt::format("cannot read {} as one of the {} in \"{}\", which must be a "
                               "mapping",
                               Describe(item), what, field));
      }
      out->push_back(std::move(record));
    }
  }

  void DependenciesOf(const Node* raw, Dependencies* out) {
    RecordsOf(raw, "dependencies", "dependencies", out,
              [this](const std::string& key, const Node* value, Dependency* d) {
                if (key == "stack") {
                  TextOf(value, key, &d->Stack);
                } else if (key == "needs") {
                  StringSetOf(value, key, &d->Needs);
                } else if (key == "variables") {
                  AttributesOf(value, key, &d->Variables);
                }
              });
  }

  void HooksOf(const Node* raw, Hooks* out) {
    RecordsOf(raw, "hooks", "hooks", out,
              [this](const std::string& key, const Node* value, Hook* h) {
                if (key == "name") {
                  TextOf(value, key, &h->Name);
                } else if (key == "before") {
                  BoolOf(value, key, &h->Before);
                } else if (key == "after") {
                  BoolOf(value, key, &h->After);
                } else if (key == "environment") {
                  StringSetOf(value, key, &h->Environment);
                } else if (key == "action") {
                  StringSetOf(value, key, &h->Action);
                } else if (key == "stack") {
                  StringSetOf(value, key, &h->Stack);
                } else if (key == "target") {
                  StringSetOf(value, key, &h->Target);
                } else if (key == "run") {
                  TextsOf(value, key, &h->Run);
                } else if (key == "image") {
                  TextOf(value, key, &h->Image);
                } else if (key == "sensitive") {
                  BoolOf(value, key, &h->Sensitive);
                } else if (key == "output") {
                  TextOf(value, key, &h->Output);
                }
              });
  }

  size_t budget_;
  std::vector<std::string> errors_;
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

Error ContentError(std::string_view name, const std::vector<std::string>& messages,
                   bool truncated) {
  std::vector<stratoweft::Error> causes;
  std::string text;
  for (const std::string& message : messages) {
    causes.push_back(stratoweft::Error::New(fmt::format("{}: {}", name, message)));
    if (!text.empty()) text += '\n';
    text += causes.back().Message();
  }
  if (truncated) text += fmt::format("\n{}: too many errors, stopped reading", name);
  return stratoweft::Error::Wrap(std::move(text), std::move(causes));
}

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<Config> ParseConfig(std::string_view text, std::string_view name, std::string_view dir) {
  if (std::string problem = CheckText(text); !problem.empty()) {
    return {{}, stratoweft::Error::New(fmt::format("{}: {}", name, problem))};
  }
  // Positions in the parser's marks count from after a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::istringstream in{std::string(text)};
  TreeBuilder tree(text);
  try {
    YAML::Parser parser(in);
    // Only the first document counts; later ones are never even scanned.
    parser.HandleNextDocument(tree);
  } catch (const YAML::DeepRecursion& e) {
    return {{},
            stratoweft::Error::New(
                fmt::format("{}: {}: nesting is too deep ({})", name, Position(e.mark), e.msg))};
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? std::string("line 1") : Position(e.mark);
    return {{}, stratoweft::Error::New(fmt::format("{}: {}: {}", name, where, e.msg))};
  } catch (const std::exception& e) {
    return {{}, stratoweft::Error::New(fmt::format("{}: line 1: {}", name, e.what()))};
  }
  if (!tree.started() || tree.root() == nullptr) {
    return {{},
            stratoweft::Error::New(fmt::format(
                "{}: line 1, column 1: end of input, the file holds no YAML document", name))};
  }

  Decoder decoder(tree.size());
  Config config;
  bool aborted = false;
  try {
    config = decoder.DecodeConfig(tree.root());
  } catch (const Abort&) {
    aborted = true;
  } catch (const std::exception& e) {
    return {{}, stratoweft::Error::New(fmt::format("{}: line 1: {}", name, e.what()))};
  }
  if (!decoder.errors().empty()) {
    const bool truncated = aborted && decoder.errors().size() >= kMaxErrors;
    return {{}, ContentError(name, decoder.errors(), truncated)};
  }
  for (Stack& stack : config.Stacks) stack.Path = JoinPath(dir, stack.Path);
  return {std::move(config), {}};
}

Result<Config> ReadConfig(std::string_view dir) {
  const std::string path = JoinPath(dir, kConfigFile);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return {{}, ErrnoError("open " + path, errno)};
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, ErrnoError("read " + path, errno)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      return {{},
              stratoweft::Error::New(
                  fmt::format("{}: file is larger than {} MiB", path, kMaxFileSize >> 20))};
    }
  }
  return ParseConfig(text, path, dir);
}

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
