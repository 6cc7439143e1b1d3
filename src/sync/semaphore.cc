/*
 * Counts free slots under one mutex and keeps a queue of blocked WaitAny acquirers. Release hands
 * its slot straight to the first waiter it can claim, or else adds it to the count. TryLocked
 * takes one from the count for both TryAcquire and WaitAny's ready check.
 */
#include "sync/semaphore.h"

#include <algorithm>

#include "sync/wait.h"

namespace stratoweft::sync {
namespace internal {

long SemaphoreCore::Available() {
  std::lock_guard lock(mu_);
  return available_;
}

bool SemaphoreCore::TryAcquire() {
  std::lock_guard lock(mu_);
  // TryLocked ignores its node, so a local one is enough.
  WaitNode unused;
  return TryLocked(unused);
}

void SemaphoreCore::Release() {
  std::lock_guard lock(mu_);
  // A blocked acquirer gets the slot directly, so a newcomer cannot overtake it.
  if (WaitNode* node = waiters_.ClaimFirst()) {
    Notify(*node);
    return;
  }
  ++available_;
}

bool SemaphoreCore::TryLocked(WaitNode&) {
  if (available_ == 0) return false;
  --available_;
  return true;
}

void SemaphoreCore::EnqueueLocked(WaitNode& node) { waiters_.PushBack(node); }
void SemaphoreCore::DequeueLocked(WaitNode& node) { waiters_.Remove(node); }

}  // namespace internal

// core_ is built from the clamped capacity_, which is declared before it; a count of 0 gives 1.
Semaphore::Semaphore(long count) : capacity_(std::max(count, 1L)), core_(capacity_) {}

void Semaphore::Acquire() { WaitAny(OnAcquire(*this)); }
bool Semaphore::TryAcquire() { return core_.TryAcquire(); }
void Semaphore::Release() { core_.Release(); }
long Semaphore::Available() const { return core_.Available(); }

std::shared_ptr<Semaphore> NewSemaphore(long count) { return std::make_shared<Semaphore>(count); }

}  // namespace stratoweft::sync
