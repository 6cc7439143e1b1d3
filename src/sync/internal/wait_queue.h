#pragma once

// Building blocks shared by the waitable primitives. Nothing here is meant for code outside
// src/sync/; the behaviour lives in wait.cc.

#include <cstddef>
#include <mutex>

namespace stratoweft::sync::internal {

class Waiter;  // one per blocked WaitAny call; defined in wait.cc

enum class Op { kSignal, kAcquire, kSend, kReceive };

// One registration of a waiter with one primitive. It lives on the waiting thread's stack for
// the duration of a WaitAny call and is linked into the primitive's queue while the thread sleeps.
struct WaitNode {
  Waiter* waiter = nullptr;
  int index = 0;  // the alternative reported when this node wins
  Op op = Op::kSignal;
  void* value = nullptr;  // kSend: the T to move from; kReceive: the std::optional<T> to fill
  bool* ok = nullptr;     // kSend/kReceive: set to whether a value moved (false: closed)
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool queued = false;
};

// Claims the node's waiter for this node: only the first claim of a waiter succeeds, so a waiter
// blocked on several primitives is completed by exactly one of them. Call with the lock of the
// primitive that holds the node.
bool Claim(WaitNode& node);
// Wakes the claimed waiter. Call after Claim succeeded and after the primitive finished its part
// of the operation, still under the primitive's lock (the waiter leaves only after taking it).
void Notify(WaitNode& node);

// FIFO of registered nodes (intrusive, no allocation).
class WaitQueue {
 public:
  bool Empty() const { return head_ == nullptr; }
  void PushBack(WaitNode& node);
  // Unlinks the node if it is still queued.
  void Remove(WaitNode& node);
  // Unlinks nodes from the front until one can be claimed; returns it, or nullptr. Nodes whose
  // waiter was already claimed elsewhere are dropped: their owners are on their way out.
  WaitNode* ClaimFirst();

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

// A primitive that WaitAny can wait on. WaitAny takes the locks of every target involved (in
// address order) around its registration pass and its deregistration pass.
class Target {
 public:
  virtual ~Target() = default;
  std::mutex& mu() { return mu_; }

  // With mu() held: completes the node's operation at once if it can (without blocking).
  virtual bool TryLocked(WaitNode& node) = 0;
  // With mu() held: queues the node so that a later state change can complete and claim it.
  virtual void EnqueueLocked(WaitNode& node) = 0;
  // With mu() held: removes the node if it is still queued.
  virtual void DequeueLocked(WaitNode& node) = 0;

 protected:
  std::mutex mu_;
};

class SignalCore : public Target {
 public:
  bool IsSet();
  void Set();

  bool TryLocked(WaitNode& node) override;
  void EnqueueLocked(WaitNode& node) override;
  void DequeueLocked(WaitNode& node) override;

 private:
  bool set_ = false;
  WaitQueue waiters_;
};

class SemaphoreCore : public Target {
 public:
  explicit SemaphoreCore(long count) : available_(count) {}
  long Available();
  bool TryAcquire();
  void Release();

  bool TryLocked(WaitNode& node) override;
  void EnqueueLocked(WaitNode& node) override;
  void DequeueLocked(WaitNode& node) override;

 private:
  long available_;
  WaitQueue waiters_;
};

// The type-independent half of Channel<T>: queues, counters and the hand-over rules. The typed
// half moves values through the hooks below, always under mu().
class ChannelCore : public Target {
 public:
  explicit ChannelCore(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Capacity() const { return capacity_; }
  std::size_t Size();
  bool Closed();
  void Close();

  bool TryLocked(WaitNode& node) override;
  void EnqueueLocked(WaitNode& node) override;
  void DequeueLocked(WaitNode& node) override;

 protected:
  // Moves *src (a T) to the back of the buffer.
  virtual void BufferPush(void* src) = 0;
  // Moves the front of the buffer into *dst (a std::optional<T>) and drops it from the buffer.
  virtual void BufferPop(void* dst) = 0;
  // Moves *src (a T) into *dst (a std::optional<T>).
  virtual void Transfer(void* dst, void* src) = 0;
  // Resets *dst (a std::optional<T>) to empty.
  virtual void Reset(void* dst) = 0;

 private:
  bool TrySendLocked(WaitNode& node);
  bool TryReceiveLocked(WaitNode& node);

  const std::size_t capacity_;
  std::size_t size_ = 0;
  bool closed_ = false;
  WaitQueue senders_;
  WaitQueue receivers_;
};

}  // namespace stratoweft::sync::internal
