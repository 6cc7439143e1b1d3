#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/event.h"
#include "dag/barrier.h"
#include "execute/runner.h"
#include "model/action.h"
#include "model/hook.h"
#include "model/stack.h"
#include "output/stream.h"
#include "pipeline/dry_run.h"
#include "pipeline/events.h"
#include "pipeline/job.h"
#include "pipeline/terraform/hooks.h"
#include "pipeline/terraform/input.h"
#include "pipeline/terraform/sprint.h"
#include "sync/channel.h"
#include "sync/context.h"
#include "sync/semaphore.h"
#include "sync/stop.h"
#include "sync/thread.h"
#include "templating/render.h"

namespace stratoweft::tf {

// Runs the action in every enabled stack of `in.Stacks` and prints progress, captured output and
// the status table to `out`, through one buffer flushed once per console update. Returns after
// every job has ended and everything is printed: every event of the run, in order (their
// Errors() are the run's failures).
console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                    const WallClock& clock = SystemWallClock());

using pipeline::EventStream;

// Starts one job per enabled stack under Runner and returns at once. In ordered runs, a
// predecessor that has no job in this run (not selected, or disabled) counts as done.
EventStream Pipeline(const Input& in, const sync::Context& ctx);

// The job of one stack: predecessors (ordered runs), a slot, before hooks, up to Retries + 1
// tries, after hooks, and Done in the barrier. Failures travel only as events; the job always
// reports success to Runner. The hooks are the rendered stack's.
execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared);
// The same outside a run, with these hooks and these shared parts.
execute::RunnerFunc pipelineStack(Input in, templating::Stack stack, model::Hooks hooks,
                                  EventQueue out, std::shared_ptr<sync::Semaphore> sem,
                                  std::shared_ptr<dag::Barrier<std::string>> bar,
                                  std::shared_ptr<sync::Stop> stop);

// The enabled stacks of `in.Stacks`, rendered for the target with the configuration's variable
// files, hooks, backend and defaults: the stacks that get a job.
templating::Stacks Render(const Input& in);

// The hooks of the rendered stack that run before (or after) the action, for the run's action
// and target, in the configuration's order.
model::Hooks StackHooks(const Input& in, const templating::Stack& stack, bool before);

// What the job of the rendered stack would start when everything succeeds at its first try: its
// before hooks, the action, its after hooks.
std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack);

// The event of a Terraform try; its context holds the stack and the action, its margin the
// stack's name.
console::Event terraformEvent(console::EventType et, const model::Stack& stack,
                              const model::Action& action, std::string output);

}  // namespace stratoweft::tf
