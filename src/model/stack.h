#pragma once

#include <string>
#include <vector>

#include "model/string_set.h"

namespace stratoweft::model {

// One Terraform root module of the repository.
struct Stack {
  std::string Name;
  // The stack's directory, relative to the working directory once read.
  std::string Path;
  // A disabled stack stays in the model but takes no part in runs.
  bool Disabled = false;
  StringSet Tags;

  friend bool operator==(const Stack&, const Stack&) = default;
};

// The stacks in configuration-file order.
class Stacks : public std::vector<Stack> {
 public:
  using std::vector<Stack>::vector;

  // The stacks that are not disabled, in order.
  Stacks Enabled() const;
  // The names in order, repeats included.
  StringSet Names() const;
};

}  // namespace stratoweft::model
