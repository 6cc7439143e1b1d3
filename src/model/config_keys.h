#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The keys the reader of stratoweft.yml accepts in each kind of mapping. The decoder looks keys
// up here and switches on the result, so a key cannot be read without being listed; the JSON
// Schema of the file is checked against the same lists.
namespace stratoweft::model {

enum class ConfigKey {
  kDefault,
  kStacks,
  kAttributes,
  kTargets,
  kVariables,
  kDependencies,
  kHooks,
  kBackend,
  kImage
};
enum class StackKey { kName, kPath, kDisabled, kTags, kWatch };
enum class VariableKey { kPath, kRequired, kRoot, kStack, kWhen };
enum class DependencyKey { kStack, kNeeds, kVariables };
enum class HookKey {
  kName,
  kBefore,
  kAfter,
  kEnvironment,
  kAction,
  kStack,
  kTarget,
  kRun,
  kImage,
  kSensitive,
  kOutput
};

// The spelling of each key, in the order of its enumeration.
template <typename Key>
struct KeyNames;
template <>
struct KeyNames<ConfigKey> {
  static constexpr std::array<std::string_view, 9> kNames = {"default", "stacks",    "attributes",
                                                             "targets", "variables", "dependencies",
                                                             "hooks",   "backend",   "image"};
};
template <>
struct KeyNames<StackKey> {
  static constexpr std::array<std::string_view, 5> kNames = {"name", "path", "disabled", "tags",
                                                             "watch"};
};
template <>
struct KeyNames<VariableKey> {
  static constexpr std::array<std::string_view, 5> kNames = {"path", "required", "root", "stack",
                                                             "when"};
};
template <>
struct KeyNames<DependencyKey> {
  static constexpr std::array<std::string_view, 3> kNames = {"stack", "needs", "variables"};
};
template <>
struct KeyNames<HookKey> {
  static constexpr std::array<std::string_view, 11> kNames = {
      "name",   "before", "after", "environment", "action", "stack",
      "target", "run",    "image", "sensitive",   "output"};
};

// The key spelled `text`, or nothing for a key the reader ignores.
template <typename Key>
std::optional<Key> FindKey(std::string_view text) {
  const auto& names = KeyNames<Key>::kNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<Key>(i);
  }
  return std::nullopt;
}

// One kind of mapping and the keys read in it.
struct RecordKeys {
  // "config" (the document itself), "stack", "variable", "dependency" or "hook".
  std::string_view record;
  std::vector<std::string_view> keys;
};

// Every kind of mapping whose keys the reader knows by name. Attribute mappings (default,
// backend, targets and their values, when, variables of a dependency) take any key and are
// not listed.
std::vector<RecordKeys> AcceptedKeys();

}  // namespace stratoweft::model
