#include "sync/wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace stratoweft::sync {
namespace internal {

// The waiting half of one WaitAny call. `winner` is claimed once, by the primitive that completes
// one of the call's alternatives (or by the call itself when its deadline passes); the mutex and
// condition variable only carry the wake-up.
class Waiter {
 public:
  std::atomic<int> winner{-1};
  std::mutex mu;
  std::condition_variable cv;
};

bool Claim(WaitNode& node) {
  int expected = -1;
  return node.waiter->winner.compare_exchange_strong(expected, node.index);
}

void Notify(WaitNode& node) {
  // Taking the waiter's mutex orders this against its check-then-sleep, so the wake-up cannot
  // fall between the two. The waiter stays alive meanwhile: it deregisters under the lock of the
  // primitive that our caller still holds.
  std::lock_guard lock(node.waiter->mu);
  node.waiter->cv.notify_one();
}

void WaitQueue::PushBack(WaitNode& node) {
  node.prev = tail_;
  node.next = nullptr;
  if (tail_) {
    tail_->next = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.queued = true;
}

void WaitQueue::Remove(WaitNode& node) {
  if (!node.queued) return;
  if (node.prev) {
    node.prev->next = node.next;
  } else {
    head_ = node.next;
  }
  if (node.next) {
    node.next->prev = node.prev;
  } else {
    tail_ = node.prev;
  }
  node.prev = node.next = nullptr;
  node.queued = false;
}

WaitNode* WaitQueue::ClaimFirst() {
  while (head_) {
    WaitNode* node = head_;
    Remove(*node);
    if (Claim(*node)) return node;
  }
  return nullptr;
}

}  // namespace internal

namespace {

using internal::Target;
using internal::WaitNode;

// Storage that stays on the stack for the usual handful of alternatives.
template <typename T, std::size_t N>
class SmallArray {
 public:
  explicit SmallArray(std::size_t n) {
    if (n > N) heap_ = std::make_unique<T[]>(n);
  }
  T* data() { return heap_ ? heap_.get() : inline_.data(); }

 private:
  std::array<T, N> inline_{};
  std::unique_ptr<T[]> heap_;
};

// Locks a set of targets in address order, so that two calls waiting on overlapping sets cannot
// deadlock; each target is locked once even when several alternatives use it.
class LockSet {
 public:
  LockSet(Target** targets, std::size_t n) : targets_(targets), n_(n) {
    std::sort(targets_, targets_ + n_, std::less<>());
    n_ = std::unique(targets_, targets_ + n_) - targets_;
  }
  void Lock() {
    for (std::size_t i = 0; i < n_; ++i) targets_[i]->mu().lock();
  }
  void Unlock() {
    for (std::size_t i = n_; i > 0; --i) targets_[i - 1]->mu().unlock();
  }

 private:
  Target** targets_;
  std::size_t n_;
};

}  // namespace

Alternative Alternative::Make(internal::Target* target, internal::Op op, void* value, bool* ok,
                              std::shared_ptr<const void> keep_alive) {
  Alternative alt;
  alt.target_ = target;
  alt.op_ = op;
  alt.value_ = value;
  alt.ok_ = ok;
  alt.keep_alive_ = std::move(keep_alive);
  return alt;
}

Alternative OnSignal(const Signal& signal) {
  return Alternative::Make(signal.target(), internal::Op::kSignal, nullptr, nullptr);
}

Alternative OnSignal(std::shared_ptr<const Signal> signal) {
  internal::Target* target = signal->target();
  return Alternative::Make(target, internal::Op::kSignal, nullptr, nullptr, std::move(signal));
}

Alternative OnAcquire(Semaphore& semaphore) {
  return Alternative::Make(semaphore.target(), internal::Op::kAcquire, nullptr, nullptr);
}

Alternative OnAcquire(std::shared_ptr<Semaphore> semaphore) {
  internal::Target* target = semaphore->target();
  return Alternative::Make(target, internal::Op::kAcquire, nullptr, nullptr, std::move(semaphore));
}

Alternative OnDeadline(std::chrono::steady_clock::time_point deadline) {
  Alternative alt;
  alt.deadline_ = deadline;
  return alt;
}

Alternative OnTimeout(std::chrono::steady_clock::duration timeout) {
  return OnDeadline(std::chrono::steady_clock::now() + timeout);
}

// Register first, then sleep, then deregister: the registration pass runs with the locks of all
// targets held, so no alternative can change state between its check and its registration, and
// nobody can claim this call before it sleeps. From then on whoever completes an alternative
// claims the call and does the work on its behalf (hands over the slot or the value) before it
// wakes it, so nothing is left to check after waking.
int WaitAny(std::span<const Alternative> alternatives) {
  const std::size_t n = alternatives.size();
  if (n == 0) return -1;

  internal::Waiter waiter;
  SmallArray<WaitNode, 6> node_storage(n);
  SmallArray<Target*, 6> target_storage(n);
  WaitNode* nodes = node_storage.data();
  Target** targets = target_storage.data();

  std::size_t target_count = 0;
  int deadline_index = -1;
  std::chrono::steady_clock::time_point deadline;
  for (std::size_t i = 0; i < n; ++i) {
    const Alternative& alt = alternatives[i];
    if (alt.target_) {
      targets[target_count++] = alt.target_;
      WaitNode& node = nodes[i];
      node.waiter = &waiter;
      node.index = static_cast<int>(i);
      node.op = alt.op_;
      node.value = alt.value_;
      node.ok = alt.ok_;
    } else if (deadline_index < 0 || alt.deadline_ < deadline) {
      deadline_index = static_cast<int>(i);
      deadline = alt.deadline_;
    }
  }
  LockSet locks(targets, target_count);

  locks.Lock();
  const auto now = deadline_index >= 0 ? std::chrono::steady_clock::now()
                                       : std::chrono::steady_clock::time_point();
  for (std::size_t i = 0; i < n; ++i) {
    const Alternative& alt = alternatives[i];
    const bool ready = alt.target_ ? alt.target_->TryLocked(nodes[i]) : now >= alt.deadline_;
    if (ready) {
      locks.Unlock();
      return static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (alternatives[i].target_) alternatives[i].target_->EnqueueLocked(nodes[i]);
  }
  locks.Unlock();

  {
    std::unique_lock lock(waiter.mu);
    if (deadline_index >= 0) {
      while (waiter.winner.load() < 0) {
        if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
          int expected = -1;
          waiter.winner.compare_exchange_strong(expected, deadline_index);
        }
      }
    } else {
      while (waiter.winner.load() < 0) waiter.cv.wait(lock);
    }
  }

  // Also for the node that won: taking its target's lock waits until the winner's primitive has
  // finished with this call's waiter and values.
  locks.Lock();
  for (std::size_t i = 0; i < n; ++i) {
    if (alternatives[i].target_) alternatives[i].target_->DequeueLocked(nodes[i]);
  }
  locks.Unlock();
  return waiter.winner.load();
}

}  // namespace stratoweft::sync
