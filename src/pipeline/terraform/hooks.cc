/*
 * Runs one before or after hook of a stack as a process and turns its lifecycle into console
 * events. hookEvent checks the phase, fills a subject with the stack, hook and phase, and formats
 * it with kHookMessages. runHook wires a reporter that builds those events, hands the hook's
 * template to pipeline::Execute, and maps an abort to the context's cancellation reason. The
 * EventQueue overload builds a minimal Shared from the queue and the input's launcher, then
 * delegates.
 */
#include "pipeline/terraform/hooks.h"

#include <utility>

#include "base/check.h"
#include "pipeline/execution.h"
#include "pipeline/live.h"
#include "pipeline/terraform/exec_template.h"

namespace stratoweft::tf {

namespace {

constexpr pipeline::MessageFormats kHookMessages = {
    "running {hook} {phase} {stack}",
    "{hook} {phase} {stack} has failed!",
    "{hook} {phase} {stack} completed",
    // Hooks are never retried, so nothing sends this; worded like a failure for safety.
    "{hook} {phase} {stack} had an error",
    "aborting {hook} {phase} {stack}",
    "{hook} {phase} {stack} was aborted!",
};

}  // namespace

console::Event hookEvent(console::EventType et, const model::Stack& stack, const model::Hook& hook,
                         const console::EventContext& phase, std::string output) {
  STRATOWEFT_CHECK(phase == console::kContextBefore || phase == console::kContextAfter,
                   "hookEvent: phase must be before or after, not {}", phase);
  pipeline::Subject subject;
  subject.Stack = &stack;
  subject.Hook = &hook;
  subject.Phase = phase;
  return pipeline::MakeEvent(et, kHookMessages, subject, std::move(output));
}

Error runHook(const Input& in, const model::Hook& hook, const templating::Stack& stack,
              const console::EventContext& ec, const sync::Context& ctx,
              const pipeline::Shared& shared) {
  pipeline::Reporting report =
      pipeline::ReportTo(shared, [&](console::EventType et, std::string output) {
        return hookEvent(et, stack.Stack, hook, ec, std::move(output));
      });
  // Started is held back until the process actually runs, so a hook that cannot start reports
  // Failed alone.
  report.StartedOnceRunning = true;
  // Lines are watched under the stack's name, the same key the board reads, so a hook's newest
  // line shows in its stack's row.
  report.Watch = pipeline::WatchStack(shared.Lines, stack.Stack.Name);
  const pipeline::Outcome o =
      pipeline::Execute(shared, hookTemplate(in, hook, stack, ec), ctx, report);
  // Only an aborted run is remapped; success returns empty, and a failure returns its own error.
  if (o.How != pipeline::Ended::kAborted) return o.Err;
  Error reason = ctx.Err();
  // If ctx holds no error despite the abort, ErrCanceled is returned, so an aborted hook never
  // looks successful.
  return reason ? reason : sync::ErrCanceled;
}

Error runHook(const Input& in, const model::Hook& hook, const templating::Stack& stack,
              const console::EventContext& ec, const sync::Context& ctx, const EventQueue& out) {
  pipeline::Shared shared;
  shared.Events = out;
  // A null launcher falls back to real processes; the Slots, Barrier, Stop and Lines of this
  // Shared stay default.
  shared.Launcher = in.Launcher ? in.Launcher : pipeline::ProcessLauncher();
  return runHook(in, hook, stack, ec, ctx, shared);
}

}  // namespace stratoweft::tf
