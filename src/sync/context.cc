#include "sync/context.h"

#include <list>
#include <mutex>

namespace stratoweft::sync {

const Error ErrCanceled = Error::New("context canceled");

namespace internal {

class ContextNode {
 public:
  std::mutex mu;
  const std::shared_ptr<Signal> done = NewSignal();
  Error err;                                         // guarded by mu
  std::list<std::shared_ptr<ContextNode>> children;  // guarded by mu

  // Where this node sits in its parent's list; guarded by the parent's mu.
  std::weak_ptr<ContextNode> parent;
  std::list<std::shared_ptr<ContextNode>>::iterator position;
  bool linked = false;
};

namespace {

// Whether a cancelled node leaves its parent's list of children. Descendants of a cancelled
// node need not: the whole list is dropped with its owner.
enum class Unlink { kNo, kFromParent };

// Locks are taken one at a time (a node's, then its parent's or children's), never nested, so
// cancellations racing up and down the tree cannot deadlock.
void Cancel(const std::shared_ptr<ContextNode>& node, const Error& cause, Unlink unlink) {
  std::list<std::shared_ptr<ContextNode>> children;
  {
    std::lock_guard lock(node->mu);
    if (node->err) return;
    node->err = cause;
    children.swap(node->children);
    for (auto& child : children) child->linked = false;
  }
  // Descendants first: whoever wakes up on this node's signal finds the whole subtree cancelled.
  // The reason was set above, so it is in place before any signal of the subtree fires.
  for (auto& child : children) Cancel(child, cause, Unlink::kNo);
  node->done->Set();

  if (unlink == Unlink::kNo) return;
  if (auto parent = node->parent.lock()) {
    std::lock_guard lock(parent->mu);
    if (node->linked) {
      parent->children.erase(node->position);
      node->linked = false;
    }
  }
}

const std::shared_ptr<Signal>& NeverSet() {
  // Leaked on purpose: threads may still wait on it while statics are destroyed.
  static const auto* signal = new std::shared_ptr<Signal>(NewSignal());
  return *signal;
}

}  // namespace
}  // namespace internal

std::shared_ptr<const Signal> Context::Done() const {
  return node_ ? node_->done : internal::NeverSet();
}

Error Context::Err() const {
  if (!node_) return Error();
  std::lock_guard lock(node_->mu);
  return node_->err;
}

bool Context::Canceled() const { return node_ && node_->done->IsSet(); }

void CancelFunc::operator()() const { (*this)(ErrCanceled); }

void CancelFunc::operator()(Error cause) const {
  if (!node_) return;
  internal::Cancel(node_, cause ? cause : ErrCanceled, internal::Unlink::kFromParent);
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = std::make_shared<internal::ContextNode>();
  if (const auto& parent_node = parent.node_) {
    child->parent = parent_node;
    Error parent_err;
    {
      std::lock_guard lock(parent_node->mu);
      parent_err = parent_node->err;
      if (!parent_err) {
        child->position = parent_node->children.insert(parent_node->children.end(), child);
        child->linked = true;
      }
    }
    if (parent_err) internal::Cancel(child, parent_err, internal::Unlink::kNo);
  }
  return {Context(child), CancelFunc(child)};
}

Alternative OnDone(const Context& context) { return OnSignal(context.Done()); }

}  // namespace stratoweft::sync
