#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "sync/signal.h"
#include "sync/wait.h"

namespace stratoweft::console {

// Time as the console loop sees it: the current instant, deadlines that can take part in a wait,
// and the wait itself. Injected so that tests can move time by hand instead of sleeping.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // An alternative for WaitAny below that fires when this clock reaches `deadline`.
  virtual sync::Alternative At(TimePoint deadline) = 0;
  // sync::WaitAny, for alternatives that may include this clock's deadlines.
  virtual int WaitAny(std::span<const sync::Alternative> alternatives) = 0;
};

// The steady clock of the machine.
std::shared_ptr<Clock> SteadyClock();

}  // namespace stratoweft::console
