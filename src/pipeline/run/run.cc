#include "pipeline/run/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "console/updates.h"
#include "dag/graph.h"
#include "execute/id.h"
#include "model/paths.h"
#include "pipeline/barrier_jobs.h"
#include "pipeline/terraform/exec_template.h"
#include "pipeline/terraform/execution.h"
#include "sync/semaphore.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::run {

namespace {

using console::EventType;

constexpr std::string_view kStackPlaceholder = "{{ stack }}";

using Slot = sync::SemaphoreSlot;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Past the replacement: a stack name that holds the placeholder is not expanded again.
    pos += to.size();
  }
  return text;
}

class StackJob {
 public:
  StackJob(const Input& in, const templating::Stack& stack, const tf::EventQueue& out,
           const std::shared_ptr<sync::Semaphore>& sem,
           const std::shared_ptr<dag::Barrier<std::string>>& bar,
           const std::shared_ptr<sync::Stop>& stop, const sync::Context& ctx)
      : in_(in), stack_(stack), out_(out), sem_(sem), bar_(bar), stop_(stop), ctx_(ctx) {}

  void Run() {
    if (!awaitPredecessors()) return;
    if (sync::WaitAny(sync::OnSignal(stop_->Chan()), sync::OnDone(ctx_), sync::OnAcquire(sem_)) !=
        2) {
      return;
    }
    Slot slot(sem_);

    send(EventType::Started, "");
    const execute::Template t = executeTemplate(in_, stack_);
    auto [prepared, ready_err] = t.Ready();
    if (ready_err) {
      send(EventType::Failed, ready_err.Message());
      stop_->Do();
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
      stop_->Do();
      return;
    }
    Error result;
    if (!run.Await(ctx_, &result)) {
      send(EventType::Aborting, "");
      run.Abort();
      send(EventType::Aborted, run.Output());
      return;
    }
    if (result) {
      send(EventType::Failed, run.Output());
      if (in_.Ordered) stop_->Do();
      return;
    }
    send(EventType::Success, run.Output());
    if (bar_) bar_->Done(stack_.Stack.Name);
  }

 private:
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

  void send(EventType et, std::string output, Error cause = {}) {
    console::Event e = consoleEvent(et, stack_.Stack, std::move(output));
    e.Cause = std::move(cause);
    out_->Send(std::move(e));
  }

  const Input& in_;
  const templating::Stack& stack_;
  const tf::EventQueue& out_;
  const std::shared_ptr<sync::Semaphore>& sem_;
  const std::shared_ptr<dag::Barrier<std::string>>& bar_;
  const std::shared_ptr<sync::Stop>& stop_;
  const sync::Context& ctx_;
};

}  // namespace

console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output) {
  console::Event e;
  e.Time = std::chrono::system_clock::now();
  e.Type = et;
  e.Context.emplace(std::string(console::kContextStack), stack);
  switch (et) {
    case EventType::Started:
      e.Message = fmt::format("{} running", stack.Name);
      break;
    case EventType::Failed:
      e.Message = fmt::format("{} failed", stack.Name);
      break;
    case EventType::Success:
      e.Message = fmt::format("{} finished", stack.Name);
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
  e.Margin = {stack.Name};
  return e;
}

execute::Template executeTemplate(const Input& in, const templating::Stack& stack) {
  const std::string root = tf::workingDirectory();
  const std::string& name = stack.Stack.Name;

  execute::Template t;
  t.Command = in.Command;
  t.Dir = model::JoinPath(root, stack.Stack.Path);
  t.Arguments.reserve(in.Arguments.size());
  for (const std::string& arg : in.Arguments) {
    t.Arguments.push_back(replaceAll(arg, kStackPlaceholder, name));
  }
  t.Env = {
      "STRATOWEFT_RUN=true",
      fmt::format("STRATOWEFT_EXEC_ID={}", execute::ID()),
      fmt::format("STRATOWEFT_STACK={}", name),
      fmt::format("STRATOWEFT_TARGET={}", in.Target),
  };
  // Only terraform itself, looked up by that name: a wrapper or another path is the user's own
  // business.
  if (in.Command == "terraform") t.Env.emplace_back("TF_IN_AUTOMATION=stratoweft");
  std::sort(t.Env.begin(), t.Env.end());
  if (in.Artefacts) t.LogFile = fmt::format("stratoweft--{}--run--{}.txt", execute::ID(), name);
  // Rendered as terraform's own container renders it, so a placeholder names a real image.
  if (const std::string image = tf::terraformImage(in.Image, stack); !image.empty()) {
    std::string container_stack = name;
    std::replace(container_stack.begin(), container_stack.end(), ' ', '_');
    const std::string container =
        fmt::format("stratoweft_run_{}_{}", execute::ID(), container_stack);
    t = t.RunInDocker(container, image, root, {});
  }
  return t;
}

execute::RunnerFunc pipelineStack(Input in, templating::Stack stack, tf::EventQueue out,
                                  std::shared_ptr<sync::Semaphore> sem,
                                  std::shared_ptr<dag::Barrier<std::string>> bar,
                                  std::shared_ptr<sync::Stop> stop) {
  return [in = std::move(in), stack = std::move(stack), out = std::move(out), sem = std::move(sem),
          bar = std::move(bar), stop = std::move(stop)](const sync::Context& ctx) -> Error {
    StackJob(in, stack, out, sem, bar, stop, ctx).Run();
    return {};
  };
}

tf::EventStream Pipeline(const Input& in, const sync::Context& ctx) {
  tf::EventStream stream;
  stream.events = sync::MakeChannel<console::Event>();
  auto sem = sync::NewSemaphore(in.Concurrency);
  std::shared_ptr<dag::Barrier<std::string>> bar;
  if (in.Ordered && in.Graph) bar = in.Graph->NewBarrier();
  auto stop = sync::NewStop();

  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Attributes defaults;
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    defaults = in.Config->Default;
  }
  const templating::Stacks rendered =
      templating::RenderStacks(enabled, {}, {}, {}, defaults, target);

  if (bar) pipeline::MarkStacksWithoutJob(*bar, *in.Graph, rendered);

  // Jobs never read the stack list; leaving it out of their copies of the input keeps memory
  // linear in the number of stacks instead of quadratic.
  Input job_input = in;
  job_input.Stacks.clear();
  std::vector<execute::RunnerFunc> jobs;
  jobs.reserve(rendered.size());
  for (const templating::Stack& s : rendered) {
    jobs.push_back(pipelineStack(job_input, s, stream.events, sem, bar, stop));
  }
  stream.task = sync::StartThread([ctx, jobs = std::move(jobs), events = stream.events]() mutable {
    (void)execute::Runner(ctx, std::move(jobs));
    events->Close();
  });
  return stream;
}

std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                       const tf::WallClock& clock) {
  tf::EventStream events = Pipeline(in, ctx);
  auto updates = console::Updates(events.events, in.Console.Checkpoints, in.Console.Buffer);
  return stream(in.Verbose, in.Stacks, out, updates, clock).Errors();
}

}  // namespace stratoweft::run
