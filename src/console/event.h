#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "model/action.h"
#include "model/hook.h"
#include "model/stack.h"

namespace stratoweft::console {

// What happened to an execution (a Terraform action, a hook or a command).
enum class EventType : int {
  Started = 0,   // it has begun
  Failed = 1,    // it could not be run or has failed for good
  Success = 2,   // it has completed
  Error = 3,     // one attempt ended with an error; it may be tried again
  Aborting = 4,  // a stop was requested and it is being interrupted
  Aborted = 5,   // it was interrupted
};

// Key of an event's context.
using EventContext = std::string;
inline constexpr std::string_view kContextStack = "stack";          // a model::Stack
inline constexpr std::string_view kContextTerraform = "terraform";  // a model::Action
inline constexpr std::string_view kContextBefore = "before";        // a model::Hook
inline constexpr std::string_view kContextAfter = "after";          // a model::Hook

using ContextValue = std::variant<model::Stack, model::Action, model::Hook>;

struct Event {
  std::chrono::system_clock::time_point Time;
  EventType Type = EventType::Started;
  std::map<EventContext, ContextValue, std::less<>> Context;
  // The progress line for the user.
  std::string Message;
  // Captured output of the execution; empty for most events.
  std::string Output;
  // The command's standard output alone, when it was kept apart from Output (which then holds
  // its standard error): for a consumer that wants the command's data untouched.
  std::string Stdout;
  // Labels to print beside Output.
  std::vector<std::string> Margin;
  // Why the execution could not be started at all; the error report names it beside Message.
  stratoweft::Error Cause;
  // The exit status of the command whose end this event reports (Success, Error and Failed);
  // a stack's Failed after its last try has that try's. None for the other events, and where no
  // command ran to its exit: it could not be prepared or started, or a signal ended it.
  std::optional<int> ExitCode;
};

// Counts of the final outcomes among some events.
struct Tally {
  int success = 0;
  int fail = 0;
  int aborted = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

// A list of events; every selection keeps their order.
class Events : public std::vector<Event> {
 public:
  using std::vector<Event>::vector;

  // One error per Failed or Aborted event, whose text is the event's message, followed by its
  // cause when there is one.
  std::vector<stratoweft::Error> Errors() const;
  // The numbers of Success, Failed and Aborted events.
  console::Tally Tally() const;
  // The events whose context holds a stack named `name`.
  Events Stack(std::string_view name) const;
  // The events of Terraform actions.
  Events Terraform() const;
  // The events of before hooks, and those of after hooks.
  std::pair<Events, Events> Hooks() const;
};

}  // namespace stratoweft::console
