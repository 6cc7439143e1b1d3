#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "console/clock.h"
#include "sync/signal.h"
#include "sync/wait.h"

namespace stratoweft::testing {

// A clock that only moves when told to. Waits on its deadlines end when Advance reaches them.
//
// A test that drives a waiting thread needs to know that the thread has set its deadlines before
// it moves time; AwaitWaits gives that point: the thread's n-th call of WaitAny has begun, and
// deadlines are registered before that call.
class ManualClock final : public console::Clock {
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

}  // namespace stratoweft::testing
