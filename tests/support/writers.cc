/*
 * Collects writer output from any thread and lets a test block until some text appears. Write
 * appends under the mutex and wakes every waiter, WaitFor sleeps until the text shows up or the
 * limit passes, and String copies the buffer under the lock.
 */
#include "support/writers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace stratoweft::testing {

Error WatchWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  data_.append(data);
  cv_.notify_all();
  return {};
}

bool WatchWriter::WaitFor(std::string_view text, std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  // The predicate runs before any wait and searches the whole buffer, so text already written, or
  // split across several writes, still matches.
  const bool ok = cv_.wait_for(lock, limit, [&] { return data_.find(text) != std::string::npos; });
  EXPECT_TRUE(ok) << "\"" << text << "\" never arrived; got \"" << data_ << "\"";
  return ok;
}

std::string WatchWriter::String() {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace stratoweft::testing
