#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  // No edge has this key: slots stay far below 2^32 - 1.
  static constexpr std::uint64_t kNoEdge = ~std::uint64_t{0};
  // Both halves of the key mixed into every bit (MurmurHash3's finaliser).
  static std::uint32_t edgeHash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return static_cast<std::uint32_t>(key);
  }

  Slot addVertexLocked(const V& v);
  std::optional<Slot> findLocked(const V& v) const;
  void removeEdgeLocked(Slot from, Slot to);
  // Takes the edge out of the edge table (not the log); false when it is not there.
  bool eraseEdgeKeyLocked(Slot from, Slot to);
  // The table entry that holds `v`, or the free entry where it would go.
  std::size_t probeVertex(const V& v, std::uint32_t hash) const;
  // The tables are rebuilt, twice as large, from the vertex order and the edge log when they
  // are half full.
  void rebuildVerticesLocked(std::size_t count);
  void rebuildEdgesLocked(std::size_t count);
  bool hasEdgeLocked(Slot from, Slot to) const;

  // Vertices live in slots; a removed vertex's slot is reused by a later one. The vertex set
  // and the edge set are open-addressing tables at most half full: a graph of many thousand
  // vertices is built without a heap node per vertex or per edge.
  mutable std::mutex mu_;
  struct VertexEntry {
    Slot slot = 0;  // the vertex's slot + 1; 0 is a free entry
    std::uint32_t hash = 0;
  };
  std::vector<VertexEntry> vertex_table_;
  std::vector<V> slot_values_;              // slot -> vertex
  std::vector<std::uint32_t> slot_hashes_;  // slot -> its vertex's hash
  std::vector<Slot> free_slots_;
  std::vector<Slot> vertex_order_;         // slots, in the order first added
  std::vector<std::uint64_t> edge_table_;  // edgeKey(from, to) of every edge, kNoEdge when free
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
