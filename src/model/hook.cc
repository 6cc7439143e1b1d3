/*
 * Filters hooks: each Match method treats an empty list as matching everything, and Select copies
 * the hooks a predicate accepts, keeping their order.
 */
#include "model/hook.h"

namespace stratoweft::model {

bool Hook::MatchAction(const model::Action& action) const {
  return Action.empty() || Action.Contains(action.name());
}

bool Hook::MatchStack(std::string_view name) const { return Stack.empty() || Stack.Contains(name); }

bool Hook::MatchTarget(std::string_view name) const {
  return name.empty() || Target.empty() || Target.Contains(name);
}

Hooks Hooks::Select(const HookSelectorFunc& f) const {
  Hooks selected;
  for (const Hook& hook : *this) {
    // The selector takes a Hook by value, so each call receives a copy of the hook.
    if (f(hook)) selected.push_back(hook);
  }
  return selected;
}

}  // namespace stratoweft::model
