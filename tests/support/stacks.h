#pragma once

#include <string>
#include <utility>

#include "model/stack.h"
#include "model/string_set.h"

namespace stratoweft::testing {

// A stack called `name` in the folder of the same name.
inline model::Stack MakeStack(std::string name, bool disabled = false, model::StringSet tags = {}) {
  model::Stack s;
  s.Path = name;
  s.Name = std::move(name);
  s.Disabled = disabled;
  s.Tags = std::move(tags);
  return s;
}

}  // namespace stratoweft::testing
