#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "sync/internal/wait_queue.h"
#include "sync/wait.h"

namespace stratoweft::sync {

// A queue between threads. Capacity 0 is a rendezvous: a send completes only when a receiver has
// taken the value, so the sender knows it was handed over. With capacity n > 0 a send completes
// as soon as the value is in the buffer. Values are received in the order in which they were
// sent (per sender; senders are served in arrival order).
//
// Close() ends the stream: receivers get the buffered values and then nullopt; sends after the
// close (and sends still blocked at the close) fail. Shared by std::shared_ptr (MakeChannel).
template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : core_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the value is taken (capacity 0) or buffered. Returns false, dropping the value,
  // if the channel is or gets closed first.
  bool Send(T value) {
    bool sent = false;
    WaitAny(OnSend(*this, value, &sent));
    return sent;
  }

  // Blocks until a value arrives; nullopt once the channel is closed and drained.
  std::optional<T> Receive() {
    std::optional<T> out;
    WaitAny(OnReceive(*this, out));
    return out;
  }

  // Takes a value if one is ready now (buffered or offered by a blocked sender); nullopt when
  // none is, whether or not the channel is closed.
  std::optional<T> TryReceive() {
    std::optional<T> out;
    bool ok = false;
    internal::WaitNode node;
    node.op = internal::Op::kReceive;
    node.value = &out;
    node.ok = &ok;
    std::lock_guard lock(core_.mu());
    if (!core_.TryLocked(node)) return std::nullopt;
    return out;
  }

  // Ends the stream; later calls do nothing.
  void Close() { core_.Close(); }
  bool Closed() const { return core_.Closed(); }
  std::size_t Capacity() const { return core_.Capacity(); }
  // Values waiting in the buffer (always 0 for a rendezvous channel).
  std::size_t Size() const { return core_.Size(); }

  // The primitive behind the alternatives of WaitAny; not for other callers.
  internal::Target* target() const { return &core_; }

 private:
  class Core final : public internal::ChannelCore {
   public:
    using ChannelCore::ChannelCore;

   private:
    void BufferPush(void* src) override { buffer_.push_back(std::move(*static_cast<T*>(src))); }
    void BufferPop(void* dst) override {
      static_cast<std::optional<T>*>(dst)->emplace(std::move(buffer_.front()));
      buffer_.pop_front();
    }
    void Transfer(void* dst, void* src) override {
      static_cast<std::optional<T>*>(dst)->emplace(std::move(*static_cast<T*>(src)));
    }
    void Reset(void* dst) override { static_cast<std::optional<T>*>(dst)->reset(); }

    std::deque<T> buffer_;
  };

  mutable Core core_;
};

template <typename T>
std::shared_ptr<Channel<T>> MakeChannel(std::size_t capacity = 0) {
  return std::make_shared<Channel<T>>(capacity);
}

// Fires when a value is received (stored in `out`) or when the channel is closed and drained
// (`out` is reset to nullopt). `out` is untouched when another alternative fires.
template <typename T>
Alternative OnReceive(Channel<T>& channel, std::optional<T>& out) {
  return Alternative::Make(channel.target(), internal::Op::kReceive, &out, nullptr);
}
template <typename T>
Alternative OnReceive(const std::shared_ptr<Channel<T>>& channel, std::optional<T>& out) {
  return Alternative::Make(channel->target(), internal::Op::kReceive, &out, nullptr, channel);
}

// Fires when `value` has been handed over (moved from) or when the channel is or gets closed
// (`value` is left as it was). `*sent`, when given, tells which of the two happened. When another
// alternative fires, `value` is untouched and nothing was sent.
template <typename T>
Alternative OnSend(Channel<T>& channel, T& value, bool* sent = nullptr) {
  return Alternative::Make(channel.target(), internal::Op::kSend, &value, sent);
}
template <typename T>
Alternative OnSend(const std::shared_ptr<Channel<T>>& channel, T& value, bool* sent = nullptr) {
  return Alternative::Make(channel->target(), internal::Op::kSend, &value, sent, channel);
}

}  // namespace stratoweft::sync
