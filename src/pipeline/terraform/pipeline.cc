/*
 * Drives a Terraform action over the selected stacks: it renders the enabled stacks, starts one
 * job per stack through pipeline::StartStacks, and turns their event stream into console output.
 * Each job is a StackJob. It waits for its turn, runs the before hooks, then up to Retries + 1
 * Terraform tries, then the after hooks, and marks the stack done. A shared Stop, raised on
 * failures in ordered runs or when a try cannot start, keeps later steps and jobs from starting.
 * Run either feeds updates to a live board or prints each update through a buffered writer. It
 * then appends a resource summary for plan and apply.
 */
#include "pipeline/terraform/pipeline.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "console/updates.h"
#include "pipeline/execution.h"
#include "pipeline/live.h"
#include "pipeline/terraform/exec_template.h"

namespace stratoweft::tf {

namespace {

using console::EventType;

constexpr pipeline::MessageFormats kTerraformMessages = {
    "{verbing} {stack} stack",    "{stack} has failed to {action}!", "{stack} stack {verbed}!",
    "{stack} stack had an error", "aborting {stack} {action}",       "{stack} {action} aborted!",
};

// A hook is kept only if its Before (or After) flag is set and it matches the stack's name, the
// action and the target.
model::Hooks selectFrom(const model::Hooks& hooks, const Input& in, const templating::Stack& stack,
                        bool before) {
  const std::string& name = stack.Stack.Name;
  return hooks.Select([&](const model::Hook& h) {
    return (before ? h.Before : h.After) && h.MatchStack(name) && h.MatchAction(in.Action) &&
           h.MatchTarget(in.Target);
  });
}

class StackJob {
 public:
  StackJob(const Input& in, const templating::Stack& stack, const model::Hooks& hooks,
           const pipeline::Shared& shared, const sync::Context& ctx)
      : in_(in), stack_(stack), hooks_(hooks), shared_(shared), stop_(*shared.Stop), ctx_(ctx) {}

  void Run() {
    // An empty slot ends the job with no event and no MarkDone; otherwise the slot stays in scope
    // until Run returns.
    const auto slot = pipeline::AwaitTurn(shared_, stack_.Stack.Name, ctx_);
    if (!slot) return;

    for (const model::Hook& hook : selectHooks(true)) {
      // Cancellation is honoured like the stop signal here: no new process after an interrupt.
      if (stop_.Raised() || ctx_.Canceled()) break;
      // A failing hook has already reported its own events, so the job only stops here; in ordered
      // runs it also raises Stop for the other jobs.
      if (runHook(in_, hook, stack_, std::string(console::kContextBefore), ctx_, shared_)) {
        if (in_.Ordered) stop_.Do();
        return;
      }
    }

    switch (tries()) {
      // Stopped or cancelled before try 1: nothing was sent, and MarkDone is skipped.
      case Outcome::kQuiet:
        return;
      case Outcome::kFailed:
        // Each failed try was reported only as Error, so Failed is sent once here for the whole
        // stack.
        send(failedAfterTries());
        if (in_.Ordered) stop_.Do();
        return;
      // Execute already reported the ending; neither Failed nor MarkDone follows.
      case Outcome::kEnded:
        return;
      case Outcome::kSuccess:
        break;
    }

    for (const model::Hook& hook : selectHooks(false)) {
      // After a successful action, cancellation returns without MarkDone, while a raised Stop only
      // skips the remaining after hooks and still marks the stack done.
      if (ctx_.Canceled()) return;
      if (stop_.Raised()) break;
      if (runHook(in_, hook, stack_, std::string(console::kContextAfter), ctx_, shared_)) {
        if (in_.Ordered) stop_.Do();
        return;
      }
    }
    pipeline::MarkDone(shared_, stack_.Stack.Name);
  }

 private:
  enum class Outcome {
    kQuiet,    // ended before try 1 without events
    kFailed,   // tries used up, or stopped before a later try: Failed is still to be sent
    kEnded,    // ended with its own events (Ready or start failure, aborted)
    kSuccess,  // a try succeeded
  };

  model::Hooks selectHooks(bool before) const { return selectFrom(hooks_, in_, stack_, before); }

  void send(pipeline::Step step) {
    console::Event e = terraformEvent(step.Type, stack_.Stack, in_.Action, std::move(step.Output));
    // terraformEvent fills only the type, subject and output, so the cause and exit code are
    // copied over from the step.
    e.Cause = std::move(step.Cause);
    e.ExitCode = step.ExitCode;
    shared_.Events->Send(std::move(e));
  }

  // The stack's Failed once its tries are over, with the last try's exit status.
  pipeline::Step failedAfterTries() const {
    pipeline::Step step;
    step.Type = EventType::Failed;
    // kFailed arises only after at least one try has run, so this holds that try's result.
    step.ExitCode = last_exit_code_;
    return step;
  }

  Outcome tries() {
    pipeline::Reporting report;
    report.Send = [this](pipeline::Step step) { send(std::move(step)); };
    report.Watch = pipeline::WatchStack(shared_.Lines, stack_.Stack.Name);
    // A failed try is an error while the stack may be tried again; Failed comes after the last.
    report.OnFailure = EventType::Error;
    // With -detailed-exitcode, Terraform exits with 2 when the plan has changes, so 2 must count
    // as success too.
    if (in_.Action.name() == "plan" && (in_.DetailedExitcode || in_.Drift)) report.AlsoSuccess = 2;
    // For example, Retries = 2 gives tries 1, 2 and 3; the number reaches the STRATOWEFT_TRY entry
    // and the log name.
    for (long attempt = 1; attempt <= in_.Retries + 1; ++attempt) {
      if (stop_.Raised() || ctx_.Canceled()) {
        // Stopping before a later try means earlier tries already sent Error, so Failed is still
        // owed.
        return attempt == 1 ? Outcome::kQuiet : Outcome::kFailed;
      }
      const execute::Template t = terraformTemplate(in_, stack_, static_cast<int>(attempt));
      const pipeline::Outcome o = pipeline::Execute(shared_, t, ctx_, report);
      last_exit_code_ = o.ExitCode;
      switch (o.How) {
        case pipeline::Ended::kNotReady:
        case pipeline::Ended::kNotStarted:
          // A try that cannot be prepared or started raises Stop for the whole run even when not
          // ordered, unlike an ordinary failed try.
          stop_.Do();
          return Outcome::kEnded;
        case pipeline::Ended::kAborted:
          return Outcome::kEnded;
        case pipeline::Ended::kSucceeded:
          return Outcome::kSuccess;
        case pipeline::Ended::kFailed:
          // A failed try falls through to the next attempt, or to kFailed after the last one.
          break;
      }
    }
    return Outcome::kFailed;
  }

  // These are references, so a StackJob must not outlive the arguments of its constructor.
  const Input& in_;
  const templating::Stack& stack_;
  const model::Hooks& hooks_;
  const pipeline::Shared& shared_;
  sync::Stop& stop_;
  const sync::Context& ctx_;
  // The last try's, for the Failed event that follows it.
  std::optional<int> last_exit_code_;
};

void runStack(const Input& in, const templating::Stack& stack, const pipeline::Shared& shared,
              const sync::Context& ctx) {
  // The temporary lives only for this call, which keeps its references valid; it uses the rendered
  // stack's own hooks.
  StackJob(in, stack, stack.Hooks, shared, ctx).Run();
}

}  // namespace

console::Event terraformEvent(console::EventType et, const model::Stack& stack,
                              const model::Action& action, std::string output) {
  pipeline::Subject subject;
  subject.Stack = &stack;
  subject.Action = &action;
  return pipeline::MakeEvent(et, kTerraformMessages, subject, std::move(output));
}

execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared) {
  return pipeline::StackJob(std::move(in), std::move(stack), std::move(shared), &runStack);
}

execute::RunnerFunc pipelineStack(Input in, templating::Stack stack, model::Hooks hooks,
                                  EventQueue out, std::shared_ptr<sync::Semaphore> sem,
                                  std::shared_ptr<dag::Barrier<std::string>> bar,
                                  std::shared_ptr<sync::Stop> stop) {
  pipeline::Shared shared;
  shared.Events = std::move(out);
  shared.Slots = std::move(sem);
  shared.Barrier = std::move(bar);
  shared.Graph = in.Graph;
  shared.Stop = std::move(stop);
  shared.Launcher = in.Launcher ? in.Launcher : pipeline::ProcessLauncher();
  // The given hooks replace the rendered ones, because the job reads its hooks from the stack.
  stack.Hooks = std::move(hooks);
  return pipelineStack(std::make_shared<const Input>(std::move(in)), std::move(stack),
                       std::move(shared));
}

model::Hooks StackHooks(const Input& in, const templating::Stack& stack, bool before) {
  return selectFrom(stack.Hooks, in, stack, before);
}

std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack) {
  std::vector<pipeline::Planned> planned;
  for (const model::Hook& hook : StackHooks(in, stack, true)) {
    planned.push_back({fmt::format("before hook {}", hook.Name),
                       hookTemplate(in, hook, stack, console::kContextBefore)});
  }
  // Only try 1 is listed, since the plan assumes every step succeeds the first time.
  planned.push_back({in.Action.name(), terraformTemplate(in, stack, 1)});
  for (const model::Hook& hook : StackHooks(in, stack, false)) {
    planned.push_back({fmt::format("after hook {}", hook.Name),
                       hookTemplate(in, hook, stack, console::kContextAfter)});
  }
  return planned;
}

templating::Stacks Render(const Input& in) {
  const model::Stacks enabled = in.Stacks.Enabled();
  model::Attributes target;
  model::Variables variables;
  model::Hooks hook_config;
  model::Attributes backend;
  model::Attributes defaults;
  // Without a Config, the target, variables, hooks, backend and defaults stay empty, and the
  // stacks render with those.
  if (in.Config) {
    target = in.Config->TargetAttributes(in.Target);
    variables = in.Config->Variables;
    hook_config = in.Config->Hooks;
    backend = in.Config->Backend;
    defaults = in.Config->Default;
  }
  return templating::RenderStacks(enabled, variables, hook_config, backend, defaults, target);
}

EventStream Pipeline(const Input& in, const sync::Context& ctx) {
  // The graph goes along only in ordered runs, so unordered jobs never wait for predecessors.
  return pipeline::StartStacks(in, in.Ordered ? in.Graph : nullptr, Render(in), &runStack, ctx);
}

namespace {

// The board's rows: the status table's for every enabled stack (and the disabled ones when
// asked), with the newest output line of each running one.
std::vector<pipeline::BoardRow> boardRows(const State& state, const Input& in, Time now,
                                          bool with_disabled = false) {
  std::vector<pipeline::BoardRow> rows;
  const long tries = in.Retries + 1;
  for (const model::Stack& s : in.Stacks) {
    // Disabled stacks appear only when asked for, which happens for the final table.
    if (s.Disabled && !with_disabled) continue;
    StackStatus st = sprintStack(state.Stack(s.Name), in.Christmas, s.Disabled, tries, now);
    pipeline::BoardRow row;
    row.glyph = std::move(st.glyph);
    row.name = s.Name;
    row.cells = {std::move(st.status), std::move(st.before), std::move(st.after)};
    pipeline::Classify(row);
    // A tail is shown only for a running row, and only when the run records newest lines.
    if (row.running && in.Lines) row.tail = in.Lines->Newest(s.Name);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Live: the board at the bottom of the terminal, every update's text above it, and at the end
// the board once more as the final table, with the disabled stacks, and the resource summary.
console::Events runLive(Input in, output::Writer& out, const sync::Context& ctx,
                        const WallClock& clock) {
  // Set on this copy so the jobs record each stack's newest line for the board; the plain path
  // leaves Lines as given.
  in.Lines = std::make_shared<pipeline::Tails>();
  EventStream stream = Pipeline(in, ctx);
  auto updates = console::Updates(stream.events, in.Console.Checkpoints, in.Console.Buffer);
  State state;
  // The row builder reads state by reference, so each redraw reflects the events appended in
  // Follow.
  pipeline::LiveConsole live(
      out, in.Console.LiveTerminal, [&](Time now) { return boardRows(state, in, now); }, clock);
  live.Follow(updates, [&](const console::Update& u) {
    state.Append(u.Events);
    live.Add(pipeline::sprintHead(u, clock, clock.Now()));
  });
  std::string last = live.FinalTable(boardRows(state, in, clock.Now(), true));
  if (in.Action.name() == "plan" || in.Action.name() == "apply") {
    last += sprintResources(state, in.Stacks);
    last += '\n';
  }
  live.Close(last);
  return state.All();
}

}  // namespace

console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                    const WallClock& clock) {
  // A negative LiveTerminal selects plain, update-by-update output.
  if (in.Console.LiveTerminal >= 0) return runLive(in, out, ctx, clock);
  EventStream stream = Pipeline(in, ctx);
  auto updates = console::Updates(stream.events, in.Console.Checkpoints, in.Console.Buffer);
  State state;
  output::BufferedWriter w(out);
  const long tries = in.Retries + 1;
  // The loop ends when Receive returns empty, after the stream's last update.
  while (std::optional<console::Update> u = updates->Receive()) {
    state.Append(u->Events);
    w.Append(sprintUpdate(state, *u, in.Stacks, in.Verbose, in.Christmas, tries, clock));
    (void)w.Flush();
  }
  // The resource summary is printed only for plan and apply.
  if (in.Action.name() == "plan" || in.Action.name() == "apply") {
    w.Append(sprintResources(state, in.Stacks));
    w.Append('\n');
    (void)w.Flush();
  }
  return state.All();
}

}  // namespace stratoweft::tf
