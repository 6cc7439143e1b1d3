/*
 * Runs a user's command in each enabled stack and prints the run's progress. Pipeline renders the
 * enabled stacks and starts one job per stack through runStack, which waits for its turn, executes
 * the template from executeTemplate and reports the outcome as events. Run drains the resulting
 * updates as a plain stream, as quiet or raw output, or on a live board whose rows are read from
 * the shared State. RawOutput holds each stack's captured standard output until every stack before
 * it in display order has ended.
 */
#include "pipeline/run/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "console/updates.h"
#include "execute/id.h"
#include "model/paths.h"
#include "pipeline/live.h"

namespace stratoweft::run {

namespace {

using console::EventType;

constexpr std::string_view kStackPlaceholder = "{{ stack }}";

// Example: "plan-{{ stack }}.out" with stack "api" becomes "plan-api.out".
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Past the replacement: a stack name that holds the placeholder is not expanded again.
    pos += to.size();
  }
  return text;
}

// The run pipeline's wording of the per-stack events; MakeEvent fills {stack} with the stack's
// name.
constexpr pipeline::MessageFormats kRunMessages = {
    "{stack} running",      "{stack} failed",   "{stack} finished",
    "{stack} had an error", "aborting {stack}", "{stack} aborted!",
};

void runStack(const Input& in, const templating::Stack& stack, const pipeline::Shared& shared,
              const sync::Context& ctx) {
  const auto slot = pipeline::AwaitTurn(shared, stack.Stack.Name, ctx);
  // Without a slot the job ends here and reports no events of its own.
  if (!slot) return;
  pipeline::Reporting report = pipeline::ReportTo(shared, [&](EventType et, std::string output) {
    return consoleEvent(et, stack.Stack, std::move(output));
  });
  // Lets the live board follow this stack's output; the writer is null when the run has no tails,
  // that is, no board.
  report.Watch = pipeline::WatchStack(shared.Lines, stack.Stack.Name);
  // A command that could not be made ready or started stops the whole run; a failure stops it only
  // in ordered runs; only a success is marked done, which lets its successors start.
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
  // The entries are sorted below, which gives the order STRATOWEFT_EXEC_ID, STRATOWEFT_RUN,
  // STRATOWEFT_STACK, STRATOWEFT_TARGET, then TF_IN_AUTOMATION.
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
  // With Raw the standard output is kept apart from standard error, so RawOutput can later print
  // it untouched.
  t.SeparateStdout = in.Raw;
  // Example: stack "api" logs to "stratoweft--<id>--run--api.txt" in the working directory.
  if (in.Artefacts) t.LogFile = fmt::format("stratoweft--{}--run--{}.txt", execute::ID(), name);
  // Rendered as terraform's own container renders it, so a placeholder names a real image.
  if (const std::string image = pipeline::terraformImage(in.Image, stack); !image.empty()) {
    std::string container_stack = name;
    // Docker container names allow no spaces, so stack "eu west" gets the container
    // "stratoweft_run_<id>_eu_west".
    std::replace(container_stack.begin(), container_stack.end(), ' ', '_');
    const std::string container =
        fmt::format("stratoweft_run_{}_{}", execute::ID(), container_stack);
    // The wrapped template replaces t only after every field above has been set.
    t = t.RunInDocker(container, image, root, {});
  }
  return t;
}

execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared) {
  return pipeline::StackJob(std::move(in), std::move(stack), std::move(shared), &runStack);
}

std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack) {
  // The same template the job would execute, so a plan shows exactly what runs.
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
  // No hooks are passed, since a run executes only the command; without a configuration the
  // defaults and target attributes stay empty.
  return templating::RenderStacks(enabled, {}, {}, {}, defaults, target);
}

pipeline::EventStream Pipeline(const Input& in, const sync::Context& ctx) {
  // Outside ordered runs no graph is passed, so predecessors play no part in when a stack starts.
  return pipeline::StartStacks(in, in.Ordered ? in.Graph : nullptr, Render(in), &runStack, ctx);
}

console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                    const pipeline::WallClock& clock) {
  return Run(in, out, out, ctx, clock);
}

console::Events Run(const Input& original, output::Writer& out, output::Writer& progress,
                    const sync::Context& ctx, const pipeline::WallClock& clock) {
  // A copy, because Lines is set on it for the board.
  Input in = original;
  // Quiet wins over a live terminal: a quiet run never draws a board.
  const bool live = in.Console.LiveTerminal >= 0 && !in.Quiet;
  if (live) in.Lines = std::make_shared<pipeline::Tails>();
  pipeline::EventStream events = Pipeline(in, ctx);
  auto updates = console::Updates(events.events, in.Console.Checkpoints, in.Console.Buffer);
  // Neither raw, quiet nor live: every update is printed whole, with its table, by stream.
  if (!in.Raw && !in.Quiet && !live) return stream(in.Verbose, in.Stacks, out, updates, clock);

  // December is tm_mon 11; decided once, at the start of the run.
  const bool christmas = clock.Local(clock.Now()).tm_mon == 11;
  pipeline::State state;
  std::optional<RawOutput> raw;
  if (in.Raw) raw.emplace(in.Stacks, out);
  // Without Raw the captured output goes where it always goes, beside its margin.
  output::Writer& margins = in.Raw ? progress : out;
  // Each update enters State before anything is printed, so the table and the board rows already
  // count its events; then one text per mode: only the output when quiet, the head on a board
  // (which stands in for the table), otherwise head and table.
  auto take = [&](const console::Update& u, auto&& print) {
    state.Append(u.Events);
    if (in.Quiet) {
      print(pipeline::sprintOutput(u));
    } else if (live) {
      print(pipeline::sprintHead(u, clock, clock.Now()));
    } else {
      print(sprintUpdate(state, u, in.Stacks, in.Verbose, christmas, clock));
    }
    if (raw) raw->Take(u.Events);
  };
  if (!live) {
    while (std::optional<console::Update> u = updates->Receive()) {
      take(*u, [&](const std::string& text) {
        // Quiet output goes beside its margin, everything else to progress; an empty text writes
        // nothing.
        if (!text.empty()) (void)(in.Quiet ? margins : progress).Write(text);
      });
    }
    if (raw) raw->Finish();
    return state.All();
  }
  // The board's rows: the status table's, disabled stacks only in the final one.
  auto rows_at = [&](pipeline::Time now, bool with_disabled) {
    std::vector<pipeline::BoardRow> rows;
    for (const model::Stack& s : in.Stacks) {
      if (s.Disabled && !with_disabled) continue;
      StackStatus st = sprintStack(state.Stack(s.Name), christmas, now);
      pipeline::BoardRow row;
      row.glyph = std::move(st.glyph);
      row.name = s.Name;
      row.cells = {std::move(st.status)};
      pipeline::Classify(row);
      // Lines is never null here: it was made above whenever the board is live.
      if (row.running) row.tail = in.Lines->Newest(s.Name);
      rows.push_back(std::move(row));
    }
    return rows;
  };
  pipeline::LiveConsole board(
      progress, in.Console.LiveTerminal, [&](pipeline::Time now) { return rows_at(now, false); },
      clock);
  // Returns once the update queue is closed, with the board still on screen.
  board.Follow(updates, [&](const console::Update& u) {
    take(u, [&](const std::string& text) { board.Add(text); });
  });
  // The board gives way to the full table, which also lists the disabled stacks.
  board.Close(board.FinalTable(rows_at(clock.Now(), true)));
  if (raw) raw->Finish();
  return state.All();
}

// Only the end events carry a stack's captured standard output; a later end of the same name
// replaces an earlier one.
void RawOutput::Take(const console::Events& events) {
  for (const console::Event& e : events) {
    if (e.Type != EventType::Success && e.Type != EventType::Failed &&
        e.Type != EventType::Aborted) {
      continue;
    }
    auto it = e.Context.find(console::kContextStack);
    if (it == e.Context.end()) continue;
    if (const auto* stack = std::get_if<model::Stack>(&it->second)) ended_[stack->Name] = e.Stdout;
  }
  flush(false);
}

void RawOutput::Finish() { flush(true); }

void RawOutput::flush(bool all) {
  // next_ moves only past stacks that are disabled or already written, so an unfinished stack
  // holds back every later one. Example with order a, b, c: b ends first and nothing is written; a
  // ends and a, then b, are written; c is awaited. With `all` set, stacks that never ended are
  // passed over.
  for (; next_ < stacks_.size(); ++next_) {
    const model::Stack& s = stacks_[next_];
    if (s.Disabled) continue;
    auto it = ended_.find(s.Name);
    if (it == ended_.end()) {
      if (!all) return;
      continue;
    }
    // Whole, in one write, so that nothing else lands inside it.
    if (!it->second.empty()) (void)out_.Write(it->second);
    // Erased once written, so nothing is printed twice.
    ended_.erase(it);
  }
}

}  // namespace stratoweft::run
