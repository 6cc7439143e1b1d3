#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/attributes.h"
#include "model/string_set.h"

namespace stratoweft::model {

// A named attribute set such as an environment or a region.
struct Target {
  std::string Name;
  model::Attributes Attributes;

  friend bool operator==(const Target&, const Target&) = default;
};

// The targets in file order. A name written twice gives two targets; look-ups take the first.
class Targets : public std::vector<Target> {
 public:
  using std::vector<Target>::vector;

  // The names in order, repeats included.
  StringSet Names() const;
  // The targets as YAML text: one mapping entry per target, in list order, each holding its
  // attributes as a mapping.
  Result<std::string> MarshalYAML() const;
};

}  // namespace stratoweft::model
