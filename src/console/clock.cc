#include "console/clock.h"

#include <algorithm>

namespace stratoweft::console {

namespace {

class Steady final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  sync::Alternative At(TimePoint deadline) override { return sync::OnDeadline(deadline); }
  int WaitAny(std::span<const sync::Alternative> alternatives) override {
    return sync::WaitAny(alternatives);
  }
};

}  // namespace

std::shared_ptr<Clock> SteadyClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<Steady>();
  return clock;
}

Clock::TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

sync::Alternative ManualClock::At(TimePoint deadline) {
  std::shared_ptr<sync::Signal> signal = sync::NewSignal();
  std::lock_guard lock(mu_);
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
      if (t.deadline > now_) return t.signal.expired();
      if (auto s = t.signal.lock()) due.push_back(std::move(s));
      return true;
    });
  }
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

}  // namespace stratoweft::console
