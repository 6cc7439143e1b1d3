/*
 * Implements Graph's construction, vertex lookup, queries, derived graphs and layering over packed
 * position arrays. make() assembles a graph from vertices in topological order plus out and in
 * adjacency arrays, and builds the hashed vertex index unless one is supplied; Subgraph, Prune and
 * Transpose all end in make. Queries turn a vertex into its position through indexOf, work on
 * positions and offset ranges, and convert back with valuesOf. The code relies on every edge going
 * from a lower to a higher position, which the backward sweep in Subgraph and the renumbering in
 * pruneByIndex and Transpose depend on.
 */
#pragma once

// Template definitions of Graph's accessors, queries and transformations; include only where a
// new vertex type is instantiated.

#include <algorithm>
#include <utility>

#include "dag/graph.h"

namespace stratoweft::dag {

template <typename V>
std::shared_ptr<Graph<V>> Graph<V>::make(std::vector<V> vertices, Adjacency out, Adjacency in,
                                         std::vector<IndexSlot> index) {
  // make_shared needs a public constructor; the private Key type keeps other code from calling it.
  auto g = std::make_shared<Graph<V>>(Key{});
  g->vertices_ = std::move(vertices);
  // Resolve and Transpose pass a ready index whose hashes match hashOf; pruneByIndex passes none,
  // so the index is built here from scratch.
  if (index.empty()) {
    g->buildIndex();
  } else {
    g->index_ = std::move(index);
  }
  g->out_offsets_ = std::move(out.offsets);
  g->out_edges_ = std::move(out.edges);
  g->in_offsets_ = std::move(in.offsets);
  g->in_edges_ = std::move(in.edges);
  // An empty adjacency still gets offsets[0], so a graph without vertices ends up with both offset
  // arrays equal to {0}.
  if (g->out_offsets_.empty()) g->out_offsets_.push_back(0);
  if (g->in_offsets_.empty()) g->in_offsets_.push_back(0);
  return g;
}

template <typename V>
std::uint32_t Graph<V>::hashOf(const V& v) {
  // Mixed so that weak hashes (identity for integers) still spread over the table.
  const std::uint64_t h = static_cast<std::uint64_t>(std::hash<V>{}(v)) * 0x9E3779B97F4A7C15ull;
  // Keeps the top 32 bits of the 64-bit product, where the multiplication has mixed in every input
  // bit.
  return static_cast<std::uint32_t>(h >> 32);
}

template <typename V>
void Graph<V>::buildIndex() {
  // Starts at 8 and doubles until the size is at least twice the vertex count, so the table is at
  // most half full and every probe meets a free slot. For example, 5 vertices: 8 < 10, so the size
  // is 16.
  std::size_t size = 8;
  while (size < 2 * vertices_.size()) size *= 2;
  index_.assign(size, IndexSlot{});
  const std::size_t mask = size - 1;
  // Plain linear probing from the low bits of the hash. Entries are only appended, never compared,
  // because the vertices are taken to be distinct.
  for (Index i = 0; i < vertices_.size(); ++i) {
    const std::uint32_t h = hashOf(vertices_[i]);
    std::size_t k = h & mask;
    while (index_[k].position != 0) k = (k + 1) & mask;
    index_[k] = IndexSlot{i + 1, h};
  }
}

template <typename V>
std::optional<typename Graph<V>::Index> Graph<V>::indexOf(const V& v) const {
  const std::uint32_t h = hashOf(v);
  // index_ is never empty after make, so the mask is valid even for a graph without vertices.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t k = h & mask;; k = (k + 1) & mask) {
    const IndexSlot& slot = index_[k];
    // Entries are never removed from this table, so the first free slot proves the vertex is
    // absent.
    if (slot.position == 0) return std::nullopt;
    // The cheap hash comparison filters out most slots before the vertex equality test runs.
    if (slot.hash == h && vertices_[slot.position - 1] == v) return slot.position - 1;
  }
}

template <typename V>
std::vector<V> Graph<V>::valuesOf(const std::vector<Index>& indices) const {
  std::vector<V> values;
  values.reserve(indices.size());
  for (Index i : indices) values.push_back(vertices_[i]);
  return values;
}

template <typename V>
Error Graph<V>::indicesOf(const std::vector<V>& vs, std::vector<Index>& out) const {
  // out is cleared first. On an unknown vertex it keeps the indices found before it, and the error
  // names that vertex.
  out.clear();
  out.reserve(vs.size());
  for (const V& v : vs) {
    const auto i = indexOf(v);
    if (!i) return errVertexNotFound(v);
    out.push_back(*i);
  }
  return {};
}

template <typename V>
bool Graph<V>::HasEdge(const V& from, const V& to) const {
  const auto f = indexOf(from);
  const auto t = indexOf(to);
  if (!f || !t) return false;
  for (std::size_t k = outBegin(*f); k < outEnd(*f); ++k) {
    if (out_edges_[k] == *t) return true;
  }
  return false;
}

template <typename V>
std::vector<Edge<V>> Graph<V>::Edges() const {
  std::vector<Edge<V>> edges;
  edges.reserve(NumEdges());
  // Edges come grouped by source in graph order, with each source's targets in successor-list
  // order.
  for (Index i = 0; i < vertices_.size(); ++i) {
    for (std::size_t k = outBegin(i); k < outEnd(i); ++k) {
      edges.push_back(Edge<V>{vertices_[i], vertices_[out_edges_[k]]});
    }
  }
  return edges;
}

template <typename V>
Result<std::size_t> Graph<V>::InDegree(const V& v) const {
  const auto i = indexOf(v);
  // The 0 returned with the error is indistinguishable from a real degree, so callers must check
  // the error.
  if (!i) return {0, errVertexNotFound(v)};
  // The degree is the width of the vertex's offset range.
  return {inEnd(*i) - inBegin(*i), {}};
}

template <typename V>
Result<std::size_t> Graph<V>::OutDegree(const V& v) const {
  const auto i = indexOf(v);
  if (!i) return {0, errVertexNotFound(v)};
  return {outEnd(*i) - outBegin(*i), {}};
}

template <typename V>
Result<std::vector<V>> Graph<V>::Predecessors(const V& v) const {
  const auto i = indexOf(v);
  if (!i) return {{}, errVertexNotFound(v)};
  std::vector<V> preds;
  preds.reserve(inEnd(*i) - inBegin(*i));
  for (std::size_t k = inBegin(*i); k < inEnd(*i); ++k) preds.push_back(vertices_[in_edges_[k]]);
  return {std::move(preds), {}};
}

template <typename V>
Result<std::vector<V>> Graph<V>::Successors(const V& v) const {
  const auto i = indexOf(v);
  if (!i) return {{}, errVertexNotFound(v)};
  std::vector<V> succs;
  succs.reserve(outEnd(*i) - outBegin(*i));
  for (std::size_t k = outBegin(*i); k < outEnd(*i); ++k) succs.push_back(vertices_[out_edges_[k]]);
  return {std::move(succs), {}};
}

template <typename V>
std::vector<V> Graph<V>::Roots() const {
  std::vector<V> roots;
  for (Index i = 0; i < vertices_.size(); ++i) {
    // A root has an empty predecessor range; roots are listed in graph order.
    if (inBegin(i) == inEnd(i)) roots.push_back(vertices_[i]);
  }
  return roots;
}

template <typename V>
std::vector<V> Graph<V>::Leaves() const {
  std::vector<V> leaves;
  for (Index i = 0; i < vertices_.size(); ++i) {
    if (outBegin(i) == outEnd(i)) leaves.push_back(vertices_[i]);
  }
  return leaves;
}

// Depth-first: the most recently pushed vertex is taken first. A vertex counts as visited when
// stamp[vertex] == generation, which lets one stamp array serve many traversals.
template <typename V>
void Graph<V>::walkIter(Index start, bool forward, std::vector<Index>& stamp, Index generation,
                        std::vector<Index>* reached) const {
  const auto& offsets = forward ? out_offsets_ : in_offsets_;
  const auto& edges = forward ? out_edges_ : in_edges_;
  // The stack starts with start's neighbours rather than start itself, so start is never reported;
  // in an acyclic graph it cannot be reached again.
  std::vector<Index> stack(edges.begin() + offsets[start], edges.begin() + offsets[start + 1]);
  while (!stack.empty()) {
    const Index v = stack.back();
    stack.pop_back();
    // A vertex can be pushed several times before it is popped. Only the first pop counts, so each
    // vertex is reported once.
    if (stamp[v] == generation) continue;
    stamp[v] = generation;
    if (reached) reached->push_back(v);
    for (std::size_t k = offsets[v]; k < offsets[v + 1]; ++k) {
      if (stamp[edges[k]] != generation) stack.push_back(edges[k]);
    }
  }
}

template <typename V>
bool Graph<V>::reaches(Index from, Index to) const {
  std::vector<char> visited(vertices_.size(), 0);
  // The search begins at from's successors, so reaches(x, x) is false in an acyclic graph.
  std::vector<Index> stack(out_edges_.begin() + outBegin(from), out_edges_.begin() + outEnd(from));
  while (!stack.empty()) {
    const Index v = stack.back();
    stack.pop_back();
    // Returns as soon as the target is popped, before anything else on the stack is expanded.
    if (v == to) return true;
    if (visited[v]) continue;
    visited[v] = 1;
    for (std::size_t k = outBegin(v); k < outEnd(v); ++k) {
      if (!visited[out_edges_[k]]) stack.push_back(out_edges_[k]);
    }
  }
  return false;
}

template <typename V>
Result<GraphPtr<V>> Graph<V>::Subgraph(const std::vector<V>& targets) const {
  std::vector<Index> indices;
  // An unknown target fails the whole call and yields no graph.
  if (Error err = indicesOf(targets, indices)) return {nullptr, std::move(err)};
  // Positions are topological, so one backward sweep finds every ancestor: a vertex is needed
  // when it is a target or one of its successors is. The sweep reads the edge arrays in order,
  // which stays fast on graphs far larger than the caches, unlike a depth-first search.
  const std::size_t n = vertices_.size();
  std::vector<char> needed(n, 0);
  for (Index t : indices) needed[t] = 1;
  // Successors have higher positions, so every successor's flag is final when i is visited. For
  // example, with edges 0->1->2 and target 2: i=2 is needed, i=1 sees 2, and i=0 sees 1, so all
  // three stay.
  for (std::size_t i = n; i-- > 0;) {
    if (needed[i]) continue;
    for (std::size_t k = out_offsets_[i]; k < out_offsets_[i + 1]; ++k) {
      if (needed[out_edges_[k]]) {
        needed[i] = 1;
        break;
      }
    }
  }
  // The result holds the targets and all their ancestors, with each kept edge.
  return {pruneByIndex(needed), {}};
}

template <typename V>
GraphPtr<V> Graph<V>::Prune(const std::function<bool(const V&)>& keep) const {
  std::vector<char> kept(vertices_.size(), 0);
  // keep is called once per vertex, in graph order.
  for (Index i = 0; i < vertices_.size(); ++i) kept[i] = keep(vertices_[i]) ? 1 : 0;
  return pruneByIndex(kept);
}

template <typename V>
GraphPtr<V> Graph<V>::pruneByIndex(const std::vector<char>& keep) const {
  // Marks dropped vertices in renumber. Kept vertices get consecutive new positions in their old
  // order, so the order stays topological.
  constexpr Index kDropped = static_cast<Index>(-1);
  const std::size_t n = vertices_.size();
  std::vector<Index> renumber(n, kDropped);
  std::vector<V> vertices;
  for (Index i = 0; i < n; ++i) {
    if (keep[i] != 0) {
      renumber[i] = static_cast<Index>(vertices.size());
      vertices.push_back(vertices_[i]);
    }
  }
  const std::size_t m = vertices.size();

  Adjacency out, in;
  out.offsets.reserve(m + 1);
  out.offsets.push_back(0);
  in.offsets.assign(m + 1, 0);
  for (Index i = 0; i < n; ++i) {
    if (renumber[i] == kDropped) continue;
    // An edge survives only when both ends are kept. In-degrees are counted into in.offsets[t + 1]
    // for the prefix sum that follows.
    for (std::size_t k = outBegin(i); k < outEnd(i); ++k) {
      const Index t = renumber[out_edges_[k]];
      if (t == kDropped) continue;
      out.edges.push_back(t);
      ++in.offsets[t + 1];
    }
    out.offsets.push_back(out.edges.size());
  }
  // Sources are visited in graph order, so each predecessor list ends up in graph order.
  for (std::size_t i = 0; i < m; ++i) in.offsets[i + 1] += in.offsets[i];
  in.edges.resize(out.edges.size());
  // cursor[t] is the next free place in t's predecessor range.
  std::vector<std::size_t> cursor(in.offsets.begin(), in.offsets.end() - 1);
  for (Index s = 0; s < m; ++s) {
    for (std::size_t k = out.offsets[s]; k < out.offsets[s + 1]; ++k) {
      in.edges[cursor[out.edges[k]]++] = s;
    }
  }
  // No index is passed, so make hashes the surviving vertices anew.
  return make(std::move(vertices), std::move(out), std::move(in));
}

template <typename V>
GraphPtr<V> Graph<V>::Transpose() const {
  const std::size_t n = vertices_.size();
  // Old position i becomes n-1-i: the reversed order is topological for the reversed edges.
  auto flip = [n](std::size_t i) { return static_cast<Index>(n - 1 - i); };
  std::vector<V> vertices(vertices_.rbegin(), vertices_.rend());

  // New successors of a vertex: its old predecessors, in old graph order.
  Adjacency out;
  out.offsets.assign(n + 1, 0);
  // Counts come from the old in-degrees. New position j is old position n-1-j; for example, with
  // n=4, j=0 is old 3.
  for (std::size_t j = 0; j < n; ++j) {
    const Index old = flip(j);
    out.offsets[j + 1] = out.offsets[j] + (inEnd(old) - inBegin(old));
  }
  out.edges.resize(out_edges_.size());
  std::vector<std::size_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
  // Visiting old sources in increasing order writes each new successor list in decreasing new
  // position.
  for (Index s = 0; s < n; ++s) {
    for (std::size_t k = outBegin(s); k < outEnd(s); ++k) {
      out.edges[cursor[flip(out_edges_[k])]++] = flip(s);
    }
  }

  // New predecessors of a vertex: its old successors, in old successor-list order.
  Adjacency in;
  in.offsets.reserve(n + 1);
  in.offsets.push_back(0);
  in.edges.reserve(out_edges_.size());
  // New positions are walked in order, so each copied range lands right after the previous one.
  for (std::size_t j = 0; j < n; ++j) {
    const Index old = flip(j);
    for (std::size_t k = outBegin(old); k < outEnd(old); ++k)
      in.edges.push_back(flip(out_edges_[k]));
    in.offsets.push_back(in.edges.size());
  }
  // Same members, same hashes: the table keeps its layout and only the positions flip.
  std::vector<IndexSlot> index = index_;
  for (IndexSlot& slot : index) {
    // A stored value is position + 1, so old p+1 becomes n - p, which is (n-1-p) + 1. For example,
    // with n=3, stored 1 (position 0) becomes 3 (position 2).
    if (slot.position != 0) slot.position = static_cast<Index>(n) - slot.position + 1;
  }
  return make(std::move(vertices), std::move(out), std::move(in), std::move(index));
}

template <typename V>
Result<std::vector<typename Graph<V>::Index>> Graph<V>::reachable(const V& v, bool forward) const {
  const auto i = indexOf(v);
  if (!i) return {{}, errVertexNotFound(v)};
  // Fresh zeroed stamps with generation 1, so nothing starts as visited.
  std::vector<Index> stamp(vertices_.size(), 0);
  std::vector<Index> reached;
  // reached lists vertices in visiting order and never includes v itself.
  walkIter(*i, forward, stamp, 1, &reached);
  return {std::move(reached), {}};
}

template <typename V>
Result<std::vector<V>> Graph<V>::Ancestors(const V& v) const {
  auto [reached, err] = reachable(v, /*forward=*/false);
  return {valuesOf(reached), std::move(err)};
}

template <typename V>
Result<std::vector<V>> Graph<V>::Descendants(const V& v) const {
  auto [reached, err] = reachable(v, /*forward=*/true);
  return {valuesOf(reached), std::move(err)};
}

template <typename V>
Result<std::size_t> Graph<V>::NumAncestors(const V& v) const {
  auto [reached, err] = reachable(v, /*forward=*/false);
  // Counts by collecting the whole reachable list, so it costs as much as Ancestors.
  return {reached.size(), std::move(err)};
}

template <typename V>
Result<std::size_t> Graph<V>::NumDescendants(const V& v) const {
  auto [reached, err] = reachable(v, /*forward=*/true);
  return {reached.size(), std::move(err)};
}

template <typename V>
bool Graph<V>::IsDescendantOf(const V& v, const V& ancestor) const {
  // A vertex is not its own descendant, and unknown vertices give false rather than an error.
  if (v == ancestor) return false;
  const auto d = indexOf(v);
  const auto a = indexOf(ancestor);
  if (!d || !a) return false;
  return reaches(*a, *d);
}

template <typename V>
Result<std::vector<V>> Graph<V>::CommonAncestors(const std::vector<V>& vs) const {
  // No input gives an empty list and no error.
  if (vs.empty()) return {};
  std::vector<Index> indices;
  if (Error err = indicesOf(vs, indices)) return {{}, std::move(err)};

  std::vector<Index> stamp(vertices_.size(), 0);
  Index generation = 1;
  std::vector<Index> common;
  // The first vertex's ancestors are the candidates. Each later walk takes a new generation, and
  // candidates it did not stamp are dropped; the loop stops once none remain. An input vertex
  // never survives, since a walk does not stamp its start.
  walkIter(indices[0], /*forward=*/false, stamp, generation, &common);
  for (std::size_t k = 1; k < indices.size() && !common.empty(); ++k) {
    ++generation;
    walkIter(indices[k], /*forward=*/false, stamp, generation, nullptr);
    std::erase_if(common, [&](Index c) { return stamp[c] != generation; });
  }
  // Positions are graph order.
  std::sort(common.begin(), common.end());
  return {valuesOf(common), {}};
}

template <typename V>
Result<std::vector<V>> Graph<V>::LowestCommonAncestors(const std::vector<V>& vs) const {
  auto [common, err] = CommonAncestors(vs);
  // An error, or an empty set of common ancestors, returns an empty list together with that error.
  if (err || common.empty()) return {{}, std::move(err)};
  std::vector<char> common_set(vertices_.size(), 0);
  std::vector<Index> indices;
  // Every common ancestor came from vertices_, so each lookup succeeds and the error is not
  // checked.
  indicesOf(common, indices);
  for (Index c : indices) common_set[c] = 1;

  std::vector<Index> stamp(vertices_.size(), 0);
  Index generation = 0;
  std::vector<Index> lowest;
  std::vector<Index> below;
  // A common ancestor is lowest when no descendant of it is also common. For example, with common
  // ancestors a->b, a has b below it and is dropped, while b stays. The walks share one stamp
  // array and each takes a fresh generation, so no clearing is needed.
  for (Index c : indices) {
    below.clear();
    walkIter(c, /*forward=*/true, stamp, ++generation, &below);
    if (std::none_of(below.begin(), below.end(), [&](Index d) { return common_set[d] != 0; })) {
      // The indices follow the sorted common list, so the result is in graph order.
      lowest.push_back(c);
    }
  }
  return {valuesOf(lowest), {}};
}

template <typename V>
std::vector<std::vector<typename Graph<V>::Index>> Graph<V>::wavesIndex() const {
  std::vector<std::vector<Index>> waves;
  const std::size_t n = vertices_.size();
  std::vector<Index> in_degree(n);
  std::vector<Index> wave;
  for (Index i = 0; i < n; ++i) {
    // A vertex joins the next wave when its last predecessor is processed, one wave after its
    // deepest predecessor. For example, with a->b, a->c and b->c, c is released only after b and
    // lands in wave 2.
    in_degree[i] = static_cast<Index>(inEnd(i) - inBegin(i));
    if (in_degree[i] == 0) wave.push_back(i);
  }
  // A graph without vertices yields no waves.
  while (!wave.empty()) {
    std::vector<Index> next;
    // A wave's members are scattered over the graph: fetch their edge lists a few ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < wave.size(); ++j) {
      if (j + kAhead < wave.size()) {
        const Index ahead = wave[j + kAhead];
        __builtin_prefetch(&out_offsets_[ahead]);
        __builtin_prefetch(out_edges_.data() + out_offsets_[ahead]);
      }
      const Index v = wave[j];
      for (std::size_t k = outBegin(v); k < outEnd(v); ++k) {
        if (--in_degree[out_edges_[k]] == 0) next.push_back(out_edges_[k]);
      }
    }
    // The first wave is in graph order; each later wave is in the order its vertices were
    // released.
    waves.push_back(std::move(wave));
    wave = std::move(next);
  }
  return waves;
}

template <typename V>
std::vector<std::vector<V>> Graph<V>::Waves() const {
  std::vector<std::vector<V>> waves;
  for (const auto& wave : wavesIndex()) waves.push_back(valuesOf(wave));
  return waves;
}

template <typename V>
void Graph<V>::propagateSkips(Index from, const std::function<bool(Index)>& resolved,
                              const std::function<void(Index)>& mark) const {
  std::vector<char> visited(vertices_.size(), 0);
  // from itself is never passed to mark.
  std::vector<Index> stack(out_edges_.begin() + outBegin(from), out_edges_.begin() + outEnd(from));
  while (!stack.empty()) {
    const Index s = stack.back();
    stack.pop_back();
    if (visited[s]) continue;
    visited[s] = 1;
    // A resolved vertex is neither marked nor expanded, so descendants reachable only through it
    // are left unmarked.
    if (resolved(s)) continue;
    mark(s);
    for (std::size_t k = outBegin(s); k < outEnd(s); ++k) {
      if (!visited[out_edges_[k]]) stack.push_back(out_edges_[k]);
    }
  }
}

}  // namespace stratoweft::dag
