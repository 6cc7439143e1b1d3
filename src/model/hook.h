#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/action.h"
#include "model/string_set.h"

namespace stratoweft::model {

// A command that runs before or after a Terraform action in a stack.
struct Hook {
  std::string Name;
  bool Before = false;
  bool After = false;
  // NAME=value entries.
  StringSet Environment;
  StringSet Action;
  StringSet Stack;
  StringSet Target;
  // The command, then its arguments.
  std::vector<std::string> Run;
  std::string Image;
  bool Sensitive = false;
  std::string Output;

  // True when the action list is empty or holds `action`.
  bool MatchAction(const model::Action& action) const;
  // True when the stack list is empty or holds `name`.
  bool MatchStack(std::string_view name) const;
  // True when no target was chosen (`name` empty), the target list is empty or holds `name`.
  bool MatchTarget(std::string_view name) const;

  friend bool operator==(const Hook&, const Hook&) = default;
};

using HookSelectorFunc = std::function<bool(Hook)>;

class Hooks : public std::vector<Hook> {
 public:
  using std::vector<Hook>::vector;

  // The hooks for which `f` is true, in order.
  Hooks Select(const HookSelectorFunc& f) const;
};

}  // namespace stratoweft::model
