#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "execute/writer.h"
#include "support/deadline.h"

namespace stratoweft::testing {

// A writer that lets a test wait until some text has arrived, so that tests synchronise on a
// child's output instead of on time.
class WatchWriter final : public execute::Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    data_.append(data);
    cv_.notify_all();
    return {};
  }
  // True once `text` has arrived; false when it has not within the deadline.
  [[nodiscard]] bool WaitFor(std::string_view text,
                             std::chrono::steady_clock::duration limit = kEventDeadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return data_.find(text) != std::string::npos; });
  }
  std::string String() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_;
};

}  // namespace stratoweft::testing
