#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dag/errors.h"

namespace stratoweft::sync {
class Context;
}  // namespace stratoweft::sync

namespace stratoweft::dag {

// Walk options (dag/walk.h) change one field of a walkOptions record each.
struct walkOptions;
using WalkOption = std::function<void(walkOptions&)>;

template <typename V>
class Graph;
template <typename V>
class Builder;
template <typename V>
class Barrier;

// Graphs are immutable and handed around by shared reference.
template <typename V>
using GraphPtr = std::shared_ptr<const Graph<V>>;

template <typename V>
struct Edge {
  V From;
  V To;
  friend bool operator==(const Edge&, const Edge&) = default;
};

// An immutable directed acyclic graph over vertices of type V (hashable, equality-comparable
// and printable with fmt). Vertices are held in a topological order ("graph order"). Nothing
// here locks: any number of threads may query one graph at once, and every list handed out is
// the caller's own copy.
//
// Internally each vertex is known by its position in graph order, and both adjacency
// directions are packed into offset/target arrays, so a resolved graph costs a few bytes per
// edge and traversals touch contiguous memory.
template <typename V>
class Graph : public std::enable_shared_from_this<Graph<V>> {
 public:
  using Index = std::uint32_t;

  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Accessors.
  std::vector<V> Vertices() const { return vertices_; }
  std::size_t NumVertices() const { return vertices_.size(); }
  bool HasVertex(const V& v) const { return indexOf(v).has_value(); }
  bool HasEdge(const V& from, const V& to) const;
  std::vector<Edge<V>> Edges() const;
  std::size_t NumEdges() const { return out_edges_.size(); }
  Result<std::size_t> InDegree(const V& v) const;
  Result<std::size_t> OutDegree(const V& v) const;
  Result<std::vector<V>> Predecessors(const V& v) const;
  Result<std::vector<V>> Successors(const V& v) const;
  std::vector<V> Roots() const;
  std::vector<V> Leaves() const;

  // Positions in graph order (0 to NumVertices() - 1), for callers that visit every vertex of a
  // large graph and want no copies: the position of `v`, the vertex at a position, and the
  // positions of a vertex's predecessors in the order Predecessors lists them.
  std::optional<Index> Position(const V& v) const { return indexOf(v); }
  const V& At(Index position) const { return vertices_[position]; }
  std::span<const Index> PredecessorPositions(Index position) const {
    return {in_edges_.data() + inBegin(position), inEnd(position) - inBegin(position)};
  }

  // Derived graphs.
  Result<GraphPtr<V>> Subgraph(const std::vector<V>& targets) const;
  template <typename... Ts>
  requires(std::is_convertible_v<Ts, V>&&...) Result<GraphPtr<V>> Subgraph(Ts&&... targets)
  const { return Subgraph(std::vector<V>{V(std::forward<Ts>(targets))...}); }
  GraphPtr<V> Prune(const std::function<bool(const V&)>& keep) const;
  GraphPtr<V> Transpose() const;

  // Reachability. Ancestors and Descendants come in no defined order.
  Result<std::vector<V>> Ancestors(const V& v) const;
  Result<std::vector<V>> Descendants(const V& v) const;
  Result<std::size_t> NumAncestors(const V& v) const;
  Result<std::size_t> NumDescendants(const V& v) const;
  bool IsDescendantOf(const V& v, const V& ancestor) const;
  bool IsAncestorOf(const V& v, const V& descendant) const { return IsDescendantOf(descendant, v); }
  Result<std::vector<V>> CommonAncestors(const std::vector<V>& vs) const;
  template <typename... Ts>
  requires(std::is_convertible_v<Ts, V>&&...) Result<std::vector<V>> CommonAncestors(Ts&&... vs)
  const { return CommonAncestors(std::vector<V>{V(std::forward<Ts>(vs))...}); }
  Result<std::vector<V>> LowestCommonAncestors(const std::vector<V>& vs) const;
  template <typename... Ts>
  requires(std::is_convertible_v<Ts, V>&&...) Result<std::vector<V>> LowestCommonAncestors(
      Ts&&... vs)
  const { return LowestCommonAncestors(std::vector<V>{V(std::forward<Ts>(vs))...}); }

  // Layers: wave k holds the vertices whose longest path from a root has k edges.
  std::vector<std::vector<V>> Waves() const;

  // A readiness tracker for one run over this graph (dag/barrier.h).
  std::shared_ptr<Barrier<V>> NewBarrier() const;

  // Concurrent walks (options in dag/walk.h). Each calls worker(ctx, v) at most once per vertex,
  // on a task of its own, never before all predecessors of v completed successfully, and
  // returns only after every task it started has ended. WalkAsync starts a vertex as soon as
  // its last predecessor completes; WalkWaves runs the layers of Waves() one after the other.
  using Worker = std::function<Error(const sync::Context& ctx, const V& v)>;
  template <typename... Opts>
  requires(std::is_convertible_v<Opts, WalkOption>&&...) Error
      WalkAsync(const sync::Context& ctx, const Worker& worker, Opts&&... opts)
  const {
    return walkAsync(ctx, worker, std::vector<WalkOption>{WalkOption(std::forward<Opts>(opts))...});
  }
  template <typename... Opts>
  requires(std::is_convertible_v<Opts, WalkOption>&&...) Error
      WalkWaves(const sync::Context& ctx, const Worker& worker, Opts&&... opts)
  const {
    return walkWaves(ctx, worker, std::vector<WalkOption>{WalkOption(std::forward<Opts>(opts))...});
  }

 private:
  friend class Builder<V>;
  friend class Barrier<V>;

  // Construction goes through make() so that every graph is owned by a shared_ptr.
  struct Key {};

 public:
  explicit Graph(Key) {}

 private:
  // See index_.
  struct IndexSlot {
    std::uint32_t position = 0;
    std::uint32_t hash = 0;
  };

  // Packed adjacency: the neighbours of i are edges[offsets[i] .. offsets[i+1]).
  struct Adjacency {
    std::vector<std::size_t> offsets;
    std::vector<Index> edges;
  };

  // Marks every descendant of `from` that is reachable through vertices for which
  // `resolved` is false, calling `mark` once for each; shared by Barrier and the walks.
  void propagateSkips(Index from, const std::function<bool(Index)>& resolved,
                      const std::function<void(Index)>& mark) const;

  // Index-level view for the barrier and the walks.
  const V& vertexAt(Index i) const { return vertices_[i]; }
  std::optional<Index> indexOf(const V& v) const;
  std::size_t outBegin(Index i) const { return out_offsets_[i]; }
  std::size_t outEnd(Index i) const { return out_offsets_[i + 1]; }
  Index outAt(std::size_t k) const { return out_edges_[k]; }
  std::size_t inBegin(Index i) const { return in_offsets_[i]; }
  std::size_t inEnd(Index i) const { return in_offsets_[i + 1]; }
  Index inAt(std::size_t k) const { return in_edges_[k]; }

  // Builds the vertex index unless one is given.
  static std::shared_ptr<Graph> make(std::vector<V> vertices, Adjacency out, Adjacency in,
                                     std::vector<IndexSlot> index = {});

  void walkIter(Index start, bool forward, std::vector<Index>& stamp, Index generation,
                std::vector<Index>* reached) const;
  bool reaches(Index from, Index to) const;
  // The indices of `vs`, or the vertex-not-found error of the first unknown one.
  Error indicesOf(const std::vector<V>& vs, std::vector<Index>& out) const;
  std::vector<V> valuesOf(const std::vector<Index>& indices) const;
  Result<std::vector<Index>> reachable(const V& v, bool forward) const;
  std::vector<std::vector<Index>> wavesIndex() const;
  Error walkAsync(const sync::Context& ctx, const Worker& worker,
                  const std::vector<WalkOption>& opts) const;
  Error walkWaves(const sync::Context& ctx, const Worker& worker,
                  const std::vector<WalkOption>& opts) const;
  // The vertices i with keep[i] != 0 and the edges among them.
  GraphPtr<V> pruneByIndex(const std::vector<char>& keep) const;

  // Open-addressing table from vertex to position: a slot holds position + 1 (0 is free) and the
  // vertex's hash, so a probe compares vertices only when the hashes agree. Far smaller and
  // quicker to build than a node-based map, which matters for graphs of many vertices.
  static std::uint32_t hashOf(const V& v);
  void buildIndex();

  std::vector<V> vertices_;               // graph order
  std::vector<IndexSlot> index_;          // the vertex set
  std::vector<std::size_t> out_offsets_;  // successors, in the order the edges were added
  std::vector<Index> out_edges_;
  std::vector<std::size_t> in_offsets_;  // predecessors
  std::vector<Index> in_edges_;
};

extern template class Graph<std::string>;
extern template struct Edge<std::string>;

}  // namespace stratoweft::dag
