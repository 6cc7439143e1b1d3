#pragma once

#include "model/stack.h"
#include "model/string_set.h"

namespace stratoweft::model {

// Which stacks a run covers, as given on the command line. The criteria widen the selection;
// none of them narrows another.
struct StackSelection {
  StringSet Names;
  StringSet AnyTags;
  StringSet AllTags;

  // True when the selection is empty, names the stack, shares a tag with AnyTags, or the stack
  // has as many tags in AllTags as AllTags has entries. Looks at neither Disabled nor
  // dependencies.
  bool Match(const Stack& stack) const;

  bool MatchAny() const;
  bool MatchNames(const Stack& stack) const;
  bool MatchAnyTags(const Stack& stack) const;
  bool MatchAllTags(const Stack& stack) const;
};

}  // namespace stratoweft::model
