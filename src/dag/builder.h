#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "dag/errors.h"
#include "dag/graph.h"

namespace stratoweft::dag {

// A mutable, thread-safe collection of vertices and directed edges that remembers the order in
// which they were added. Self-loops are refused at once; longer cycles are found by Resolve.
// Every operation holds the builder's mutex for its whole run.
template <typename V>
class Builder {
 public:
  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Adds v unless it is present; a new vertex goes to the end of the insertion order.
  void AddVertex(const V& v);
  // Adds both vertices (from first) and the edge; a duplicate edge is accepted and changes
  // nothing. An edge from a vertex to itself fails with "cycle detected in graph: self-loop at
  // <v>" and adds nothing at all.
  Error AddEdge(const V& from, const V& to);
  // AddEdge for edges known to be valid: a failure ends the process.
  void MustAddEdge(const V& from, const V& to);
  bool HasVertex(const V& v) const;
  bool HasEdge(const V& from, const V& to) const;
  // Removing an absent edge or vertex changes nothing. Vertices of a removed edge stay.
  void RemoveEdge(const V& from, const V& to);
  void RemoveVertex(const V& v);

  // Orders the vertices topologically (Kahn's algorithm over the insertion order, FIFO queue)
  // into a new, independent graph. A vertex's successors keep the order in which its edges were
  // added; its predecessors come in the insertion order of the predecessors. On a cycle the
  // error carries a CycleError<V> naming every vertex that could not be ordered.
  Result<GraphPtr<V>> Resolve() const;

 private:
  using Slot = std::uint32_t;

  static std::uint64_t edgeKey(Slot from, Slot to) {
    return (static_cast<std::uint64_t>(from) << 32) | to;
  }
  Slot addVertexLocked(const V& v);
  const Slot* findLocked(const V& v) const;
  void removeEdgeLocked(Slot from, Slot to);

  // Vertices live in slots; a removed vertex's slot is reused by a later one.
  mutable std::mutex mu_;
  std::unordered_map<V, Slot> vertices_;  // vertex -> slot
  std::vector<V> slot_values_;            // slot -> vertex
  std::vector<Slot> free_slots_;
  std::vector<Slot> vertex_order_;              // slots, in the order first added
  std::unordered_set<std::uint64_t> edge_set_;  // edgeKey(from, to) of every edge
  // Every edge once, in the order added: one append-only array that Resolve reads front to
  // back, instead of one list per vertex scattered over the heap. Removals are rare and pay a
  // pass over it.
  std::vector<std::pair<Slot, Slot>> edge_log_;
  // True while no vertex was ever removed: slots then equal insertion positions.
  bool dense_ = true;
};

template <typename V>
std::unique_ptr<Builder<V>> NewBuilder() {
  return std::make_unique<Builder<V>>();
}

extern template class Builder<std::string>;

}  // namespace stratoweft::dag
