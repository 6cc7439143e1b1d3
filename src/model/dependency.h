#pragma once

#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/string_set.h"

namespace stratoweft::model {

// `Stack` starts only after every stack in `Needs` is done.
struct Dependency {
  std::string Stack;
  StringSet Needs;
  // Accepted and kept for compatibility; nothing reads it.
  Attributes Variables;

  friend bool operator==(const Dependency&, const Dependency&) = default;
};

using Dependencies = std::vector<Dependency>;

}  // namespace stratoweft::model
