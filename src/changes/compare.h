#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/config.h"

namespace stratoweft::changes {

// What the configuration says of one stack, rendered for a target, as far as it changes what
// a run does in the stack.
struct StackDifference {
  // Per stack present in both: "config:path", "config:tags", "config:disabled",
  // "config:attributes.KEY", "config:backend.KEY", "config:variables", "config:hooks.NAME",
  // "config:image"; "config:added" for a stack the base does not have.
  std::map<std::string, std::vector<std::string>> Changed;
  // Stacks the base has and `head` has not, in the base's order.
  std::vector<std::string> Removed;
};

// Compares every stack of `head` with the stack of the same name in `base`, each rendered with
// its own file's defaults and the attributes of `target` (empty: none). Hooks count when they
// match the stack, the target and `action` (empty: any action).
StackDifference CompareConfigs(const model::Config& base, const model::Config& head,
                               const std::string& target, const std::string& action);

}  // namespace stratoweft::changes
