/*
 * Derives views of a stack list in list order: copies of the enabled stacks, and the names.
 */
#include "model/stack.h"

namespace stratoweft::model {

Stacks Stacks::Enabled() const {
  Stacks enabled;
  for (const Stack& stack : *this) {
    if (!stack.Disabled) enabled.push_back(stack);
  }
  return enabled;
}

StringSet Stacks::Names() const {
  StringSet names;
  names.reserve(size());
  for (const Stack& stack : *this) names.push_back(stack.Name);
  return names;
}

}  // namespace stratoweft::model
