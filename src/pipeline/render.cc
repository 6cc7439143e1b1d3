/*
 * Provides the rendering pieces shared by the printing pipelines: the system wall clock, the event
 * history and the text at the head of each update. State::Append stores each event's position
 * under the stack named in its context, so Stack can later hand back pointers to just that stack's
 * events in order. sprintHead builds on sprintOutput and adds the time-stamped message lines and a
 * closing empty line.
 */
#include "pipeline/render.h"

#include <fmt/format.h>

#include <variant>

#include "output/colour.h"
#include "output/margin.h"
#include "output/stream.h"

namespace stratoweft::pipeline {

namespace {

// Null when the context has no stack entry or that entry holds another alternative; otherwise the
// name inside the event itself.
const std::string* stackName(const console::Event& e) {
  auto it = e.Context.find(console::kContextStack);
  if (it == e.Context.end()) return nullptr;
  const auto* stack = std::get_if<model::Stack>(&it->second);
  return stack == nullptr ? nullptr : &stack->Name;
}

}  // namespace

Time WallClock::Now() const { return std::chrono::system_clock::now(); }

std::tm WallClock::Local(Time t) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

const WallClock& SystemWallClock() {
  static const WallClock clock;
  return clock;
}

void State::Append(const console::Events& events) {
  for (const console::Event& e : events) {
    // The position is read before push_back, so it is exactly the index this event gets in
    // events_.
    if (const std::string* name = stackName(e)) by_stack_[*name].push_back(events_.size());
    events_.push_back(e);
  }
}

EventRefs State::Stack(std::string_view name) const {
  EventRefs out;
  // An unknown name gives an empty list.
  auto it = by_stack_.find(std::string(name));
  if (it == by_stack_.end()) return out;
  out.reserve(it->second.size());
  for (std::size_t i : it->second) out.push_back(&events_[i]);
  return out;
}

std::string sprintHead(const console::Update& update, const WallClock& clock, Time now) {
  std::string text = sprintOutput(update);
  if (!update.Messages.empty()) {
    // The local time is taken once, so every message of one update carries the same stamp, e.g.
    // "14:03:07 > message".
    const std::tm tm = clock.Local(now);
    const std::string stamp = fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
    const output::Colour bold(output::Attribute::kBold);
    for (const std::string& message : update.Messages) {
      text += stamp;
      text += " > ";
      bold.AppendTo(text, message);
      text += '\n';
    }
  }
  text += '\n';
  return text;
}

std::string sprintOutput(const console::Update& update) {
  std::string text;
  if (update.Output) {
    if (!update.Margin.empty()) {
      output::StringWriter w;
      output::StringReader r(*update.Output);
      // The margin is written beside each line of the output through a string writer; without a
      // margin the output is copied as it is.
      output::Margin(w, r, update.Margin);
      text = w.Take();
    } else {
      text = *update.Output;
    }
    text += '\n';
  }
  return text;
}

}  // namespace stratoweft::pipeline
