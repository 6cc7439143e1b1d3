/*
 * A test clock whose time moves only through Advance. At registers a fresh signal in timers_ by
 * weak reference, Advance sets those whose deadlines it reaches, and WaitAny counts its entries
 * under mu_ so that AwaitWaits, woken through cv_, can tell when a waiting thread has registered
 * its deadlines.
 */
#include "support/manual_clock.h"

#include <algorithm>

namespace stratoweft::testing {

console::Clock::TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

sync::Alternative ManualClock::At(TimePoint deadline) {
  std::shared_ptr<sync::Signal> signal = sync::NewSignal();
  std::lock_guard lock(mu_);
  // A deadline at or before the current time is set at once and never enters timers_.
  if (deadline <= now_) {
    signal->Set();
  } else {
    // The wait holds the only strong reference, so a dropped deadline disappears by itself.
    timers_.push_back(Timer{deadline, signal});
  }
  return sync::OnSignal(std::shared_ptr<const sync::Signal>(std::move(signal)));
}

int ManualClock::WaitAny(std::span<const sync::Alternative> alternatives) {
  {
    std::lock_guard lock(mu_);
    ++waits_;
  }
  cv_.notify_all();
  return sync::WaitAny(alternatives);
}

int ManualClock::Advance(Duration d) {
  std::vector<std::shared_ptr<sync::Signal>> due;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    std::erase_if(timers_, [&](const Timer& t) {
      // A deadline still ahead is kept unless its wait has been dropped; one that is reached is
      // removed either way and fires only if someone still holds it.
      if (t.deadline > now_) return t.signal.expired();
      if (auto s = t.signal.lock()) due.push_back(std::move(s));
      return true;
    });
  }
  // Signals are set after mu_ is released.
  for (const auto& s : due) s->Set();
  return static_cast<int>(due.size());
}

void ManualClock::AwaitWaits(std::size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return waits_ >= n; });
}

std::size_t ManualClock::Waits() {
  std::lock_guard lock(mu_);
  return waits_;
}

}  // namespace stratoweft::testing
