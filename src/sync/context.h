#pragma once

#include <memory>
#include <utility>

#include "base/error.h"
#include "sync/signal.h"
#include "sync/wait.h"

namespace stratoweft::sync {

// Err() of a context cancelled without a cause: "context canceled".
extern const Error ErrCanceled;

namespace internal {
class ContextNode;
}

class CancelFunc;

// A node of a cancellation tree, passed by value (copies share the node). Cancelling a context
// cancels every context derived from it, never its parent. The default-constructed context is
// Background(): it is never cancelled.
class Context {
 public:
  Context() = default;

  // Set once the context is cancelled; for waiting (OnDone, OnSignal). When it fires, every
  // context derived from this one is cancelled already.
  std::shared_ptr<const Signal> Done() const;
  // Empty while the context is live; afterwards the reason: ErrCanceled, or the cause given to
  // the cancel function (a child reports the reason of the ancestor that was cancelled).
  Error Err() const;
  // Done()->IsSet(), without the signal's shared_ptr copy.
  bool Canceled() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  explicit Context(std::shared_ptr<internal::ContextNode> node) : node_(std::move(node)) {}

  std::shared_ptr<internal::ContextNode> node_;  // nullptr: Background
};

// Cancels the context it was made with. Copyable; calling it more than once, from any thread,
// does nothing after the first call. Call it when the context is no longer needed as well: until
// then the parent keeps the child alive.
class CancelFunc {
 public:
  CancelFunc() = default;
  // Cancels with ErrCanceled.
  void operator()() const;
  // Cancels with `cause` (ErrCanceled if it is empty).
  void operator()(Error cause) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  explicit CancelFunc(std::shared_ptr<internal::ContextNode> node) : node_(std::move(node)) {}

  std::shared_ptr<internal::ContextNode> node_;
};

// The root context: never cancelled.
Context Background();

// A child of `parent` and the function that cancels it. The child is cancelled when the function
// is called or when the parent is cancelled; if the parent already is, the child starts cancelled
// with the parent's reason.
//   auto [ctx, cancel] = WithCancel(parent);
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// Fires when the context is cancelled.
Alternative OnDone(const Context& context);

}  // namespace stratoweft::sync
