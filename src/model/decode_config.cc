// The record decoders: each walks the nodes of one part of the configuration itself, so that
// messages name the field and the position, and a repeated key is found where keys must be
// unique.

#include "model/decode_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/config_keys.h"

namespace stratoweft::model {
namespace {

using yaml::Describe;
using yaml::IsNull;
using yaml::IsScalar;
using yaml::Kind;
using yaml::KindNumber;
using yaml::Node;
using yaml::Position;

// Decoding visits every node once, plus once more per use through an alias. The allowance
// keeps a file of nested aliases from expanding without bound.
constexpr size_t kBaseBudget = 200'000;
constexpr size_t kBudgetPerNode = 10;
// Merge keys whose sources merge further sources, and so on.
constexpr int kMaxMergeDepth = 64;
// Errors collected before decoding gives up; the report should stay readable.
constexpr size_t kMaxErrors = 20;

// Thrown inside the decoder to give up on a document; never leaves this file.
struct Abort {};

struct Pair {
  const Node* key;  // resolved
  const Node* value;
};

// The scalar keys of one mapping met so far, by text. Records have a handful of keys, which a
// look back finds sooner than a hash; a long mapping switches to one.
class SeenKeys {
 public:
  // The earlier key of the same text, or null once this one is noted.
  const Node* Insert(const Node* key) {
    if (count_ <= kScanned) {
      for (size_t i = 0; i < count_; ++i) {
        if (scanned_[i]->value == key->value) return scanned_[i];
      }
      if (count_ < kScanned) {
        scanned_[count_++] = key;
        return nullptr;
      }
      for (const Node* k : scanned_) hashed_.emplace(k->value, k);
      ++count_;
    }
    auto [it, fresh] = hashed_.emplace(key->value, key);
    return fresh ? nullptr : it->second;
  }

 private:
  static constexpr size_t kScanned = 16;
  std::array<const Node*, kScanned> scanned_{};
  size_t count_ = 0;  // kScanned + 1 once hashed_ holds every key
  std::unordered_map<std::string_view, const Node*> hashed_;
};

class Decoder {
 public:
  explicit Decoder(size_t node_count) : budget_(kBaseBudget + kBudgetPerNode * node_count) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::vector<std::string>& errors() { return errors_; }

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
      const std::string_view key = p.key->value;
      const auto which = FindKey<ConfigKey>(key);
      if (!which) continue;
      switch (*which) {
        case ConfigKey::kDefault:
          AttributesOf(p.value, key, &config.Default);
          break;
        case ConfigKey::kStacks:
          StacksOf(p.value, &config.Stacks, &config.Watch);
          break;
        case ConfigKey::kAttributes:
          TextsOf(p.value, key, &config.Attributes);
          break;
        case ConfigKey::kTargets:
          TargetsOf(p.value, &config.Targets);
          break;
        case ConfigKey::kVariables:
          VariablesOf(p.value, &config.Variables);
          break;
        case ConfigKey::kDependencies:
          DependenciesOf(p.value, &config.Dependencies);
          break;
        case ConfigKey::kHooks:
          HooksOf(p.value, &config.Hooks);
          break;
        case ConfigKey::kBackend:
          AttributesOf(p.value, key, &config.Backend);
          break;
        case ConfigKey::kImage:
          TextOf(p.value, key, &config.Image);
          break;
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
    return TextOf(raw, [field] { return std::string(field); }, out);
  }

  // The field's name is only needed for a message, so it is only worded then.
  template <std::invocable FieldNameFn>
  bool TextOf(const Node* raw, FieldNameFn field, std::string* out) {
    const Node* n = Resolve(raw);
    if (IsNull(n)) {
      out->clear();
      return true;
    }
    if (n->kind == Kind::kScalar) {
      *out = n->value;
      return true;
    }
    Fail(n, fmt::format("cannot read {} as text in \"{}\"", Describe(n), field()));
    return false;
  }

  bool BoolOf(const Node* raw, std::string_view field, bool* out) {
    static const std::unordered_set<std::string_view> kTrue = {
        "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static const std::unordered_set<std::string_view> kFalse = {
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
    out->reserve(n->children.size());
    for (const Node* item : n->children) {
      ok = TextOf(item, field, &out->emplace_back()) && ok;
    }
    return ok;
  }

  // A scalar gives one element, a sequence one per item with repeats dropped.
  bool StringSetOf(const Node* raw, std::string_view field, StringSet* out) {
    const Node* n = Resolve(raw);
    out->clear();
    if (IsNull(n)) return true;
    if (n->kind == Kind::kScalar) {
      out->push_back(std::string(n->value));
      return true;
    }
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("must be string or seq of strings, type is {}", KindNumber(n)));
      return false;
    }
    // Most lists are a few items long: a look back through them beats hashing every item.
    constexpr size_t kScanned = 16;
    std::unordered_set<std::string_view> seen;
    if (n->children.size() > kScanned) seen.reserve(n->children.size());
    out->reserve(n->children.size());
    for (const Node* raw_item : n->children) {
      const Node* item = Resolve(raw_item);
      if (!IsScalar(item)) {
        Fail(item, fmt::format("cannot read {} as text in \"{}\"", Describe(item), field));
        return false;
      }
      // Items keep their literal text, so a ~ item is the text "~".
      const bool fresh = n->children.size() > kScanned
                             ? seen.insert(item->value).second
                             : std::find(out->begin(), out->end(), item->value) == out->end();
      if (fresh) out->emplace_back(item->value);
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
      std::string key = IsNull(p.key) ? std::string() : std::string(p.key->value);
      std::string value;
      if (TextOf(p.value, [&] { return fmt::format("{}.{}", field, key); }, &value)) {
        out->insert_or_assign(std::move(key), std::move(value));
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
    pairs.reserve(map->children.size() / 2);
    SeenKeys seen;
    std::vector<const Node*> merges;
    for (size_t i = 0; i + 1 < map->children.size(); i += 2) {
      const Node* key = Resolve(map->children[i]);
      const Node* value = map->children[i + 1];
      if (key->kind == Kind::kScalar && key->plain && key->value == "<<") {
        merges.push_back(value);
        continue;
      }
      if (key->kind == Kind::kScalar) {
        if (const Node* first = seen.Insert(key)) {
          Fail(key, fmt::format("mapping key \"{}\" already defined at line {}", key->value,
                                first->mark.line + 1));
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
        if (p.key->kind == Kind::kScalar && seen.Insert(p.key) != nullptr) continue;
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

  // Calls `f` with the key/value pairs exactly as written, for the entries that read
  // themselves: a repeated key is read again and the later value wins. Every key is paid for
  // before the first pair is read, as if they were all looked up at once; `f` returns false to
  // stop.
  template <typename PairFn>
  void RawPairs(const Node* map, PairFn f) {
    const auto children = map->children;
    for (size_t i = 0; i + 1 < children.size(); i += 2) Resolve(children[i]);
    for (size_t i = 0; i + 1 < children.size(); i += 2) {
      const Node* key = children[i]->kind == Kind::kAlias ? children[i]->alias : children[i];
      if (!f(Pair{key, children[i + 1]})) return;
    }
  }

  // ---- stacks ----

  void StacksOf(const Node* raw, Stacks* out, std::map<std::string, StringSet>* watch) {
    const Node* n = Resolve(raw);
    out->clear();
    watch->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("cannot read {} as a sequence of stacks in \"stacks\"", Describe(n)));
      return;
    }
    out->reserve(n->children.size());
    for (const Node* item : n->children) {
      Stack& stack = out->emplace_back();
      StringSet globs;
      StackOf(item, &stack, &globs);
      if (!globs.empty()) watch->emplace(stack.Name, std::move(globs));
    }
  }

  // A record written as one scalar or as a mapping that is read key by key, `field` by
  // `field`, until the first bad value; anything else leaves the record as it is. True when a
  // mapping was read to its end.
  template <typename ScalarFn, typename FieldFn>
  bool ScalarOrFields(const Node* raw, ScalarFn scalar, FieldFn field) {
    const Node* n = Resolve(raw);
    if (IsNull(n)) return false;
    if (n->kind == Kind::kScalar) {
      scalar(n->value);
      return false;
    }
    if (n->kind != Kind::kMapping) return false;
    bool whole = true;
    RawPairs(n, [&](const Pair& p) {
      if (p.key->kind != Kind::kScalar) return true;
      whole = field(p.key->value, p.value);
      return whole;
    });
    return whole;
  }

  // A scalar names the stack and its path.
  void StackOf(const Node* raw, Stack* stack, StringSet* watch) {
    const bool mapping = ScalarOrFields(
        raw,
        [&](std::string_view name) {
          stack->Name = name;
          stack->Path = name;
        },
        [&](std::string_view key, const Node* value) {
          const auto which = FindKey<StackKey>(key);
          if (!which) return true;
          switch (*which) {
            case StackKey::kName:
              return TextOf(value, key, &stack->Name);
            case StackKey::kPath:
              return TextOf(value, key, &stack->Path);
            case StackKey::kDisabled:
              return BoolOf(value, key, &stack->Disabled);
            case StackKey::kTags:
              return StringSetOf(value, key, &stack->Tags);
            case StackKey::kWatch:
              return StringSetOf(value, key, watch);
          }
          return true;
        });
    if (mapping && stack->Path.empty()) stack->Path = stack->Name;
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
    RawPairs(n, [&](const Pair& p) {
      Target target;
      if (!TextOf(p.key, "targets", &target.Name)) return false;
      if (!AttributesOf(p.value, fmt::format("targets.{}", target.Name), &target.Attributes)) {
        return false;
      }
      out->push_back(std::move(target));
      return true;
    });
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
    out->reserve(n->children.size());
    for (const Node* item : n->children) VariableOf(item, &out->emplace_back());
  }

  // A scalar is the variable file's path.
  void VariableOf(const Node* raw, Variable* variable) {
    variable->Root = "stack";
    ScalarOrFields(
        raw, [&](std::string_view path) { variable->Path = path; },
        [&](std::string_view key, const Node* value) {
          const auto which = FindKey<VariableKey>(key);
          if (!which) return true;
          switch (*which) {
            case VariableKey::kPath:
              return TextOf(value, key, &variable->Path);
            case VariableKey::kRequired:
              return BoolOf(value, key, &variable->Required);
            case VariableKey::kRoot:
              return TextOf(value, key, &variable->Root);
            case VariableKey::kStack:
              return StringSetOf(value, key, &variable->Stack);
            case VariableKey::kWhen:
              return AttributesOf(value, key, &variable->When);
          }
          return true;
        });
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
    out->reserve(n->children.size());
    for (const Node* raw_item : n->children) {
      const Node* item = Resolve(raw_item);
      T& record = out->emplace_back();
      if (item->kind == Kind::kMapping) {
        for (const Pair& p : OrdinaryPairs(item, 0)) {
          if (p.key->kind == Kind::kScalar) read(p.key->value, p.value, &record);
        }
      } else if (!IsNull(item)) {
        Fail(item, fmt::format("cannot read {} as one of the {} in \"{}\", which must be a "
                               "mapping",
                               Describe(item), what, field));
      }
    }
  }

  void DependenciesOf(const Node* raw, Dependencies* out) {
    RecordsOf(raw, "dependencies", "dependencies", out,
              [this](std::string_view key, const Node* value, Dependency* d) {
                const auto which = FindKey<DependencyKey>(key);
                if (!which) return;
                switch (*which) {
                  case DependencyKey::kStack:
                    TextOf(value, key, &d->Stack);
                    break;
                  case DependencyKey::kNeeds:
                    StringSetOf(value, key, &d->Needs);
                    break;
                  case DependencyKey::kVariables:
                    AttributesOf(value, key, &d->Variables);
                    break;
                }
              });
  }

  void HooksOf(const Node* raw, Hooks* out) {
    RecordsOf(raw, "hooks", "hooks", out,
              [this](std::string_view key, const Node* value, Hook* h) {
                const auto which = FindKey<HookKey>(key);
                if (!which) return;
                switch (*which) {
                  case HookKey::kName:
                    TextOf(value, key, &h->Name);
                    break;
                  case HookKey::kBefore:
                    BoolOf(value, key, &h->Before);
                    break;
                  case HookKey::kAfter:
                    BoolOf(value, key, &h->After);
                    break;
                  case HookKey::kEnvironment:
                    StringSetOf(value, key, &h->Environment);
                    break;
                  case HookKey::kAction:
                    StringSetOf(value, key, &h->Action);
                    break;
                  case HookKey::kStack:
                    StringSetOf(value, key, &h->Stack);
                    break;
                  case HookKey::kTarget:
                    StringSetOf(value, key, &h->Target);
                    break;
                  case HookKey::kRun:
                    TextsOf(value, key, &h->Run);
                    break;
                  case HookKey::kImage:
                    TextOf(value, key, &h->Image);
                    break;
                  case HookKey::kSensitive:
                    BoolOf(value, key, &h->Sensitive);
                    break;
                  case HookKey::kOutput:
                    TextOf(value, key, &h->Output);
                    break;
                }
              });
  }

  size_t budget_;
  std::vector<std::string> errors_;
};

}  // namespace

Decoded DecodeConfig(const yaml::Tree& tree) {
  Decoder decoder(tree.count);
  Decoded out;
  bool aborted = false;
  try {
    out.config = decoder.DecodeConfig(tree.root);
  } catch (const Abort&) {
    aborted = true;
  }
  out.errors = std::move(decoder.errors());
  out.truncated = aborted && out.errors.size() >= kMaxErrors;
  return out;
}

bool ReadsRootKey(std::string_view key) {
  return key == "<<" || FindKey<ConfigKey>(key).has_value();
}

}  // namespace stratoweft::model
