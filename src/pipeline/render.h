#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "console/event.h"
#include "console/update.h"

// What the pipelines that print a stream of updates share: the clock they render with, the
// history of events, and the part of an update's text that does not depend on the pipeline.
namespace stratoweft::pipeline {

class Tails;

using Time = std::chrono::system_clock::time_point;

// How the console stream batches events: quiet events are collected for `Buffer` after the last
// news before they are printed together; a status checkpoint is printed every `Checkpoints`
// (zero: none).
struct ConsoleOptions {
  std::chrono::nanoseconds Buffer{};
  std::chrono::nanoseconds Checkpoints{};
  // Draw a live board on this terminal, the descriptor behind the printing writer; -1: print
  // plainly, every update appended.
  int LiveTerminal = -1;
};

// The wall clock as the renderers see it: the present, and a moment as local calendar time.
// Injected so that tests can fix both.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual Time Now() const;
  virtual std::tm Local(Time t) const;
};

// The machine's clock in the local zone.
const WallClock& SystemWallClock();

// Events of one stack or one phase, in order; they point into a State.
using EventRefs = std::vector<const console::Event*>;

// Every event received so far, in order, with an index by stack name so that one stack's events
// are found without going through everybody else's.
class State {
 public:
  void Append(const console::Events& events);
  const console::Events& All() const { return events_; }
  // The events whose context holds a stack called `name`.
  EventRefs Stack(std::string_view name) const;
  // One error per Failed or Aborted event, with the event's message.
  std::vector<Error> Errors() const { return events_.Errors(); }

 private:
  console::Events events_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_stack_;
};

// The text of one update before any table: its output beside its margin (as it is without one)
// and an empty line, a time-stamped bold line per message at `now`, then an empty line.
std::string sprintHead(const console::Update& update, const WallClock& clock, Time now);
// Only the output part of that: the output beside its margin and a line feed; nothing for an
// update without output.
std::string sprintOutput(const console::Update& update);

}  // namespace stratoweft::pipeline
