/*
 * Filters a list of variable files by required flag, by stack name and by attribute conditions;
 * each filter keeps the order and returns a new list. VariablePaths chains the stack and attribute
 * filters and turns each remaining entry into a file path according to its root.
 */
#include "model/variable.h"

#include "model/paths.h"

namespace stratoweft::model {

Variables Variables::Required() const {
  Variables required;
  for (const Variable& variable : *this) {
    if (variable.Required) required.push_back(variable);
  }
  return required;
}

Variables Variables::ForStack(const model::Stack& stack) const {
  Variables matching;
  for (const Variable& variable : *this) {
    if (variable.Stack.empty() || variable.Stack.Contains(stack.Name)) {
      matching.push_back(variable);
    }
  }
  return matching;
}

Variables Variables::WhenAttributes(const Attributes& attributes) const {
  Variables matching;
  for (const Variable& variable : *this) {
    bool holds = true;
    for (const auto& [key, value] : variable.When) {
      if (key == "stack") continue;
      auto found = attributes.find(key);
      // An attribute missing from the map compares as the empty text, so a condition whose value
      // is empty holds when the key is absent.
      const std::string& actual = found == attributes.end() ? std::string() : found->second;
      if (actual != value) {
        holds = false;
        break;
      }
    }
    if (holds) matching.push_back(variable);
  }
  return matching;
}

std::vector<std::string> VariablePaths(const Variables& variables, const model::Stack& stack,
                                       const Attributes& attributes) {
  std::vector<std::string> paths;
  for (const Variable& variable : variables.ForStack(stack).WhenAttributes(attributes)) {
    if (variable.Root == "stack") {
      paths.push_back(JoinPath(stack.Path, variable.Path));
    } else if (variable.Root == "config") {
      paths.push_back(variable.Path);
    }
  }
  return paths;
}

}  // namespace stratoweft::model
