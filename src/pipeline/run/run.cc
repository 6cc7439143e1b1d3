#include "pipeline/run/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "console/updates.h"
#include "execute/id.h"
#include "model/paths.h"

namespace stratoweft::run {

namespace {

using console::EventType;

constexpr std::string_view kStackPlaceholder = "{{ stack }}";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Past the replacement: a stack name that holds the placeholder is not expanded again.
    pos += to.size();
  }
  return text;
}

constexpr pipeline::MessageFormats kRunMessages = {
    "{stack} running",      "{stack} failed",   "{stack} finished",
    "{stack} had an error", "aborting {stack}", "{stack} aborted!",
};

void runStack(const Input& in, const templating::Stack& stack, const pipeline::Shared& shared,
              const sync::Context& ctx) {
  const auto slot = pipeline::AwaitTurn(shared, stack.Stack.Name, ctx);
  if (!slot) return;
  const pipeline::Reporting report =
      pipeline::ReportTo(shared, [&](EventType et, std::string output) {
        return consoleEvent(et, stack.Stack, std::move(output));
      });
  switch (pipeline::Execute(shared, executeTemplate(in, stack), ctx, report).How) {
    case pipeline::Ended::kNotReady:
    case pipeline::Ended::kNotStarted:
      shared.Stop->Do();
      return;
    case pipeline::Ended::kAborted:
      return;
    case pipeline::Ended::kFailed:
      if (in.Ordered) shared.Stop->Do();
      return;
    case pipeline::Ended::kSucceeded:
      pipeline::MarkDone(shared, stack.Stack.Name);
      return;
  }
}

}  // namespace

console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output) {
  pipeline::Subject subject;
  subject.Stack = &stack;
  return pipeline::MakeEvent(et, kRunMessages, subject, std::move(output));
}

execute::Template executeTemplate(const Input& in, const templating::Stack& stack) {
  const std::string root = pipeline::workingDirectory();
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
  if (const std::string image = pipeline::terraformImage(in.Image, stack); !image.empty()) {
    std::string container_stack = name;
    std::replace(container_stack.begin(), container_stack.end(), ' ', '_');
    const std::string container =
        fmt::format("stratoweft_run_{}_{}", execute::ID(), container_stack);
    t = t.RunInDocker(container, image, root, {});
  }
  return t;
}

execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared) {
  return pipeline::StackJob(std::move(in), std::move(stack), std::move(shared), &runStack);
}

std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack) {
  return {{"run", executeTemplate(in, stack)}};
}

templating::Stacks Render(const Input& in) {
  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Attributes defaults;
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    defaults = in.Config->Default;
  }
  return templating::RenderStacks(enabled, {}, {}, {}, defaults, target);
}

pipeline::EventStream Pipeline(const Input& in, const sync::Context& ctx) {
  return pipeline::StartStacks(in, in.Ordered ? in.Graph : nullptr, Render(in), &runStack, ctx);
}

console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                    const pipeline::WallClock& clock) {
  pipeline::EventStream events = Pipeline(in, ctx);
  auto updates = console::Updates(events.events, in.Console.Checkpoints, in.Console.Buffer);
  return stream(in.Verbose, in.Stacks, out, updates, clock);
}

}  // namespace stratoweft::run
