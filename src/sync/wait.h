#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "sync/internal/wait_queue.h"
#include "sync/semaphore.h"
#include "sync/signal.h"

namespace stratoweft::sync {

// One way in which a WaitAny call can end. Build them with OnSignal, OnAcquire, OnDeadline,
// OnTimeout (here) and OnReceive, OnSend (channel.h), OnDone (context.h). An alternative refers to
// its primitive and to the caller's variables: use it in the WaitAny call of the same statement,
// or keep everything it refers to alive while it is in use.
class Alternative {
 public:
  // For the typed channel alternatives in channel.h; not for other callers.
  static Alternative Make(internal::Target* target, internal::Op op, void* value, bool* ok,
                          std::shared_ptr<const void> keep_alive = nullptr);

 private:
  friend Alternative OnSignal(const Signal& signal);
  friend Alternative OnSignal(std::shared_ptr<const Signal> signal);
  friend Alternative OnAcquire(Semaphore& semaphore);
  friend Alternative OnAcquire(std::shared_ptr<Semaphore> semaphore);
  friend Alternative OnDeadline(std::chrono::steady_clock::time_point deadline);
  friend int WaitAny(std::span<const Alternative> alternatives);

  Alternative() = default;

  internal::Target* target_ = nullptr;  // nullptr: a deadline
  internal::Op op_ = internal::Op::kSignal;
  void* value_ = nullptr;
  bool* ok_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  std::shared_ptr<const void> keep_alive_;
};

// Fires when the signal is set.
Alternative OnSignal(const Signal& signal);
Alternative OnSignal(std::shared_ptr<const Signal> signal);
// Fires by taking one slot of the semaphore; the caller then holds it and must Release it.
Alternative OnAcquire(Semaphore& semaphore);
Alternative OnAcquire(std::shared_ptr<Semaphore> semaphore);
// Fires when the steady clock reaches `deadline` (at once if it has passed).
Alternative OnDeadline(std::chrono::steady_clock::time_point deadline);
// Fires `timeout` after the alternative is made.
Alternative OnTimeout(std::chrono::steady_clock::duration timeout);

// Blocks until the first of the alternatives fires and returns its position (0-based, in
// argument order). Exactly one alternative takes effect: the others take no slot, move no value
// and leave every primitive as they found it. When several are ready on entry, the earliest in
// argument order wins (so put the alternative that must take precedence first). Returns -1 at once
// for an empty list.
int WaitAny(std::span<const Alternative> alternatives);

template <typename... Alternatives>
requires(sizeof...(Alternatives) > 0 && (std::is_convertible_v<Alternatives, Alternative> &&
                                         ...)) int WaitAny(Alternatives&&... alternatives) {
  const Alternative list[] = {Alternative(std::forward<Alternatives>(alternatives))...};
  return WaitAny(std::span<const Alternative>(list));
}

// The same, with the position as the caller's enumeration, whose enumerators name the
// alternatives in argument order:
//   enum class Woke { kCancelled, kAcquired };
//   if (sync::WaitAny<Woke>(OnDone(ctx), OnAcquire(sem)) == Woke::kCancelled) return;
template <typename Which, typename... Alternatives>
requires(std::is_enum_v<Which> && sizeof...(Alternatives) > 0 &&
         (std::is_convertible_v<Alternatives, Alternative> && ...)) Which
    WaitAny(Alternatives&&... alternatives) {
  return static_cast<Which>(WaitAny(std::forward<Alternatives>(alternatives)...));
}

}  // namespace stratoweft::sync
