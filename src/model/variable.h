#pragma once

#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/stack.h"
#include "model/string_set.h"

namespace stratoweft::model {

// One Terraform variable file of the configuration and the rules for where it applies.
struct Variable {
  std::string Path;
  // "stack": Path is relative to the stack's directory; "config": used as written.
  std::string Root = "stack";
  // The stacks (by name) the file applies to; empty means every stack.
  StringSet Stack;
  bool Required = false;
  // The file applies only where every attribute has the listed value.
  Attributes When;

  friend bool operator==(const Variable&, const Variable&) = default;
};

class Variables : public std::vector<Variable> {
 public:
  using std::vector<Variable>::vector;

  // The required variables, in order.
  Variables Required() const;
  // The variables whose stack list is empty or names `stack`.
  Variables ForStack(const model::Stack& stack) const;
  // The variables whose every condition holds in `attributes`. A condition on "stack" is left
  // to the stack list and always holds; a missing attribute counts as the empty text.
  Variables WhenAttributes(const Attributes& attributes) const;
};

// The file paths of the variables that apply to `stack` under `attributes`, in order: for root
// "stack" the stack's path joined with the variable's, for root "config" the variable's path as
// written, for any other root nothing. Callers pass rendered values.
std::vector<std::string> VariablePaths(const Variables& variables, const model::Stack& stack,
                                       const Attributes& attributes);

}  // namespace stratoweft::model
