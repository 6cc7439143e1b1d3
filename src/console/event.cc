/*
 * Implements the Events summaries and selections. Each selection goes through Select, which copies
 * the matching events, in order, into a new list. Errors and Tally read the Type of each event and
 * look at no context.
 */
#include "console/event.h"

namespace stratoweft::console {

namespace {

template <typename Keep>
Events Select(const Events& events, Keep keep) {
  Events out;
  for (const Event& e : events) {
    if (keep(e)) out.push_back(e);
  }
  return out;
}

}  // namespace

std::vector<stratoweft::Error> Events::Errors() const {
  std::vector<stratoweft::Error> out;
  for (const Event& e : *this) {
    if (e.Type == EventType::Failed || e.Type == EventType::Aborted) {
      // The cause, when present, is appended to the message with Errorf; otherwise the message
      // alone is the error text.
      out.push_back(e.Cause ? stratoweft::Errorf("{}: {}", e.Message, e.Cause)
                            : stratoweft::Error::New(e.Message));
    }
  }
  return out;
}

console::Tally Events::Tally() const {
  console::Tally t;
  for (const Event& e : *this) {
    switch (e.Type) {
      case EventType::Success:
        ++t.success;
        break;
      case EventType::Failed:
        ++t.fail;
        break;
      case EventType::Aborted:
        ++t.aborted;
        break;
      // Started, Error and Aborting are not final outcomes and are not counted.
      default:
        break;
    }
  }
  return t;
}

Events Events::Stack(std::string_view name) const {
  return Select(*this, [name](const Event& e) {
    // Events with no stack entry, or whose entry holds an action or hook instead of a stack, are
    // dropped.
    auto it = e.Context.find(kContextStack);
    if (it == e.Context.end()) return false;
    const auto* stack = std::get_if<model::Stack>(&it->second);
    return stack != nullptr && stack->Name == name;
  });
}

Events Events::Terraform() const {
  return Select(*this, [](const Event& e) { return e.Context.contains(kContextTerraform); });
}

std::pair<Events, Events> Events::Hooks() const {
  return {Select(*this, [](const Event& e) { return e.Context.contains(kContextBefore); }),
          Select(*this, [](const Event& e) { return e.Context.contains(kContextAfter); })};
}

}  // namespace stratoweft::console
