// The record decoders: each walks the nodes of one part of the configuration itself, so that
// messages name the field and the position, and a repeated key is found where keys must be
// unique.

#include "model/decode_config.h"

#include <fmt/format.h>

#include <algorithm>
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
      out->push_back(std::string(n->value));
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
      if (seen.insert(std::string(item->value)).second) out->push_back(std::string(item->value));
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
      const std::string key = IsNull(p.key) ? std::string() : std::string(p.key->value);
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

  void StacksOf(const Node* raw, Stacks* out, std::map<std::string, StringSet>* watch) {
    const Node* n = Resolve(raw);
    out->clear();
    watch->clear();
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      Fail(n, fmt::format("cannot read {} as a sequence of stacks in \"stacks\"", Describe(n)));
      return;
    }
    for (const Node* item : n->children) {
      Stack stack;
      StringSet globs;
      StackOf(item, &stack, &globs);
      if (!globs.empty()) watch->emplace(stack.Name, std::move(globs));
      out->push_back(std::move(stack));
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
      scalar(std::string(n->value));
      return false;
    }
    if (n->kind != Kind::kMapping) return false;
    for (const Pair& p : RawPairs(n, this)) {
      if (p.key->kind != Kind::kScalar) continue;
      if (!field(std::string(p.key->value), p.value)) return false;
    }
    return true;
  }

  // A scalar names the stack and its path.
  void StackOf(const Node* raw, Stack* stack, StringSet* watch) {
    const bool mapping = ScalarOrFields(
        raw,
        [&](const std::string& name) {
          stack->Name = name;
          stack->Path = name;
        },
        [&](const std::string& key, const Node* value) {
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

  // A scalar is the variable file's path.
  void VariableOf(const Node* raw, Variable* variable) {
    variable->Root = "stack";
    ScalarOrFields(
        raw, [&](const std::string& path) { variable->Path = path; },
        [&](const std::string& key, const Node* value) {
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
    for (const Node* raw_item : n->children) {
      const Node* item = Resolve(raw_item);
      T record;
      if (item->kind == Kind::kMapping) {
        for (const Pair& p : OrdinaryPairs(item, 0)) {
          if (p.key->kind == Kind::kScalar) read(std::string(p.key->value), p.value, &record);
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
              [this](const std::string& key, const Node* value, Hook* h) {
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
