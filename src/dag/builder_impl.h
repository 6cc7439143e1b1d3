#pragma once

// Template definitions of Builder; include only where a new vertex type is instantiated.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "base/check.h"
#include "dag/builder.h"
#include "dag/graph_impl.h"

namespace stratoweft::dag {

namespace internal {

// Removes the entry at `i` of an open-addressing table with linear probing, without leaving a
// marker: each later entry of the run moves back into the gap unless that would put it before
// its home position. `home(e)` is an entry's home position, `empty(e)` tells a free entry.
template <typename Entry, typename Home, typename Empty>
void EraseFromTable(std::vector<Entry>& table, std::size_t i, const Entry& free, Home home,
                    Empty empty) {
  const std::size_t mask = table.size() - 1;
  for (std::size_t j = (i + 1) & mask; !empty(table[j]); j = (j + 1) & mask) {
    // The entry at j may fill the gap at i when its home is not cyclically within (i, j].
    const std::size_t k = home(table[j]) & mask;
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    table[i] = table[j];
    i = j;
  }
  table[i] = free;
}

}  // namespace internal

template <typename V>
std::size_t Builder<V>::probeVertex(const V& v, std::uint32_t hash) const {
  const std::size_t mask = vertex_table_.size() - 1;
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    const VertexEntry& e = vertex_table_[k];
    if (e.slot == 0 || (e.hash == hash && slot_values_[e.slot - 1] == v)) return k;
  }
}

template <typename V>
void Builder<V>::rebuildVerticesLocked(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  vertex_table_.assign(size, VertexEntry{});
  for (const Slot slot : vertex_order_) {
    std::size_t k = slot_hashes_[slot] & (size - 1);
    while (vertex_table_[k].slot != 0) k = (k + 1) & (size - 1);
    vertex_table_[k] = {slot + 1, slot_hashes_[slot]};
  }
}

template <typename V>
void Builder<V>::rebuildEdgesLocked(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  edge_table_.assign(size, kNoEdge);
  for (const auto& [from, to] : edge_log_) {
    const std::uint64_t key = edgeKey(from, to);
    std::size_t k = edgeHash(key) & (size - 1);
    while (edge_table_[k] != kNoEdge) k = (k + 1) & (size - 1);
    edge_table_[k] = key;
  }
}

template <typename V>
bool Builder<V>::hasEdgeLocked(Slot from, Slot to) const {
  if (edge_table_.empty()) return false;
  const std::uint64_t key = edgeKey(from, to);
  const std::size_t mask = edge_table_.size() - 1;
  for (std::size_t k = edgeHash(key) & mask;; k = (k + 1) & mask) {
    if (edge_table_[k] == key) return true;
    if (edge_table_[k] == kNoEdge) return false;
  }
}

template <typename V>
typename Builder<V>::Slot Builder<V>::addVertexLocked(const V& v) {
  if (2 * (vertex_order_.size() + 1) > vertex_table_.size()) {
    rebuildVerticesLocked(vertex_order_.size() + 1);
  }
  const std::uint32_t hash = Graph<V>::hashOf(v);
  const std::size_t k = probeVertex(v, hash);
  if (vertex_table_[k].slot != 0) return vertex_table_[k].slot - 1;
  Slot slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slot_values_[slot] = v;
    slot_hashes_[slot] = hash;
  } else {
    slot = static_cast<Slot>(slot_values_.size());
    slot_values_.push_back(v);
    slot_hashes_.push_back(hash);
  }
  vertex_table_[k] = {slot + 1, hash};
  vertex_order_.push_back(slot);
  return slot;
}

template <typename V>
std::optional<typename Builder<V>::Slot> Builder<V>::findLocked(const V& v) const {
  if (vertex_table_.empty()) return std::nullopt;
  const VertexEntry& e = vertex_table_[probeVertex(v, Graph<V>::hashOf(v))];
  if (e.slot == 0) return std::nullopt;
  return e.slot - 1;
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
  if (2 * (edge_log_.size() + 1) > edge_table_.size()) rebuildEdgesLocked(edge_log_.size() + 1);
  const std::uint64_t key = edgeKey(f, t);
  const std::size_t mask = edge_table_.size() - 1;
  for (std::size_t k = edgeHash(key) & mask;; k = (k + 1) & mask) {
    if (edge_table_[k] == key) return {};
    if (edge_table_[k] == kNoEdge) {
      edge_table_[k] = key;
      edge_log_.emplace_back(f, t);
      return {};
    }
  }
}

template <typename V>
void Builder<V>::MustAddEdge(const V& from, const V& to) {
  Error err = AddEdge(from, to);
  STRATOWEFT_CHECK(!err, "fatal: {}", err);
}

template <typename V>
bool Builder<V>::HasVertex(const V& v) const {
  std::lock_guard lock(mu_);
  return findLocked(v).has_value();
}

template <typename V>
bool Builder<V>::HasEdge(const V& from, const V& to) const {
  std::lock_guard lock(mu_);
  const auto f = findLocked(from);
  const auto t = findLocked(to);
  return f && t && hasEdgeLocked(*f, *t);
}

template <typename V>
bool Builder<V>::eraseEdgeKeyLocked(Slot from, Slot to) {
  if (edge_table_.empty()) return false;
  const std::uint64_t key = edgeKey(from, to);
  const std::size_t mask = edge_table_.size() - 1;
  for (std::size_t k = edgeHash(key) & mask;; k = (k + 1) & mask) {
    if (edge_table_[k] == kNoEdge) return false;
    if (edge_table_[k] != key) continue;
    internal::EraseFromTable(
        edge_table_, k, kNoEdge, [](std::uint64_t e) { return edgeHash(e); },
        [](std::uint64_t e) { return e == kNoEdge; });
    return true;
  }
}

template <typename V>
void Builder<V>::removeEdgeLocked(Slot from, Slot to) {
  if (!eraseEdgeKeyLocked(from, to)) return;
  edge_log_.erase(std::find(edge_log_.begin(), edge_log_.end(), std::pair{from, to}));
}

template <typename V>
void Builder<V>::RemoveEdge(const V& from, const V& to) {
  std::lock_guard lock(mu_);
  const auto f = findLocked(from);
  const auto t = findLocked(to);
  if (f && t) removeEdgeLocked(*f, *t);
}

template <typename V>
void Builder<V>::RemoveVertex(const V& v) {
  std::lock_guard lock(mu_);
  if (vertex_table_.empty()) return;
  const std::size_t at = probeVertex(v, Graph<V>::hashOf(v));
  if (vertex_table_[at].slot == 0) return;
  const Slot slot = vertex_table_[at].slot - 1;
  internal::EraseFromTable(
      vertex_table_, at, VertexEntry{}, [](const VertexEntry& e) { return e.hash; },
      [](const VertexEntry& e) { return e.slot == 0; });
  vertex_order_.erase(std::find(vertex_order_.begin(), vertex_order_.end(), slot));
  std::erase_if(edge_log_, [&](const std::pair<Slot, Slot>& e) {
    if (e.first != slot && e.second != slot) return false;
    eraseEdgeKeyLocked(e.first, e.second);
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

  // The graph's vertex index from the hashes taken when the vertices were added: the same
  // table Graph would build, without hashing every vertex again.
  using IndexSlot = typename Graph<V>::IndexSlot;
  std::size_t size = 8;
  while (size < 2 * n) size *= 2;
  std::vector<IndexSlot> index(size);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t h = slot_hashes_[vertex_order_[order[i]]];
    std::size_t k = h & (size - 1);
    while (index[k].position != 0) k = (k + 1) & (size - 1);
    index[k] = IndexSlot{static_cast<Index>(i + 1), h};
  }
  return {Graph<V>::make(std::move(vertices), std::move(out), std::move(in), std::move(index)), {}};
}

}  // namespace stratoweft::dag
