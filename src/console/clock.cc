/*
 * Provides the machine's steady Clock: Now reads std::chrono::steady_clock, while deadlines and
 * waits go straight to the sync library. SteadyClock hands every caller the same instance, built
 * on first use.
 */
#include "console/clock.h"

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

}  // namespace stratoweft::console
