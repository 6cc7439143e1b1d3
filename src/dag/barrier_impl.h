/*
 * Defines the Barrier templates. The constructor seeds ready_ with the vertices that have no
 * predecessors; Done counts a vertex off its successors and queues those whose counter reaches
 * zero; Fail hands skip propagation to the graph through two callbacks; Ready drains the queue.
 * Every public method takes mu_, and the helpers ending in Locked expect it held. Signals are made
 * lazily by Wait and set by resolveLocked.
 */
#pragma once

// Template definitions of Barrier; include only where a new vertex type is instantiated.

#include "dag/barrier.h"
#include "dag/graph_impl.h"

namespace stratoweft::dag {

template <typename V>
std::shared_ptr<Barrier<V>> Graph<V>::NewBarrier() const {
  return std::make_shared<Barrier<V>>(this->shared_from_this());
}

template <typename V>
Barrier<V>::Barrier(GraphPtr<V> g) : g_(std::move(g)) {
  const std::size_t n = g_->NumVertices();
  in_degree_.resize(n);
  state_.assign(n, State::kPending);
  for (Index i = 0; i < n; ++i) {
    // The counter starts at the size of the vertex's incoming edge range in the graph.
    in_degree_[i] = g_->inEnd(i) - g_->inBegin(i);
    if (in_degree_[i] == 0) ready_.push_back(i);
  }
}

template <typename V>
void Barrier<V>::resolveLocked(Index i, State state) {
  state_[i] = state;
  // Pending subtracts this count from the vertex total, so each vertex must pass through here at
  // most once; Done and Fail check resolvedLocked first.
  ++resolved_count_;
  // A signal exists only if someone waited while the vertex was pending; it stays in the map after
  // being set.
  if (auto it = channels_.find(i); it != channels_.end()) it->second->Set();
}

template <typename V>
std::shared_ptr<const sync::Signal> Barrier<V>::Wait(const V& v) {
  std::lock_guard lock(mu_);
  const auto i = g_->indexOf(v);
  // An unknown or resolved vertex gets a fresh, already-set signal, so its waiter returns at once.
  if (!i || resolvedLocked(*i)) return sync::NewSetSignal();
  // operator[] makes an empty slot on the first wait; later waiters get the same signal.
  auto& signal = channels_[*i];
  if (!signal) signal = sync::NewSignal();
  return signal;
}

template <typename V>
void Barrier<V>::Done(const V& v) {
  std::lock_guard lock(mu_);
  const auto i = g_->indexOf(v);
  if (!i || resolvedLocked(*i)) return;
  resolveLocked(*i, State::kDone);
  // A successor with two predecessors goes from 2 to 1 on the first Done and from 1 to 0 on the
  // second, and only then is it queued.
  for (std::size_t k = g_->outBegin(*i); k < g_->outEnd(*i); ++k) {
    const Index w = g_->outAt(k);
    // A counter can only reach 0 once, so no vertex enters ready_ twice.
    if (in_degree_[w] > 0 && --in_degree_[w] == 0 && !resolvedLocked(w)) ready_.push_back(w);
  }
}

template <typename V>
void Barrier<V>::Fail(const V& v) {
  std::lock_guard lock(mu_);
  const auto i = g_->indexOf(v);
  if (!i || resolvedLocked(*i)) return;
  resolveLocked(*i, State::kFailed);
  // The predicate tells the graph which vertices are already resolved; the action marks the rest
  // skipped through resolveLocked, so their waiters are woken too.
  g_->propagateSkips(
      *i, [this](Index s) { return resolvedLocked(s); },
      [this](Index s) { resolveLocked(s, State::kSkipped); });
}

template <typename V>
std::vector<V> Barrier<V>::Ready() {
  std::lock_guard lock(mu_);
  std::vector<V> out;
  // Entries resolved since they were queued, such as a ready vertex that was then failed, are left
  // out.
  for (Index i : ready_) {
    if (!resolvedLocked(i)) out.push_back(g_->vertexAt(i));
  }
  ready_.clear();
  return out;
}

template <typename V>
std::size_t Barrier<V>::Pending() const {
  std::lock_guard lock(mu_);
  return state_.size() - resolved_count_;
}

template <typename V>
bool Barrier<V>::isLocked(const V& v, State state) const {
  // A vertex not in the graph answers false for every state.
  const auto i = g_->indexOf(v);
  return i && state_[*i] == state;
}

template <typename V>
std::vector<V> Barrier<V>::listLocked(State state) const {
  std::vector<V> out;
  // Indices are walked in order, which gives the graph order promised by Failed and Skipped.
  for (Index i = 0; i < state_.size(); ++i) {
    if (state_[i] == state) out.push_back(g_->vertexAt(i));
  }
  return out;
}

template <typename V>
bool Barrier<V>::IsDone(const V& v) const {
  std::lock_guard lock(mu_);
  return isLocked(v, State::kDone);
}

template <typename V>
bool Barrier<V>::IsFailed(const V& v) const {
  std::lock_guard lock(mu_);
  return isLocked(v, State::kFailed);
}

template <typename V>
bool Barrier<V>::IsSkipped(const V& v) const {
  std::lock_guard lock(mu_);
  return isLocked(v, State::kSkipped);
}

template <typename V>
std::vector<V> Barrier<V>::Failed() const {
  std::lock_guard lock(mu_);
  return listLocked(State::kFailed);
}

template <typename V>
std::vector<V> Barrier<V>::Skipped() const {
  std::lock_guard lock(mu_);
  return listLocked(State::kSkipped);
}

}  // namespace stratoweft::dag
