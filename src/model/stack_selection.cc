/*
 * Match ORs four tests. Each name or tag test is false when its own list is empty, so an empty
 * selection is matched only through MatchAny, never by the other three tests.
 */
#include "model/stack_selection.h"

namespace stratoweft::model {

bool StackSelection::Match(const Stack& stack) const {
  return MatchAny() || MatchNames(stack) || MatchAnyTags(stack) || MatchAllTags(stack);
}

bool StackSelection::MatchAny() const {
  return Names.empty() && AnyTags.empty() && AllTags.empty();
}

bool StackSelection::MatchNames(const Stack& stack) const {
  return !Names.empty() && Names.Contains(stack.Name);
}

bool StackSelection::MatchAnyTags(const Stack& stack) const {
  // One shared tag is enough.
  return !AnyTags.empty() && !stack.Tags.Intersect(AnyTags).empty();
}

bool StackSelection::MatchAllTags(const Stack& stack) const {
  return !AllTags.empty() && stack.Tags.Intersect(AllTags).size() == AllTags.size();
}

}  // namespace stratoweft::model
