#include "pipeline/init/init.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "execute/id.h"
#include "model/target_record.h"
#include "output/margin.h"
#include "pipeline/terraform/execution.h"
#include "sync/semaphore.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::init {

namespace {

using console::EventType;

using Slot = sync::SemaphoreSlot;

void runStack(const Input& in, const templating::Stack& stack, const model::Attributes& backend,
              const tf::EventQueue& out, const std::shared_ptr<sync::Semaphore>& sem,
              const sync::Context& ctx) {
  if (sync::WaitAny(sync::OnDone(ctx), sync::OnAcquire(sem)) != 1) return;
  Slot slot(sem);
  auto send = [&](EventType et, std::string output, Error cause = {}) {
    console::Event e = consoleEvent(et, stack.Stack, std::move(output));
    e.Cause = std::move(cause);
    out->Send(std::move(e));
  };

  send(EventType::Started, "");
  const execute::Template t = initTemplate(in, stack, backend);
  auto [prepared, ready_err] = t.Ready();
  if (ready_err) {
    send(EventType::Failed, ready_err.Message());
    return;
  }
  tf::Results results = sync::MakeChannel<Error>();
  struct Closer {
    tf::Results& r;
    ~Closer() { r->Close(); }
  } closer{results};
  tf::Execution run;
  if (Error start_err = tf::Execution::Start(t, std::move(prepared), results, &run)) {
    send(EventType::Failed, run.Output(), start_err);
    return;
  }
  Error result;
  if (!run.Await(ctx, &result)) {
    send(EventType::Aborting, "");
    run.Abort();
    send(EventType::Aborted, run.Output());
    return;
  }
  if (result) {
    send(EventType::Failed, run.Output());
    return;
  }
  // Only a backend that was configured counts; a failed init leaves the record as it was.
  if (Error err = model::RecordInitialized(stack.Stack.Path, in.Target)) {
    send(EventType::Failed, run.Output() + fmt::format("\ncannot record the target: {}\n", err));
    return;
  }
  send(EventType::Success, run.Output());
}

std::vector<Error> consume(const Input& in, output::Writer* out, const sync::Context& ctx) {
  tf::EventStream stream = pipeline(in, ctx);
  console::Events all;
  while (std::optional<console::Event> e = stream.events->Receive()) {
    if (out != nullptr && !e->Output.empty()) {
      auto it = e->Context.find(console::kContextStack);
      const auto* stack = it == e->Context.end() ? nullptr : std::get_if<model::Stack>(&it->second);
      // The whole output goes out at once, so one stack's lines never mix with another's.
      output::StringWriter text;
      output::StringReader reader(e->Output);
      output::Margin(text, reader, {stack != nullptr ? stack->Name : std::string()});
      text.Write("\n");
      (void)out->Write(text.str());
    }
    all.push_back(std::move(*e));
  }
  return all.Errors();
}

}  // namespace

console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output) {
  console::Event e;
  e.Time = std::chrono::system_clock::now();
  e.Type = et;
  e.Context.emplace(std::string(console::kContextStack), stack);
  switch (et) {
    case EventType::Started:
      e.Message = fmt::format("{} started", stack.Name);
      break;
    case EventType::Failed:
      e.Message = fmt::format("{} initialization failed", stack.Name);
      break;
    case EventType::Success:
      e.Message = fmt::format("{} initialized", stack.Name);
      break;
    case EventType::Error:
      e.Message = fmt::format("{} had an error", stack.Name);
      break;
    case EventType::Aborting:
      e.Message = fmt::format("aborting {}", stack.Name);
      break;
    case EventType::Aborted:
      e.Message = fmt::format("{} aborted!", stack.Name);
      break;
  }
  e.Output = std::move(output);
  return e;
}

execute::Template initTemplate(const Input& in, const templating::Stack& stack,
                               const model::Attributes& backend) {
  execute::Template t;
  t.Command = "terraform";
  t.Dir = stack.Stack.Path;
  t.Arguments = {"init", "-input=false", "-reconfigure"};
  // Attributes is an ordered map, so the arguments come sorted by key: the same command line
  // every time, which keeps logs comparable between runs.
  for (const auto& [key, value] : backend) {
    t.Arguments.push_back(fmt::format("-backend-config={}={}", key, value));
  }
  t.Env = {
      "TF_IN_AUTOMATION=stratoweft",
      "STRATOWEFT_INIT=true",
      fmt::format("STRATOWEFT_STACK={}", stack.Stack.Name),
  };
  if (in.Artefacts) {
    t.LogFile = fmt::format("stratoweft--{}--init--{}.txt", execute::ID(), stack.Stack.Name);
  }
  return t;
}

execute::RunnerFunc pipelineStack(Input in, templating::Stack stack, model::Attributes backend,
                                  tf::EventQueue out, std::shared_ptr<sync::Semaphore> sem) {
  return [in = std::move(in), stack = std::move(stack), backend = std::move(backend),
          out = std::move(out), sem = std::move(sem)](const sync::Context& ctx) -> Error {
    runStack(in, stack, backend, out, sem, ctx);
    return {};
  };
}

tf::EventStream pipeline(const Input& in, const sync::Context& ctx) {
  tf::EventStream stream;
  stream.events = sync::MakeChannel<console::Event>();
  auto sem = sync::NewSemaphore(in.Concurrency);

  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Attributes backend;
  model::Attributes defaults;
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    backend = in.Config->Backend;
    defaults = in.Config->Default;
  }
  const templating::Stacks rendered =
      templating::RenderStacks(enabled, {}, {}, backend, defaults, target);

  // Jobs never read the stack list; leaving it out of their copies of the input keeps memory
  // linear in the number of stacks instead of quadratic.
  Input job_input = in;
  job_input.Stacks.clear();
  std::vector<execute::RunnerFunc> jobs;
  jobs.reserve(rendered.size());
  for (const templating::Stack& s : rendered) {
    jobs.push_back(pipelineStack(job_input, s, s.Backend, stream.events, sem));
  }
  stream.task = sync::StartThread([ctx, jobs = std::move(jobs), events = stream.events]() mutable {
    (void)execute::Runner(ctx, std::move(jobs));
    events->Close();
  });
  return stream;
}

std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx) {
  return consume(in, &out, ctx);
}

std::vector<Error> Run(const Input& in, const sync::Context& ctx) {
  return consume(in, nullptr, ctx);
}

}  // namespace stratoweft::init
