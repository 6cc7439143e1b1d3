#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "console/event.h"
#include "model/hook.h"
#include "model/stack.h"
#include "pipeline/events.h"
#include "pipeline/job.h"
#include "pipeline/terraform/input.h"
#include "sync/context.h"
#include "templating/render.h"

namespace stratoweft::tf {

using pipeline::EventQueue;

// The event of one hook run in `phase` ("before" or "after"; anything else is a programming
// error and ends the program). Its context holds the stack and, under the phase, the hook; its
// margin is the hook's name, the phase and the stack's name.
console::Event hookEvent(console::EventType et, const model::Stack& stack, const model::Hook& hook,
                         const console::EventContext& phase, std::string output);

// Runs one hook of `stack` in `phase` to its end and reports it on `out`: Started once the
// process runs, then Success or Failed with its captured output; Failed alone when its files
// cannot be created or it cannot be started; Aborting and Aborted (after one interrupt) when
// `ctx` is cancelled while it runs. Returns empty only when the hook exited with status 0;
// otherwise the failure, or the cancellation reason of `ctx`.
Error runHook(const Input& in, const model::Hook& hook, const templating::Stack& stack,
              const console::EventContext& ec, const sync::Context& ctx, const EventQueue& out);
// The same within a run, whose launcher starts the hook.
Error runHook(const Input& in, const model::Hook& hook, const templating::Stack& stack,
              const console::EventContext& ec, const sync::Context& ctx,
              const pipeline::Shared& shared);

}  // namespace stratoweft::tf
