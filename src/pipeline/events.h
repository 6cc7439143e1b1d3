#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "console/event.h"
#include "model/action.h"
#include "model/hook.h"
#include "model/stack.h"
#include "sync/channel.h"
#include "sync/thread.h"

namespace stratoweft::pipeline {

using EventQueue = std::shared_ptr<sync::Channel<console::Event>>;

// The event stream of one pipeline run. `events` is closed after the last job has ended; the
// stream's task is joined when this object goes, so keep it until the queue is drained.
struct EventStream {
  EventQueue events;
  sync::Thread task;
};

// The progress lines of one kind of execution, one per event type in the order of EventType's
// values. They are fmt formats over the named fields {stack}, {action}, {verbing}, {verbed},
// {hook} and {phase}; a kind uses those that its executions have.
using MessageFormats = std::array<std::string_view, 6>;

// What an event is about. The stack is always there; an action makes it a Terraform event, a
// hook (with its phase, "before" or "after") a hook event.
struct Subject {
  const model::Stack* Stack = nullptr;
  const model::Action* Action = nullptr;
  const model::Hook* Hook = nullptr;
  std::string_view Phase;
  // Whether the captured output is printed beside labels: the hook's name, the phase and the
  // stack's name for hooks, the stack's name otherwise.
  bool Margin = true;
};

// The event of type `et` for `subject`, stamped now, with the message of `formats` for its type.
console::Event MakeEvent(console::EventType et, const MessageFormats& formats,
                         const Subject& subject, std::string output);

}  // namespace stratoweft::pipeline
