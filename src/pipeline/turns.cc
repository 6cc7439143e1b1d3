/*
 * Implements Turns. The constructor builds the dependants lists, predecessor counts and a priority
 * rank from the graph, then grants the first slots. Done, Withdraw and Release each update this
 * state under mu_ and then call grantLocked. grantLocked hands free slots to eligible jobs in rank
 * order by setting their Granted signals. eligible_ stores ranks rather than job numbers, so the
 * set's own ordering is the priority order.
 */
#include "pipeline/turns.h"

#include <algorithm>
#include <numeric>

#include "dag/graph.h"

namespace stratoweft::pipeline {

Turns::Turns(long slots, const std::vector<std::string>& jobs,
             const dag::Graph<std::string>* graph)
    : free_(std::max(slots, 1L)), names_(jobs) {
  const std::size_t n = jobs.size();
  index_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index_.emplace(jobs[i], i);
  dependants_.resize(n);
  waiting_for_.assign(n, 0);
  withdrawn_.assign(n, false);
  granted_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) granted_.push_back(sync::NewSignal());

  // Longest chain of jobs from each job to the end of the run, itself included. The graph holds
  // its vertices in a topological order, so a backward pass sees every dependant first.
  std::vector<std::size_t> chain(n, 1);
  if (graph) {
    const std::vector<std::string> vertices = graph->Vertices();
    for (auto v = vertices.rbegin(); v != vertices.rend(); ++v) {
      const std::size_t job = Job(*v);
      if (job == kNone) continue;
      // Successors without a job are skipped and add nothing to any count, so such stacks never
      // hold a dependant back.
      for (const std::string& s : graph->Successors(*v).value) {
        const std::size_t dep = Job(s);
        if (dep == kNone) continue;
        dependants_[job].push_back(dep);
        ++waiting_for_[dep];
        // Example: for A before B before C, C gets 1, B 2 and A 3.
        chain[job] = std::max(chain[job], chain[dep] + 1);
      }
    }
  }

  by_rank_.resize(n);
  std::iota(by_rank_.begin(), by_rank_.end(), std::size_t{0});
  // The stable sort keeps display order among jobs with equal chains.
  std::stable_sort(by_rank_.begin(), by_rank_.end(),
                   [&](std::size_t a, std::size_t b) { return chain[a] > chain[b]; });
  rank_.resize(n);
  for (std::size_t r = 0; r < n; ++r) rank_[by_rank_[r]] = r;

  for (std::size_t i = 0; i < n; ++i) {
    if (waiting_for_[i] == 0) eligible_.insert(rank_[i]);
  }
  std::lock_guard<std::mutex> lock(mu_);
  grantLocked();
}

std::size_t Turns::Job(const std::string& stack) const {
  const auto it = index_.find(stack);
  return it == index_.end() ? kNone : it->second;
}

std::shared_ptr<const sync::Signal> Turns::Granted(std::size_t job) const {
  return granted_.at(job);
}

void Turns::Withdraw(std::size_t job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (withdrawn_[job]) return;
  withdrawn_[job] = true;
  // A set signal means the job holds a slot, so that slot returns to the pool. Otherwise the job's
  // rank is dropped from eligible_, which does nothing if it was not yet eligible.
  if (granted_[job]->IsSet()) {
    ++free_;
  } else {
    eligible_.erase(rank_[job]);
  }
  grantLocked();
}

void Turns::Done(std::size_t job) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::size_t dep : dependants_[job]) {
    // A withdrawn dependant is counted off but never becomes eligible.
    if (--waiting_for_[dep] == 0 && !withdrawn_[dep]) eligible_.insert(rank_[dep]);
  }
  grantLocked();
}

void Turns::Release(std::size_t job) {
  std::lock_guard<std::mutex> lock(mu_);
  (void)job;
  ++free_;
  grantLocked();
}

std::vector<std::string> Turns::Priority() const {
  std::vector<std::string> out;
  out.reserve(by_rank_.size());
  for (const std::size_t job : by_rank_) out.push_back(names_[job]);
  return out;
}

void Turns::grantLocked() {
  while (free_ > 0 && !eligible_.empty()) {
    // The smallest rank in the set is the highest-priority eligible job.
    const std::size_t job = by_rank_[*eligible_.begin()];
    eligible_.erase(eligible_.begin());
    --free_;
    granted_[job]->Set();
  }
}

}  // namespace stratoweft::pipeline
