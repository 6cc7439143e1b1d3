#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/attributes.h"
#include "model/hook.h"
#include "model/stack.h"
#include "model/string_set.h"
#include "model/variable.h"

namespace stratoweft::templating {

// One stack of a run with its placeholders filled in for the chosen target.
struct Stack {
  // Defaults, overlaid by the target's attributes, overlaid by "stack" = the stack's name.
  model::Attributes Attributes;
  model::Attributes Backend;
  model::Variables Variables;
  model::Hooks Hooks;
  // Name and Disabled as configured, Path rendered.
  model::Stack Stack;

  friend bool operator==(const templating::Stack&, const templating::Stack&) = default;
};

using Stacks = std::vector<Stack>;

// One rendered stack per given stack, in order. Placeholders are "{{ name }}" with exactly one
// space inside each pair of braces; one naming no attribute stays as written. Only paths, hook
// environment, run, image and output, and backend values are rendered; names, tags, keys and
// the lists hooks and variables are matched by stay as written.
Stacks RenderStacks(const model::Stacks& stacks, const model::Variables& variable_config,
                    const model::Hooks& hook_config, const model::Attributes& backend_config,
                    const model::Attributes& default_attributes,
                    const model::Attributes& target_attributes);

// Helpers, one per kind of value; each returns a new value of the same shape and length.
Stack renderStack(const model::Stack& stack, const model::Variables& variable_config,
                  const model::Hooks& hook_config, const model::Attributes& backend_config,
                  const model::Attributes& default_attributes,
                  const model::Attributes& target_attributes);
// The stack's directory under `attributes`, which hold the stack's own "stack": its path
// rendered, and joined under the working directory when an attribute made a relative path
// absolute.
std::string renderStackPath(const model::Stack& stack, const model::Attributes& attributes);
model::Variables renderVariables(const model::Variables& variables,
                                 const model::Attributes& attributes);
model::Variable renderVariable(const model::Variable& variable,
                               const model::Attributes& attributes);
model::Hooks renderHooks(const model::Hooks& hooks, const model::Attributes& attributes);
model::Hook renderHook(const model::Hook& hook, const model::Attributes& attributes);
model::Attributes renderBackend(const model::Attributes& backend,
                                const model::Attributes& attributes);
std::vector<std::string> renderStrings(const std::vector<std::string>& texts,
                                       const model::Attributes& attributes);
// Entries that become equal after rendering are all kept.
model::StringSet renderStringSet(const model::StringSet& texts,
                                 const model::Attributes& attributes);
// Replaces every "{{ key }}" by its value, key by key in ascending order. A replacement is not
// searched again for the same key, but a later key's placeholder inside it is filled.
//
// Since values may hold later keys' placeholders, a few short attributes can double a text key
// after key; a key whose replacement would take the text beyond kMaxRenderedSize is left as
// written, so the oversized text stays visible in the messages about it instead of exhausting
// memory.
inline constexpr std::size_t kMaxRenderedSize = 1 << 20;
std::string renderString(std::string_view text, const model::Attributes& attributes);
// False when `text` holds no placeholder at all, so that rendering it under any attributes gives
// it back unchanged.
bool hasPlaceholder(std::string_view text);

}  // namespace stratoweft::templating
