#pragma once

#include <chrono>
#include <memory>

#include "sync/internal/wait_queue.h"

namespace stratoweft::sync {

// A one-shot flag: starts unset, Set() sets it for good and wakes every waiter, present and
// future. Shared between threads by std::shared_ptr; code that may only wait gets a
// std::shared_ptr<const Signal> (waiting is const, setting is not).
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Sets the flag; later calls do nothing. Never blocks on waiters.
  void Set();
  bool IsSet() const;

  // Blocks until the flag is set.
  void Wait() const;
  // Blocks until the flag is set or the deadline passes; returns IsSet().
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;

  // The primitive behind the alternatives of WaitAny; not for other callers.
  internal::Target* target() const { return &core_; }

 private:
  mutable internal::SignalCore core_;
};

// A new, unset signal.
std::shared_ptr<Signal> NewSignal();
// A new signal that is already set (for "nothing to wait for").
std::shared_ptr<Signal> NewSetSignal();

}  // namespace stratoweft::sync
