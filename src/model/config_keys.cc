/*
 * Turns each key enumeration's spelling table into a named record, one for every kind of mapping
 * the reader checks by key name.
 */
#include "model/config_keys.h"

namespace stratoweft::model {
namespace {

template <typename Key>
RecordKeys Record(std::string_view record) {
  const auto& names = KeyNames<Key>::kNames;
  // Keys keep their enumeration order.
  return {record, {names.begin(), names.end()}};
}

}  // namespace

std::vector<RecordKeys> AcceptedKeys() {
  return {Record<ConfigKey>("config"), Record<StackKey>("stack"),
          Record<VariableKey>("variable"), Record<DependencyKey>("dependency"),
          Record<HookKey>("hook")};
}

}  // namespace stratoweft::model
