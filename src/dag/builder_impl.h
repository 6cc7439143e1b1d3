#pragma once

// Template definitions of Builder; include only where a new vertex type is instantiated.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "base/check.h"
#include "dag/builder.h"
#include "dag/graph_impl.h"

namespace stratoweft::dag {

template <typename V>
typename Builder<V>::Slot Builder<V>::addVertexLocked(const V& v) {
  auto it = vertices_.find(v);
  if (it != vertices_.end()) return it->second;
  Slot slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slot_values_[slot] = v;
  } else {
    slot = static_cast<Slot>(slot_values_.size());
    slot_values_.push_back(v);
  }
  vertices_.emplace(v, slot);
  vertex_order_.push_back(slot);
  return slot;
}

template <typename V>
const typename Builder<V>::Slot* Builder<V>::findLocked(const V& v) const {
  auto it = vertices_.find(v);
  return it == vertices_.end() ? nullptr : &it->second;
}

template <typename V>
void Builder<V>::AddVertex(const V& v) {
  std::lock_guard lock(mu_);
  addVertexLocked(v);
}

template <typename V>
Error Builder<V>::AddEdge(const V& from, const V& to) {
  // Reads no builder state, so it runs before the lock.
  if (from == to) return Errorf("{}: self-loop at {}", ErrCycleDetected(), from);
  std::lock_guard lock(mu_);
  const Slot f = addVertexLocked(from);
  const Slot t = addVertexLocked(to);
  if (edge_set_.insert(edgeKey(f, t)).second) edge_log_.emplace_back(f, t);
  return {};
}

template <typename V>
void Builder<V>::MustAddEdge(const V& from, const V& to) {
  Error err = AddEdge(from, to);
  STRATOWEFT_CHECK(!err, "fatal: {}", err);
}

template <typename V>
bool Builder<V>::HasVertex(const V& v) const {
  std::lock_guard lock(mu_);
  return vertices_.contains(v);
}

template <typename V>
bool Builder<V>::HasEdge(const V& from, const V& to) const {
  std::lock_guard lock(mu_);
  const Slot* f = findLocked(from);
  const Slot* t = findLocked(to);
  return f && t && edge_set_.contains(edgeKey(*f, *t));
}

template <typename V>
void Builder<V>::removeEdgeLocked(Slot from, Slot to) {
  if (edge_set_.erase(edgeKey(from, to)) == 0) return;
  edge_log_.erase(std::find(edge_log_.begin(), edge_log_.end(), std::pair{from, to}));
}

template <typename V>
void Builder<V>::RemoveEdge(const V& from, const V& to) {
  std::lock_guard lock(mu_);
  const Slot* f = findLocked(from);
  const Slot* t = findLocked(to);
  if (f && t) removeEdgeLocked(*f, *t);
}

template <typename V>
void Builder<V>::RemoveVertex(const V& v) {
  std::lock_guard lock(mu_);
  auto it = vertices_.find(v);
  if (it == vertices_.end()) return;
  const Slot slot = it->second;
  vertices_.erase(it);
  vertex_order_.erase(std::find(vertex_order_.begin(), vertex_order_.end(), slot));
  std::erase_if(edge_log_, [&](const std::pair<Slot, Slot>& e) {
    if (e.first != slot && e.second != slot) return false;
    edge_set_.erase(edgeKey(e.first, e.second));
    return true;
  });
  slot_values_[slot] = V{};
  free_slots_.push_back(slot);
  dense_ = false;
}

template <typename V>
Result<GraphPtr<V>> Builder<V>::Resolve() const {
  using Index = typename Graph<V>::Index;
  std::lock_guard lock(mu_);
  const std::size_t n = vertex_order_.size();
  const std::size_t num_edges = edge_log_.size();

  // Work on positions in the insertion order. Until a vertex is removed, a slot is its
  // position and the mapping is skipped.
  std::vector<Index> position;
  if (!dense_) {
    position.resize(slot_values_.size());
    for (std::size_t p = 0; p < n; ++p) position[vertex_order_[p]] = static_cast<Index>(p);
  }
  const auto pos = [&](Slot s) { return dense_ ? static_cast<Index>(s) : position[s]; };

  // The edges grouped by source (a counting sort of the log, stable, so each source keeps the
  // order in which its edges were added), targets as positions.
  std::vector<std::size_t> offsets(n + 1, 0);
  std::vector<Index> in_degree(n, 0);
  for (const auto& [from, to] : edge_log_) {
    ++offsets[pos(from) + 1];
    ++in_degree[pos(to)];
  }
  for (std::size_t p = 0; p < n; ++p) offsets[p + 1] += offsets[p];
  std::vector<Index> targets(num_edges);
  {
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    for (const auto& [from, to] : edge_log_) targets[cursor[pos(from)]++] = pos(to);
  }

  // Kahn's algorithm with a FIFO queue: roots in insertion order, then each freed vertex
  // behind those already waiting. The queue vector doubles as the result order. The queue is
  // known a few entries ahead, so their edge lists are fetched before they are needed.
  std::vector<Index> remaining = in_degree;
  std::vector<Index> order;
  order.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    if (remaining[p] == 0) order.push_back(static_cast<Index>(p));
  }
  constexpr std::size_t kAhead = 8;
  for (std::size_t head = 0; head < order.size(); ++head) {
    if (head + kAhead < order.size()) {
      const Index ahead = order[head + kAhead];
      __builtin_prefetch(&offsets[ahead]);
      __builtin_prefetch(targets.data() + offsets[ahead]);
    }
    const Index p = order[head];
    for (std::size_t k = offsets[p]; k < offsets[p + 1]; ++k) {
      if (--remaining[targets[k]] == 0) order.push_back(targets[k]);
    }
  }

  if (order.size() != n) {
    CycleError<V> cycle;
    for (std::size_t p = 0; p < n; ++p) {
      if (remaining[p] > 0) cycle.Vertices.push_back(slot_values_[vertex_order_[p]]);
    }
    return {nullptr, std::move(cycle).ToError()};
  }

  // From here on, vertices are known by their graph position.
  std::vector<Index> rank(n);
  for (std::size_t i = 0; i < n; ++i) rank[order[i]] = static_cast<Index>(i);
  for (Index& t : targets) t = rank[t];

  // Vertices and successor lists are written in graph order, reading ahead in the queue.
  std::vector<V> vertices;
  vertices.reserve(n);
  typename Graph<V>::Adjacency out, in;
  out.offsets.resize(n + 1);
  out.offsets[0] = 0;
  out.edges.resize(num_edges);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const Index ahead = order[i + kAhead];
      __builtin_prefetch(&slot_values_[dense_ ? ahead : vertex_order_[ahead]]);
      __builtin_prefetch(&offsets[ahead]);
      __builtin_prefetch(targets.data() + offsets[ahead]);
    }
    const Index p = order[i];
    vertices.push_back(slot_values_[vertex_order_[p]]);
    const auto first = targets.begin() + static_cast<std::ptrdiff_t>(offsets[p]);
    const auto last = targets.begin() + static_cast<std::ptrdiff_t>(offsets[p + 1]);
    std::copy(first, last, out.edges.begin() + static_cast<std::ptrdiff_t>(out.offsets[i]));
    out.offsets[i + 1] = out.offsets[i] + static_cast<std::size_t>(last - first);
  }

  // Predecessors are filled by visiting sources in insertion order, so they come out in the
  // insertion order of the predecessors rather than in the order of the edges.
  in.offsets.assign(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) in.offsets[rank[p] + 1] = in_degree[p];
  for (std::size_t i = 0; i < n; ++i) in.offsets[i + 1] += in.offsets[i];
  in.edges.resize(num_edges);
  std::vector<std::size_t> cursor(in.offsets.begin(), in.offsets.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t k = offsets[p]; k < offsets[p + 1]; ++k) {
      in.edges[cursor[targets[k]]++] = rank[p];
    }
  }

  return {Graph<V>::make(std::move(vertices), std::move(out), std::move(in)), {}};
}

}  // namespace stratoweft::dag
