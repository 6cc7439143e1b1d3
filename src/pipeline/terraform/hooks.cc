#include "pipeline/terraform/hooks.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/check.h"
#include "pipeline/terraform/exec_template.h"
#include "pipeline/terraform/execution.h"

namespace stratoweft::tf {

console::Event hookEvent(console::EventType et, const model::Stack& stack, const model::Hook& hook,
                         const console::EventContext& phase, std::string output) {
  STRATOWEFT_CHECK(phase == console::kContextBefore || phase == console::kContextAfter,
                   "hookEvent: phase must be before or after, not {}", phase);
  console::Event e;
  e.Time = std::chrono::system_clock::now();
  e.Type = et;
  e.Context.emplace(std::string(console::kContextStack), stack);
  e.Context.emplace(phase, hook);
  const std::string& h = hook.Name;
  const std::string& s = stack.Name;
  switch (et) {
    case console::EventType::Started:
      e.Message = fmt::format("running {} {} {}", h, phase, s);
      break;
    case console::EventType::Failed:
      e.Message = fmt::format("{} {} {} has failed!", h, phase, s);
      break;
    case console::EventType::Success:
      e.Message = fmt::format("{} {} {} completed", h, phase, s);
      break;
    case console::EventType::Error:
      // Hooks are never retried, so nothing sends this; worded like a failure for safety.
      e.Message = fmt::format("{} {} {} had an error", h, phase, s);
      break;
    case console::EventType::Aborting:
      e.Message = fmt::format("aborting {} {} {}", h, phase, s);
      break;
    case console::EventType::Aborted:
      e.Message = fmt::format("{} {} {} was aborted!", h, phase, s);
      break;
  }
  e.Output = std::move(output);
  e.Margin = {h, phase, s};
  return e;
}

Error runHook(const Input& in, const model::Hook& hook, const templating::Stack& stack,
              const console::EventContext& ec, const sync::Context& ctx, const EventQueue& out) {
  auto send = [&](console::EventType et, std::string output, Error cause = {}) {
    console::Event e = hookEvent(et, stack.Stack, hook, ec, std::move(output));
    e.Cause = std::move(cause);
    out->Send(std::move(e));
  };
  Results results = sync::MakeChannel<Error>();
  struct Closer {
    Results& r;
    ~Closer() { r->Close(); }
  } closer{results};

  const execute::Template t = hookTemplate(in, hook, stack, ec);
  auto [prepared, ready_err] = t.Ready();
  if (ready_err) {
    send(console::EventType::Failed, ready_err.Message());
    return ready_err;
  }
  Execution run;
  if (Error err = Execution::Start(t, std::move(prepared), results, &run)) {
    send(console::EventType::Failed, run.Output(), err);
    return err;
  }
  send(console::EventType::Started, "");

  Error result;
  if (!run.Await(ctx, &result)) {
    send(console::EventType::Aborting, "");
    run.Abort();
    send(console::EventType::Aborted, run.Output());
    Error reason = ctx.Err();
    return reason ? reason : sync::ErrCanceled;
  }
  send(result ? console::EventType::Failed : console::EventType::Success, run.Output());
  return result;
}

}  // namespace stratoweft::tf
