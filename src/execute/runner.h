#pragma once

#include <functional>
#include <vector>

#include "base/error.h"
#include "sync/context.h"
#include "sync/semaphore.h"
#include "sync/stop.h"

namespace stratoweft::execute {

// A job for Runner: it gets the runner's context and returns its failure (empty on success).
using RunnerFunc = std::function<Error(const sync::Context&)>;

// Runs every job at once, each on a small-stack thread of its own, with a context derived from
// `ctx`. The first real failure cancels that context, so the other jobs see cancellation; a
// result that only reports that cancellation (the context's own error, by identity) is dropped.
// Returns the failures in order of arrival, after every job has ended.
std::vector<Error> Runner(const sync::Context& ctx, std::vector<RunnerFunc> jobs);

// The coordination primitives the pipelines share between their jobs live in the sync toolkit.
using sync::NewSemaphore;
using sync::NewStop;
using sync::Semaphore;
using sync::Stop;

}  // namespace stratoweft::execute
