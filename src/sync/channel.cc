/*
 * Implements the type-independent hand-over rules of a channel, always under its mutex. A send
 * goes straight to the longest-waiting receiver; failing that, into the buffer while there is
 * room; otherwise it waits. A receive takes from the buffer first and then from a waiting sender.
 * Close fails every queued waiter that has not already been claimed elsewhere.
 */
#include "sync/channel.h"

namespace stratoweft::sync::internal {

namespace {
// ok is optional: OnReceive passes nullptr, so only senders and TryReceive learn the outcome.
void Report(WaitNode& node, bool ok) {
  if (node.ok) *node.ok = ok;
}
}  // namespace

std::size_t ChannelCore::Size() {
  std::lock_guard lock(mu_);
  return size_;
}

bool ChannelCore::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void ChannelCore::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  // Blocked receivers exist only while the buffer is empty, so they see the end of the stream.
  while (WaitNode* receiver = receivers_.ClaimFirst()) {
    Reset(receiver->value);
    Report(*receiver, false);
    Notify(*receiver);
  }
  while (WaitNode* sender = senders_.ClaimFirst()) {
    Report(*sender, false);
    Notify(*sender);
  }
}

bool ChannelCore::TryLocked(WaitNode& node) {
  return node.op == Op::kSend ? TrySendLocked(node) : TryReceiveLocked(node);
}

bool ChannelCore::TrySendLocked(WaitNode& node) {
  // Closed is checked first, so a send on a closed channel fails at once instead of blocking.
  if (closed_) {
    Report(node, false);
    return true;
  }
  if (WaitNode* receiver = receivers_.ClaimFirst()) {
    Transfer(receiver->value, node.value);
    Report(*receiver, true);
    Notify(*receiver);
    Report(node, true);
    return true;
  }
  // With capacity 0 this never holds, so a rendezvous send waits for a receiver.
  if (size_ < capacity_) {
    BufferPush(node.value);
    ++size_;
    Report(node, true);
    return true;
  }
  return false;
}

bool ChannelCore::TryReceiveLocked(WaitNode& node) {
  if (size_ > 0) {
    BufferPop(node.value);
    --size_;
    // The buffer has room again: the longest-blocked sender's value moves in behind the others.
    if (WaitNode* sender = senders_.ClaimFirst()) {
      BufferPush(sender->value);
      ++size_;
      Report(*sender, true);
      Notify(*sender);
    }
    Report(node, true);
    return true;
  }
  // With an empty buffer, a waiting sender's value moves directly into this receiver.
  if (WaitNode* sender = senders_.ClaimFirst()) {
    Transfer(node.value, sender->value);
    Report(*sender, true);
    Notify(*sender);
    Report(node, true);
    return true;
  }
  // Closed is checked last, so buffered and offered values drain before nullopt.
  if (closed_) {
    Reset(node.value);
    Report(node, false);
    return true;
  }
  return false;
}

void ChannelCore::EnqueueLocked(WaitNode& node) {
  (node.op == Op::kSend ? senders_ : receivers_).PushBack(node);
}

void ChannelCore::DequeueLocked(WaitNode& node) {
  (node.op == Op::kSend ? senders_ : receivers_).Remove(node);
}

}  // namespace stratoweft::sync::internal
