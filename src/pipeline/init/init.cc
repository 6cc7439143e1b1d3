/*
 * Runs terraform init over the enabled stacks, one job each, with no ordering between them. Render
 * picks the enabled stacks and renders their backend settings for the target, and pipeline starts
 * the jobs through StartStacks. Each job takes a turn, executes the init template and records the
 * target only on success. consume drains the event queue until it closes, optionally printing each
 * event's output beside its stack name, and returns every event in arrival order.
 */
#include "pipeline/init/init.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "execute/id.h"
#include "model/target_record.h"
#include "output/margin.h"

namespace stratoweft::init {

namespace {

using console::EventType;

constexpr pipeline::MessageFormats kInitMessages = {
    "{stack} started",     "{stack} initialization failed",
    "{stack} initialized", "{stack} had an error",
    "aborting {stack}",    "{stack} aborted!",
};

void runStack(const Input& in, const templating::Stack& stack, const pipeline::Shared& shared,
              const sync::Context& ctx) {
  const auto slot = pipeline::AwaitTurn(shared, stack.Stack.Name, ctx);
  // A null turn means the stop signal or the cancellation of ctx came first; the job then ends
  // without sending any event.
  if (!slot) return;
  // Every event this job sends is built by consoleEvent, so its context carries this stack.
  pipeline::Reporting report = pipeline::ReportTo(shared, [&](EventType et, std::string output) {
    return consoleEvent(et, stack.Stack, std::move(output));
  });
  // Only a backend that was configured counts; a failed init leaves the record as it was.
  report.AfterSuccess = [&]() -> Error {
    // Capturing by reference holds because Execute calls this hook synchronously, before runStack
    // returns and the references go out of scope.
    if (Error err = model::RecordInitialized(stack.Stack.Path, in.Target)) {
      return Errorf("cannot record the target: {}", err);
    }
    return {};
  };
  (void)pipeline::Execute(shared, initTemplate(in, stack, stack.Backend), ctx, report);
}

console::Events consume(const Input& in, output::Writer* out, const sync::Context& ctx) {
  pipeline::EventStream stream = pipeline(in, ctx);
  console::Events all;
  // Receive yields nothing once the queue is closed, which StartJobs does after the last job ends,
  // so the loop ends only then.
  while (std::optional<console::Event> e = stream.events->Receive()) {
    if (out != nullptr && !e->Output.empty()) {
      auto it = e->Context.find(console::kContextStack);
      // An event whose context lacks a stack still prints, with an empty name in its margin.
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
  return all;
}

}  // namespace

console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output) {
  pipeline::Subject subject;
  subject.Stack = &stack;
  subject.Margin = false;
  return pipeline::MakeEvent(et, kInitMessages, subject, std::move(output));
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
    // For example, key bucket with value b gives the argument -backend-config=bucket=b.
    t.Arguments.push_back(fmt::format("-backend-config={}={}", key, value));
  }
  t.Env = {
      "TF_IN_AUTOMATION=stratoweft",
      "STRATOWEFT_INIT=true",
      fmt::format("STRATOWEFT_STACK={}", stack.Stack.Name),
  };
  if (in.Artefacts) {
    // The stack name in the file name keeps stacks that run at once from sharing a log file.
    t.LogFile = fmt::format("stratoweft--{}--init--{}.txt", execute::ID(), stack.Stack.Name);
  }
  return t;
}

execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared) {
  return pipeline::StackJob(std::move(in), std::move(stack), std::move(shared), &runStack);
}

std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack) {
  return {{"init", initTemplate(in, stack, stack.Backend)}};
}

templating::Stacks Render(const Input& in) {
  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Attributes backend;
  model::Attributes defaults;
  // Without a configuration, target, backend and defaults stay empty, and the stacks render with
  // none of them.
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    backend = in.Config->Backend;
    defaults = in.Config->Default;
  }
  return templating::RenderStacks(enabled, {}, {}, backend, defaults, target);
}

pipeline::EventStream pipeline(const Input& in, const sync::Context& ctx) {
  // A null graph leaves the turns unordered, so stacks start in any order, limited only by
  // Concurrency.
  return pipeline::StartStacks(in, nullptr, Render(in), &runStack, ctx);
}

console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx) {
  return consume(in, &out, ctx);
}

console::Events Run(const Input& in, const sync::Context& ctx) { return consume(in, nullptr, ctx); }

}  // namespace stratoweft::init
