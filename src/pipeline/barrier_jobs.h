#pragma once

#include <string>

#include "dag/barrier.h"
#include "dag/graph.h"
#include "templating/render.h"

namespace stratoweft::pipeline {

// The graph holds every configured stack, but only the enabled selected ones have a job in a
// run. Nobody would ever mark the others done, so they count as done from the start and never
// hold back a stack that waits for them.
void MarkStacksWithoutJob(dag::Barrier<std::string>& bar, const dag::Graph<std::string>& graph,
                          const templating::Stacks& with_job);

}  // namespace stratoweft::pipeline
