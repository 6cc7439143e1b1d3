/*
 * Fills in the placeholders of each configured stack for one target. Each stack gets its own
 * attribute set, merged from the defaults, the target attributes and the stack's name. Backend
 * values, variable paths, hook fields and the stack path are then rendered under that set by
 * renderString, which does plain text substitution key by key. The input models are only read, and
 * every helper returns a new value.
 */
#include "templating/render.h"

#include <algorithm>

#include "model/paths.h"

namespace stratoweft::templating {

Stacks RenderStacks(const model::Stacks& stacks, const model::Variables& variable_config,
                    const model::Hooks& hook_config, const model::Attributes& backend_config,
                    const model::Attributes& default_attributes,
                    const model::Attributes& target_attributes) {
  Stacks rendered;
  rendered.reserve(stacks.size());
  for (const model::Stack& stack : stacks) {
    rendered.push_back(renderStack(stack, variable_config, hook_config, backend_config,
                                   default_attributes, target_attributes));
  }
  return rendered;
}

Stack renderStack(const model::Stack& stack, const model::Variables& variable_config,
                  const model::Hooks& hook_config, const model::Attributes& backend_config,
                  const model::Attributes& default_attributes,
                  const model::Attributes& target_attributes) {
  Stack rendered;
  // The stack's own name comes last so no default or target attribute can replace it.
  rendered.Attributes =
      default_attributes.Merge(target_attributes, model::Attributes{{"stack", stack.Name}});
  // Everything is rendered under the merged set, so backend, variables and hooks can all use "{{
  // stack }}".
  rendered.Backend = renderBackend(backend_config, rendered.Attributes);
  rendered.Variables = renderVariables(variable_config, rendered.Attributes);
  rendered.Hooks = renderHooks(hook_config, rendered.Attributes);
  // Name and Disabled are copied as written; only the path goes through rendering.
  rendered.Stack.Name = stack.Name;
  rendered.Stack.Disabled = stack.Disabled;
  rendered.Stack.Path = renderStackPath(stack, rendered.Attributes);
  return rendered;
}

std::string renderStackPath(const model::Stack& stack, const model::Attributes& attributes) {
  // Example: the path "{{ root }}/app" with root "/srv" renders to "/srv/app" and is passed to
  // model::JoinPath under "."; a path written as "/srv/app" is returned as it is.
  std::string path = renderString(stack.Path, attributes);
  // An attribute that fills in an absolute path is joined under the working directory, as a
  // path written so in the file is, so that no stack reaches outside the repository.
  if (!stack.Path.starts_with('/') && path.starts_with('/')) return model::JoinPath(".", path);
  return path;
}

model::Variables renderVariables(const model::Variables& variables,
                                 const model::Attributes& attributes) {
  model::Variables rendered;
  rendered.reserve(variables.size());
  for (const model::Variable& variable : variables) {
    rendered.push_back(renderVariable(variable, attributes));
  }
  return rendered;
}

model::Variable renderVariable(const model::Variable& variable,
                               const model::Attributes& attributes) {
  // Copies the whole variable, so every field except Path stays as configured.
  model::Variable rendered = variable;
  rendered.Path = renderString(variable.Path, attributes);
  return rendered;
}

model::Hooks renderHooks(const model::Hooks& hooks, const model::Attributes& attributes) {
  model::Hooks rendered;
  rendered.reserve(hooks.size());
  for (const model::Hook& hook : hooks) rendered.push_back(renderHook(hook, attributes));
  return rendered;
}

model::Hook renderHook(const model::Hook& hook, const model::Attributes& attributes) {
  // Copies first, then overwrites the four rendered fields; the rest of the hook is kept.
  model::Hook rendered = hook;
  rendered.Environment = renderStringSet(hook.Environment, attributes);
  rendered.Run = renderStrings(hook.Run, attributes);
  rendered.Image = renderString(hook.Image, attributes);
  rendered.Output = renderString(hook.Output, attributes);
  return rendered;
}

model::Attributes renderBackend(const model::Attributes& backend,
                                const model::Attributes& attributes) {
  model::Attributes rendered;
  // Keys are kept as written; only values are rendered.
  for (const auto& [key, value] : backend) rendered.emplace(key, renderString(value, attributes));
  return rendered;
}

std::vector<std::string> renderStrings(const std::vector<std::string>& texts,
                                       const model::Attributes& attributes) {
  std::vector<std::string> rendered;
  rendered.reserve(texts.size());
  for (const std::string& text : texts) rendered.push_back(renderString(text, attributes));
  return rendered;
}

model::StringSet renderStringSet(const model::StringSet& texts,
                                 const model::Attributes& attributes) {
  model::StringSet rendered;
  rendered.reserve(texts.size());
  for (const std::string& text : texts) rendered.push_back(renderString(text, attributes));
  return rendered;
}

// Only the opening "{{ " is sought, so a text that has it but names no known key still walks every
// attribute and comes back unchanged.
bool hasPlaceholder(std::string_view text) { return text.find("{{ ") != std::string_view::npos; }

std::string renderString(std::string_view text, const model::Attributes& attributes) {
  std::string current(text);
  // Most texts name no attribute; they need no search per key.
  if (!hasPlaceholder(current)) return current;
  for (const auto& [key, value] : attributes) {
    const std::string placeholder = "{{ " + key + " }}";
    // A key whose placeholder is absent is skipped before any counting or copying.
    if (current.find(placeholder) == std::string::npos) continue;
    std::size_t count = 0;
    // Each search resumes after the previous match, so matches are counted without overlap, just
    // as the replacement loop below finds them.
    for (auto at = current.find(placeholder); at != std::string::npos;
         at = current.find(placeholder, at + placeholder.size())) {
      ++count;
    }
    // Only a value longer than its placeholder can grow the text. The growth is compared with the
    // room left below the cap, and std::min keeps that room at zero when the text is already over
    // it. Example: "{{ a }}" is 7 characters, and a 1007-character value found 1100 times adds
    // 1,100,000 characters, which is over the 1,048,576 cap even for an empty text, so that key is
    // skipped.
    if (value.size() > placeholder.size() &&
        (value.size() - placeholder.size()) * count >
            kMaxRenderedSize - std::min(kMaxRenderedSize, current.size())) {
      continue;
    }
    std::string next;
    next.reserve(current.size() + count * value.size());
    size_t pos = 0;
    while (true) {
      size_t found = current.find(placeholder, pos);
      if (found == std::string::npos) break;
      next.append(current, pos, found - pos);
      next += value;
      // Resuming after the placeholder means the inserted value is not searched for this key
      // again.
      pos = found + placeholder.size();
    }
    next.append(current, pos);
    // The next key searches this result, including any placeholders inside inserted values.
    current = std::move(next);
  }
  return current;
}

}  // namespace stratoweft::templating
