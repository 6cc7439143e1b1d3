#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace stratoweft::testing {

// How long a test waits for an event before it fails: far more than any event here needs, even
// under ThreadSanitizer on a busy machine, and well inside ctest's limit for a whole binary.
inline constexpr std::chrono::seconds kEventDeadline{60};

// Checks `ready` until it holds or `limit` has passed; returns whether it held. For events that
// nothing notifies, such as a signal leaving the pending set.
template <typename Ready>
bool Eventually(Ready ready, std::chrono::steady_clock::duration limit = kEventDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Guards a wait that cannot take a deadline itself (joining a thread, reaping a child): unless
// disarmed within `limit`, it fails the test with `what` and runs `unblock`, which must end the
// wait (for example by killing the child waited for), so that the test reports the hang instead
// of stalling until ctest stops the whole binary.
class Watchdog {
 public:
  Watchdog(std::string what, std::function<void()> unblock,
           std::chrono::steady_clock::duration limit = kEventDeadline)
      : what_(std::move(what)), unblock_(std::move(unblock)) {
    thread_ = std::thread([this, limit, deadline = std::chrono::steady_clock::now() + limit] {
      std::unique_lock lock(mu_);
      if (cv_.wait_until(lock, deadline, [this] { return disarmed_; })) return;
      ADD_FAILURE() << "no " << what_ << " within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
      unblock_();
    });
  }
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Disarm() {
    {
      std::lock_guard lock(mu_);
      disarmed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string what_;
  std::function<void()> unblock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::thread thread_;
};

// For a Watchdog over a wait that nothing can end from outside: after the failure is printed,
// the binary stops at once.
inline void AbortHungTest() {
  std::fflush(stdout);
  std::abort();
}

}  // namespace stratoweft::testing
