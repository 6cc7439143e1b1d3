/*
 * Puts the names of stacks with a job in a set, then marks each graph vertex not in that set done
 * on the barrier.
 */
#include "pipeline/barrier_jobs.h"

#include <unordered_set>

namespace stratoweft::pipeline {

void MarkStacksWithoutJob(dag::Barrier<std::string>& bar, const dag::Graph<std::string>& graph,
                          const templating::Stacks& with_job) {
  std::unordered_set<std::string> names;
  for (const templating::Stack& s : with_job) names.insert(s.Stack.Name);
  for (const std::string& v : graph.Vertices()) {
    if (!names.contains(v)) bar.Done(v);
  }
}

}  // namespace stratoweft::pipeline
