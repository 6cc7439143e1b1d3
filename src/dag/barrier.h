#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dag/graph.h"
#include "sync/signal.h"

namespace stratoweft::dag {

// Tracks, for one run over a graph, which vertices are done, failed or skipped, and lets tasks
// wait until a vertex is resolved (reached one of those states; it never changes again). One
// mutex guards everything; signals are set under it and never block, and callers wait on them
// outside the barrier. Operations on vertices that are not in the graph do nothing, answer
// false, or hand out an already-set signal.
template <typename V>
class Barrier {
 public:
  explicit Barrier(GraphPtr<V> g);
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // The signal set when v is resolved; every waiter of one pending vertex shares it. It says
  // that v is resolved, not which way: ask IsDone, IsFailed or IsSkipped.
  std::shared_ptr<const sync::Signal> Wait(const V& v);
  // Marks v done and counts it off its successors. Ignored for a resolved vertex.
  void Done(const V& v);
  // Marks v failed and every unresolved descendant reachable through unresolved vertices
  // skipped. Successors' counters are left alone, so nothing below v ever becomes ready.
  void Fail(const V& v);
  // The vertices that became ready since the previous call and are still unresolved, in the
  // order in which they became ready.
  std::vector<V> Ready();
  std::size_t Pending() const;
  std::vector<V> Failed() const;   // graph order
  std::vector<V> Skipped() const;  // graph order
  bool IsDone(const V& v) const;
  bool IsFailed(const V& v) const;
  bool IsSkipped(const V& v) const;
  bool HasVertex(const V& v) const { return g_->HasVertex(v); }

 private:
  using Index = typename Graph<V>::Index;
  enum class State : std::uint8_t { kPending, kDone, kFailed, kSkipped };

  bool resolvedLocked(Index i) const { return state_[i] != State::kPending; }
  void resolveLocked(Index i, State state);
  bool isLocked(const V& v, State state) const;
  std::vector<V> listLocked(State state) const;

  const GraphPtr<V> g_;
  mutable std::mutex mu_;
  std::vector<std::size_t> in_degree_;  // predecessors not yet done
  std::vector<Index> ready_;
  std::vector<State> state_;
  std::size_t resolved_count_ = 0;
  std::unordered_map<Index, std::shared_ptr<sync::Signal>> channels_;
};

extern template class Barrier<std::string>;

}  // namespace stratoweft::dag
