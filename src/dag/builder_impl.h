#pragma once

// Template definitions of Builder; include only where a new vertex type is instantiated.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
    edge_order_.emplace_back();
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
  if (edge_set_.insert(edgeKey(f, t)).second) edge_order_[f].push_back(t);
  return {};
}

template <typename V>
void Builder<V>::MustAddEdge(const V& from, const V& to) {
  if (Error err = AddEdge(from, to)) {
    fmt::print(stderr, "fatal: {}\n", err);
    std::abort();
  }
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
  auto& targets = edge_order_[from];
  targets.erase(std::find(targets.begin(), targets.end(), to));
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
  for (Slot target : edge_order_[slot]) edge_set_.erase(edgeKey(slot, target));
  edge_order_[slot].clear();
  edge_order_[slot].shrink_to_fit();
  for (Slot source : vertex_order_) {
    if (edge_set_.contains(edgeKey(source, slot))) removeEdgeLocked(source, slot);
  }
  slot_values_[slot] = V{};
  free_slots_.push_back(slot);
}

template <typename V>
Result<GraphPtr<V>> Builder<V>::Resolve() const {
  using Index = typename Graph<V>::Index;
  std::lock_guard lock(mu_);
  const std::size_t n = vertex_order_.size();

  // Work on positions in the insertion order. First copy the edges into one packed array in
  // that order (targets as positions), so the passes below read contiguous memory.
  std::vector<Index> position(slot_values_.size());
  for (std::size_t p = 0; p < n; ++p) position[vertex_order_[p]] = static_cast<Index>(p);
  std::vector<std::size_t> offsets(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    offsets[p + 1] = offsets[p] + edge_order_[vertex_order_[p]].size();
  }
  const std::size_t num_edges = offsets[n];
  std::vector<Index> targets(num_edges);
  std::vector<Index> in_degree(n, 0);
  for (std::size_t p = 0, k = 0; p < n; ++p) {
    for (Slot target : edge_order_[vertex_order_[p]]) {
      const Index t = position[target];
      targets[k++] = t;
      ++in_degree[t];
    }
  }

  // Kahn's algorithm with a FIFO queue: roots in insertion order, then each freed vertex
  // behind those already waiting. The queue vector doubles as the result order.
  std::vector<Index> remaining = in_degree;
  std::vector<Index> order;
  order.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    if (remaining[p] == 0) order.push_back(static_cast<Index>(p));
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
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

  // Every pass below reads in insertion order and writes at graph positions: scattered writes
  // cost far less than scattered reads once the graph outgrows the caches.
  std::vector<V> vertices(n);
  typename Graph<V>::Adjacency out, in;
  out.offsets.assign(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    vertices[rank[p]] = slot_values_[vertex_order_[p]];
    out.offsets[rank[p] + 1] = offsets[p + 1] - offsets[p];
  }
  for (std::size_t i = 0; i < n; ++i) out.offsets[i + 1] += out.offsets[i];
  out.edges.resize(num_edges);
  for (std::size_t p = 0; p < n; ++p) {
    std::copy(targets.begin() + offsets[p], targets.begin() + offsets[p + 1],
              out.edges.begin() + out.offsets[rank[p]]);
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
