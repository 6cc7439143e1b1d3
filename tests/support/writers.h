#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/stream.h"
#include "support/deadline.h"

namespace stratoweft::testing {

// Fails every write with "disk full"; with a budget, only the writes that no longer fit into it,
// keeping what it accepted.
class FailingWriter final : public output::Writer {
 public:
  FailingWriter() = default;
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}

  Error Write(std::string_view data) override {
    ++calls_;
    if (!budget_ || data.size() > *budget_) return Error::New("disk full");
    *budget_ -= data.size();
    data_.append(data);
    return {};
  }
  const std::string& str() const { return data_; }
  int calls() const { return calls_; }

 private:
  std::optional<std::size_t> budget_;
  std::string data_;
  int calls_ = 0;
};

// Collects what is written from any thread and lets a test wait until some text has arrived, so
// that it synchronises on output instead of on time.
class WatchWriter final : public output::Writer {
 public:
  Error Write(std::string_view data) override;
  // Blocks until `text` has been written; fails the test when it has not within `limit` (a hang,
  // not a timing assumption).
  bool WaitFor(std::string_view text, std::chrono::steady_clock::duration limit = kEventDeadline);
  std::string String();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_;
};

}  // namespace stratoweft::testing
