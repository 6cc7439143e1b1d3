/*
 * Builds a console event for a stack, adding the action or hook as extra context when the subject
 * has one. It fills the message format for the event's type with named fields and sets the margin
 * labels. Fields the subject lacks stay empty strings, so a format naming {action} on a hook event
 * prints nothing there.
 */
#include "pipeline/events.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace stratoweft::pipeline {

console::Event MakeEvent(console::EventType et, const MessageFormats& formats,
                         const Subject& subject, std::string output) {
  const model::Stack& stack = *subject.Stack;
  console::Event e;
  e.Time = std::chrono::system_clock::now();
  e.Type = et;
  e.Context.emplace(std::string(console::kContextStack), stack);
  std::string action, verbing, verbed, hook;
  if (subject.Action != nullptr) {
    e.Context.emplace(std::string(console::kContextTerraform), *subject.Action);
    action = subject.Action->name();
    verbing = subject.Action->Verbing();
    verbed = subject.Action->Verbed();
  }
  if (subject.Hook != nullptr) {
    e.Context.emplace(std::string(subject.Phase), *subject.Hook);
    hook = subject.Hook->Name;
  }
  // The format is picked by the type's numeric value; with fmt::runtime it is only checked here,
  // and a bad format or unknown field throws fmt's format error.
  e.Message = fmt::format(fmt::runtime(formats[static_cast<std::size_t>(et)]),
                          fmt::arg("stack", stack.Name), fmt::arg("action", action),
                          fmt::arg("verbing", verbing), fmt::arg("verbed", verbed),
                          fmt::arg("hook", hook), fmt::arg("phase", subject.Phase));
  e.Output = std::move(output);
  if (subject.Margin) {
    if (subject.Hook != nullptr) {
      e.Margin = {hook, std::string(subject.Phase), stack.Name};
    } else {
      e.Margin = {stack.Name};
    }
  }
  return e;
}

}  // namespace stratoweft::pipeline
