#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/signal.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

namespace stratoweft::pipeline {

// Hands a run's slots to its jobs. A job is eligible once every predecessor with a job has
// succeeded; a free slot goes to the eligible job of highest priority, decided here and not by
// which thread happens to wake first, so that the order is the same on every run. Priority is
// the longest chain of dependants still to run behind a job (counted in stacks), then display
// order: the critical path starts first, and with one slot the order is a dependency order that
// follows display order wherever the graph allows.
class Turns {
 public:
  // `jobs`: the stacks that get a job, in display order. `graph`: the run's ordered graph, or
  // null when the run is unordered (every job eligible at once, display order). Stacks of the
  // graph without a job count as done from the start.
  Turns(long slots, const std::vector<std::string>& jobs, const dag::Graph<std::string>* graph);
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The job's number (its display position), or kNone for a stack without a job.
  std::size_t Job(const std::string& stack) const;
  // Set once the job holds a slot.
  std::shared_ptr<const sync::Signal> Granted(std::size_t job) const;
  // The job will not take its turn (stopped or cancelled while it waited). A slot already granted
  // to it passes on.
  void Withdraw(std::size_t job);
  // The job succeeded: its dependants count it off. Call before Release, so that a dependant that
  // becomes eligible competes for the slot it frees.
  void Done(std::size_t job);
  // The job that holds a slot gives it back.
  void Release(std::size_t job);

  // The jobs' stacks from the highest priority to the lowest.
  std::vector<std::string> Priority() const;

 private:
  void grantLocked();

  mutable std::mutex mu_;
  long free_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> rank_;  // job -> position in priority order
  std::vector<std::size_t> by_rank_;
  std::vector<std::vector<std::size_t>> dependants_;  // job -> jobs that wait for it
  std::vector<std::size_t> waiting_for_;              // job -> predecessors not yet done
  std::vector<bool> withdrawn_;
  std::vector<std::shared_ptr<sync::Signal>> granted_;
  std::set<std::size_t> eligible_;  // ranks of eligible jobs without a slot
};

}  // namespace stratoweft::pipeline
