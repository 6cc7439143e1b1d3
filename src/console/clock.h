#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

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

// A clock that only moves when told to. Waits on its deadlines end when Advance reaches them.
//
// A test that drives a waiting thread needs to know that the thread has set its deadlines before
// it moves time; AwaitWaits gives that point: the thread's n-th call of WaitAny has begun, and
// deadlines are registered before that call.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint() + std::chrono::hours(1)) : now_(start) {}

  TimePoint Now() override;
  sync::Alternative At(TimePoint deadline) override;
  int WaitAny(std::span<const sync::Alternative> alternatives) override;

  // Moves time on by `d` and fires every deadline reached; returns how many fired (deadlines
  // that nobody waits for any more do not count).
  int Advance(Duration d);
  // Blocks until WaitAny has been entered at least `n` times in all.
  void AwaitWaits(std::size_t n);
  std::size_t Waits();

 private:
  struct Timer {
    TimePoint deadline;
    std::weak_ptr<sync::Signal> signal;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  std::vector<Timer> timers_;
  std::size_t waits_ = 0;
};

}  // namespace stratoweft::console
