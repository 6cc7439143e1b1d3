#pragma once

#include <memory>
#include <utility>

#include "sync/internal/wait_queue.h"

namespace stratoweft::sync {

// A counting semaphore. Slots may be taken and given back by different threads. Acquisition can
// be one alternative of WaitAny (OnAcquire): it takes a slot only when it is the alternative that
// fires, so losing to another alternative never costs a slot. Blocked acquirers are served in
// arrival order.
class Semaphore {
 public:
  // `count` free slots; a count below 1 is treated as 1.
  explicit Semaphore(long count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Blocks until a slot is free and takes it.
  void Acquire();
  // Takes a slot if one is free now.
  bool TryAcquire();
  // Gives one slot back (to the longest-waiting acquirer, if any). Releasing more slots than
  // were acquired is a programming error.
  void Release();

  long Capacity() const { return capacity_; }
  // Free slots at this moment (for tests and diagnostics).
  long Available() const;

  // The primitive behind the alternatives of WaitAny; not for other callers.
  internal::Target* target() const { return &core_; }

 private:
  const long capacity_;
  mutable internal::SemaphoreCore core_;
};

std::shared_ptr<Semaphore> NewSemaphore(long count);

// One slot already taken from a semaphore, given back when this is destroyed, on every path out
// of the job that holds it.
class SemaphoreSlot {
 public:
  explicit SemaphoreSlot(std::shared_ptr<Semaphore> sem) : sem_(std::move(sem)) {}
  SemaphoreSlot(const SemaphoreSlot&) = delete;
  SemaphoreSlot& operator=(const SemaphoreSlot&) = delete;
  ~SemaphoreSlot() { sem_->Release(); }

 private:
  std::shared_ptr<Semaphore> sem_;
};

}  // namespace stratoweft::sync
