/*
 * Keeps a one-shot flag under a mutex, with a queue of WaitAny waiters. Set turns the flag on once
 * and wakes every waiter it can claim. From then on TryLocked reports ready without consuming
 * anything, so every later wait returns at once.
 */
#include "sync/signal.h"

#include "sync/wait.h"

namespace stratoweft::sync {
namespace internal {

bool SignalCore::IsSet() {
  std::lock_guard lock(mu_);
  return set_;
}

void SignalCore::Set() {
  std::lock_guard lock(mu_);
  // A repeated Set returns without touching the queue.
  if (set_) return;
  set_ = true;
  while (WaitNode* node = waiters_.ClaimFirst()) Notify(*node);
}

// Reading the flag never clears it, so every waiter sees the same set signal.
bool SignalCore::TryLocked(WaitNode&) { return set_; }
void SignalCore::EnqueueLocked(WaitNode& node) { waiters_.PushBack(node); }
void SignalCore::DequeueLocked(WaitNode& node) { waiters_.Remove(node); }

}  // namespace internal

void Signal::Set() { core_.Set(); }

bool Signal::IsSet() const { return core_.IsSet(); }

void Signal::Wait() const { WaitAny(OnSignal(*this)); }

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  enum class Woke { kSet, kDeadline };
  // The signal comes first, so a signal already set at a passed deadline still gives true.
  return WaitAny<Woke>(OnSignal(*this), OnDeadline(deadline)) == Woke::kSet;
}

bool Signal::WaitFor(std::chrono::steady_clock::duration timeout) const {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

std::shared_ptr<Signal> NewSignal() { return std::make_shared<Signal>(); }

std::shared_ptr<Signal> NewSetSignal() {
  auto signal = std::make_shared<Signal>();
  signal->Set();
  return signal;
}

}  // namespace stratoweft::sync
