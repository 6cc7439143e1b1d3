#include "pipeline/terraform/pipeline.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "console/updates.h"
#include "dag/graph.h"
#include "pipeline/barrier_jobs.h"
#include "pipeline/terraform/exec_template.h"
#include "pipeline/terraform/execution.h"
#include "sync/semaphore.h"
#include "sync/wait.h"

namespace stratoweft::tf {

namespace {

using console::EventType;

using Slot = sync::SemaphoreSlot;

class StackJob {
 public:
  StackJob(const Input& in, const templating::Stack& stack, const model::Hooks& hooks,
           const EventQueue& out, const std::shared_ptr<sync::Semaphore>& sem,
           const std::shared_ptr<dag::Barrier<std::string>>& bar,
           const std::shared_ptr<sync::Stop>& stop, const sync::Context& ctx)
      : in_(in),
        stack_(stack),
        hooks_(hooks),
        out_(out),
        sem_(sem),
        bar_(bar),
        stop_(stop),
        ctx_(ctx) {}

  void Run() {
    if (!awaitPredecessors()) return;
    if (sync::WaitAny(sync::OnSignal(stop_->Chan()), sync::OnDone(ctx_), sync::OnAcquire(sem_)) !=
        2) {
      return;
    }
    Slot slot(sem_);

    for (const model::Hook& hook : selectHooks(true)) {
      // Cancellation is honoured like the stop signal here: no new process after an interrupt.
      if (stop_->Raised() || ctx_.Canceled()) break;
      if (runHook(in_, hook, stack_, std::string(console::kContextBefore), ctx_, out_)) {
        if (in_.Ordered) stop_->Do();
        return;
      }
    }

    switch (tries()) {
      case Outcome::kQuiet:
        return;
      case Outcome::kFailed:
        send(EventType::Failed, "");
        if (in_.Ordered) stop_->Do();
        return;
      case Outcome::kEnded:
        return;
      case Outcome::kSuccess:
        break;
    }

    for (const model::Hook& hook : selectHooks(false)) {
      if (ctx_.Canceled()) return;
      if (stop_->Raised()) break;
      if (runHook(in_, hook, stack_, std::string(console::kContextAfter), ctx_, out_)) {
        if (in_.Ordered) stop_->Do();
        return;
      }
    }
    if (bar_) bar_->Done(stack_.Stack.Name);
  }

 private:
  enum class Outcome {
    kQuiet,    // ended before try 1 without events
    kFailed,   // tries used up, or stopped before a later try: Failed is still to be sent
    kEnded,    // ended with its own events (Ready or start failure, aborted)
    kSuccess,  // a try succeeded
  };

  bool awaitPredecessors() {
    if (!bar_) return true;
    std::vector<std::string> preds;
    if (in_.Graph) preds = in_.Graph->Predecessors(stack_.Stack.Name).value;
    for (const std::string& p : preds) {
      int fired = sync::WaitAny(sync::OnSignal(stop_->Chan()), sync::OnDone(ctx_),
                                sync::OnSignal(bar_->Wait(p)));
      if (fired != 2) return false;
    }
    return true;
  }

  model::Hooks selectHooks(bool before) const {
    const std::string& name = stack_.Stack.Name;
    return hooks_.Select([&](const model::Hook& h) {
      return (before ? h.Before : h.After) && h.MatchStack(name) && h.MatchAction(in_.Action) &&
             h.MatchTarget(in_.Target);
    });
  }

  void send(EventType et, std::string output, Error cause = {}) {
    console::Event e = terraformEvent(et, stack_.Stack, in_.Action, std::move(output));
    e.Cause = std::move(cause);
    out_->Send(std::move(e));
  }

  Outcome tries() {
    // One result queue for all tries of the job, closed when the job leaves the tries.
    Results results = sync::MakeChannel<Error>();
    struct Closer {
      Results& r;
      ~Closer() { r->Close(); }
    } closer{results};

    for (long attempt = 1; attempt <= in_.Retries + 1; ++attempt) {
      if (stop_->Raised() || ctx_.Canceled()) {
        return attempt == 1 ? Outcome::kQuiet : Outcome::kFailed;
      }
      send(EventType::Started, "");
      const execute::Template t = terraformTemplate(in_, stack_, static_cast<int>(attempt));
      auto [prepared, ready_err] = t.Ready();
      if (ready_err) {
        send(EventType::Failed, ready_err.Message());
        stop_->Do();
        return Outcome::kEnded;
      }
      Execution run;
      if (Error start_err = Execution::Start(t, std::move(prepared), results, &run)) {
        send(EventType::Failed, run.Output(), start_err);
        stop_->Do();
        return Outcome::kEnded;
      }
      Error result;
      if (!run.Await(ctx_, &result)) {
        send(EventType::Aborting, "");
        run.Abort();
        send(EventType::Aborted, run.Output());
        return Outcome::kEnded;
      }
      if (!result) {
        send(EventType::Success, run.Output());
        return Outcome::kSuccess;
      }
      send(EventType::Error, run.Output());
    }
    return Outcome::kFailed;
  }

  const Input& in_;
  const templating::Stack& stack_;
  const model::Hooks& hooks_;
  const EventQueue& out_;
  const std::shared_ptr<sync::Semaphore>& sem_;
  const std::shared_ptr<dag::Barrier<std::string>>& bar_;
  const std::shared_ptr<sync::Stop>& stop_;
  const sync::Context& ctx_;
};

// The update stream moves an event's output into the update's reader and leaves the event
// without it, but the resource summary reads it from the events at the end. Put it back, and
// give the update a reader over the same text.
void keepOutput(console::Update& u) {
  if (!u.Output || u.Events.size() != 1 || !u.Events[0].Output.empty()) return;
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    auto [n, err] = u.Output->Read(buf, sizeof buf);
    if (err || n == 0) break;
    text.append(buf, n);
  }
  u.Events[0].Output = text;
  u.Output = std::make_shared<output::StringReader>(std::move(text));
}

}  // namespace

console::Event terraformEvent(console::EventType et, const model::Stack& stack,
                              const model::Action& action, std::string output) {
  console::Event e;
  e.Time = std::chrono::system_clock::now();
  e.Type = et;
  e.Context.emplace(std::string(console::kContextStack), stack);
  e.Context.emplace(std::string(console::kContextTerraform), action);
  switch (et) {
    case EventType::Started:
      e.Message = fmt::format("{} {} stack", action.Verbing(), stack.Name);
      break;
    case EventType::Failed:
      e.Message = fmt::format("{} has failed to {}!", stack.Name, action);
      break;
    case EventType::Success:
      e.Message = fmt::format("{} stack {}!", stack.Name, action.Verbed());
      break;
    case EventType::Error:
      e.Message = fmt::format("{} stack had an error", stack.Name);
      break;
    case EventType::Aborting:
      e.Message = fmt::format("aborting {} {}", stack.Name, action);
      break;
    case EventType::Aborted:
      e.Message = fmt::format("{} {} aborted!", stack.Name, action);
      break;
  }
  e.Output = std::move(output);
  e.Margin = {stack.Name};
  return e;
}

execute::RunnerFunc pipelineStack(Input in, templating::Stack stack, model::Hooks hooks,
                                  EventQueue out, std::shared_ptr<sync::Semaphore> sem,
                                  std::shared_ptr<dag::Barrier<std::string>> bar,
                                  std::shared_ptr<sync::Stop> stop) {
  return [in = std::move(in), stack = std::move(stack), hooks = std::move(hooks),
          out = std::move(out), sem = std::move(sem), bar = std::move(bar),
          stop = std::move(stop)](const sync::Context& ctx) -> Error {
    StackJob(in, stack, hooks, out, sem, bar, stop, ctx).Run();
    return {};
  };
}

EventStream Pipeline(const Input& in, const sync::Context& ctx) {
  EventStream stream;
  stream.events = sync::MakeChannel<console::Event>();
  auto sem = sync::NewSemaphore(in.Concurrency);
  std::shared_ptr<dag::Barrier<std::string>> bar;
  if (in.Ordered && in.Graph) bar = in.Graph->NewBarrier();
  auto stop = sync::NewStop();

  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Variables variables;
  model::Hooks hook_config;
  model::Attributes backend;
  model::Attributes defaults;
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    variables = in.Config->Variables;
    hook_config = in.Config->Hooks;
    backend = in.Config->Backend;
    defaults = in.Config->Default;
  }
  const templating::Stacks rendered =
      templating::RenderStacks(enabled, variables, hook_config, backend, defaults, target);

  if (bar) pipeline::MarkStacksWithoutJob(*bar, *in.Graph, rendered);

  // Jobs never read the stack list; leaving it out of their copies of the input keeps memory
  // linear in the number of stacks instead of quadratic.
  Input job_input = in;
  job_input.Stacks.clear();
  std::vector<execute::RunnerFunc> jobs;
  jobs.reserve(rendered.size());
  for (const templating::Stack& s : rendered) {
    jobs.push_back(pipelineStack(job_input, s, s.Hooks, stream.events, sem, bar, stop));
  }
  stream.task = sync::StartThread([ctx, jobs = std::move(jobs), events = stream.events]() mutable {
    (void)execute::Runner(ctx, std::move(jobs));
    events->Close();
  });
  return stream;
}

std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                       const WallClock& clock) {
  EventStream stream = Pipeline(in, ctx);
  auto updates = console::Updates(stream.events, in.Console.Checkpoints, in.Console.Buffer);
  State state;
  output::BufferedWriter w(out);
  const long tries = in.Retries + 1;
  while (std::optional<console::Update> u = updates->Receive()) {
    keepOutput(*u);
    state.Append(u->Events);
    w.Append(sprintUpdate(state, *u, in.Stacks, in.Verbose, in.Christmas, tries, clock));
    (void)w.Flush();
  }
  if (in.Action.name() == "plan" || in.Action.name() == "apply") {
    w.Append(sprintResources(state, in.Stacks));
    w.Append('\n');
    (void)w.Flush();
  }
  return state.Errors();
}

}  // namespace stratoweft::tf
