/*
 * Shared machinery of the pipelines. NewShared builds one run's state: event queue, stop signal,
 * launcher and turns. StartJobs runs the jobs on a thread of their own and closes the queue when
 * they end. A job calls AwaitTurn, runs Execute, calls MarkDone while its Turn is still held, and
 * gives the slot back when the Turn is destroyed. Execute reports each step through a Reporting
 * that ReportTo binds to the queue.
 */
#include "pipeline/job.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "dag/graph.h"
#include "model/text.h"
#include "base/check.h"
#include "pipeline/execution.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::pipeline {

using console::EventType;

Shared NewShared(long concurrency, std::shared_ptr<const dag::Graph<std::string>> ordered_graph,
                 const templating::Stacks& with_job, std::shared_ptr<execute::Launcher> launcher) {
  Shared s;
  s.Events = sync::MakeChannel<console::Event>();
  s.Stop = sync::NewStop();
  s.Launcher = launcher ? std::move(launcher) : ProcessLauncher();
  std::vector<std::string> names;
  names.reserve(with_job.size());
  for (const templating::Stack& st : with_job) names.push_back(st.Stack.Name);
  // This must come before the next line: the move there empties ordered_graph, and Turns would
  // then get a null pointer.
  s.Turns = std::make_shared<Turns>(concurrency, names, ordered_graph.get());
  s.Graph = std::move(ordered_graph);
  return s;
}

EventStream StartJobs(const Shared& shared, std::vector<execute::RunnerFunc> jobs,
                      const sync::Context& ctx) {
  EventStream stream;
  stream.events = shared.Events;
  // The thread keeps its own copy of the queue pointer, so the queue outlives the caller's Shared
  // until Close runs.
  stream.task = sync::StartThread([ctx, jobs = std::move(jobs), events = shared.Events]() mutable {
    (void)execute::Runner(ctx, std::move(jobs));
    events->Close();
  });
  return stream;
}

Turn::~Turn() {
  // Whichever constructor built this Turn decides where the slot goes back.
  if (turns_) {
    turns_->Release(job_);
  } else {
    slots_->Release();
  }
}

std::unique_ptr<Turn> AwaitTurn(const Shared& shared, const std::string& stack,
                                const sync::Context& ctx) {
  // The order of the alternatives in every wait below.
  enum class Woke { kStopped, kCancelled, kReady };
  if (shared.Turns) {
    const std::size_t job = shared.Turns->Job(stack);
    // Every stack passed here must be among the with_job stacks given to NewShared; otherwise the
    // check fails.
    STRATOWEFT_CHECK(job != Turns::kNone, "stack {} has no job in this run", stack);
    if (sync::WaitAny<Woke>(sync::OnSignal(shared.Stop->Chan()), sync::OnDone(ctx),
                            sync::OnSignal(shared.Turns->Granted(job))) != Woke::kReady) {
      // A job that gives up still tells Turns before returning null.
      shared.Turns->Withdraw(job);
      return nullptr;
    }
    return std::make_unique<Turn>(shared.Turns, job);
  }
  if (shared.Barrier) {
    std::vector<std::string> preds;
    if (shared.Graph) preds = shared.Graph->Predecessors(stack).value;
    // Predecessors are awaited one at a time; the first stop or cancellation ends the wait with no
    // slot taken.
    for (const std::string& p : preds) {
      if (sync::WaitAny<Woke>(sync::OnSignal(shared.Stop->Chan()), sync::OnDone(ctx),
                              sync::OnSignal(shared.Barrier->Wait(p))) != Woke::kReady) {
        return nullptr;
      }
    }
  }
  // The slot is taken only after all predecessors are done, so no slot sits idle while its job
  // waits.
  if (sync::WaitAny<Woke>(sync::OnSignal(shared.Stop->Chan()), sync::OnDone(ctx),
                          sync::OnAcquire(shared.Slots)) != Woke::kReady) {
    return nullptr;
  }
  return std::make_unique<Turn>(shared.Slots);
}

void MarkDone(const Shared& shared, const std::string& stack) {
  if (shared.Turns) {
    const std::size_t job = shared.Turns->Job(stack);
    // Unlike AwaitTurn, an unknown stack is ignored here rather than checked.
    if (job != Turns::kNone) shared.Turns->Done(job);
  }
  if (shared.Barrier) shared.Barrier->Done(stack);
}

Reporting ReportTo(const Shared& shared,
                   std::function<console::Event(console::EventType, std::string)> make) {
  Reporting report;
  // The queue pointer and make are captured by value, so Send stays usable after the Shared it
  // came from is gone.
  report.Send = [events = shared.Events, make = std::move(make)](Step step) {
    console::Event e = make(step.Type, std::move(step.Output));
    e.Cause = std::move(step.Cause);
    e.ExitCode = step.ExitCode;
    e.Stdout = std::move(step.Stdout);
    events->Send(std::move(e));
  };
  return report;
}

Outcome Execute(const Shared& shared, const execute::Template& t, const sync::Context& ctx,
                const Reporting& report) {
  // launch is declared before send so send can read standard output once launch is set; until
  // ReadyWatched returns it is null and nothing is read.
  std::unique_ptr<execute::Launch> launch;
  auto send = [&](EventType et, std::string output = "", Error cause = {},
                  std::optional<int> exit_code = std::nullopt) {
    Step step;
    step.Type = et;
    step.Output = std::move(output);
    // Every step that carries the output carries standard output kept apart as well.
    if (launch && t.SeparateStdout && et != EventType::Started && et != EventType::Aborting) {
      step.Stdout = launch->StandardOutput();
    }
    step.Cause = std::move(cause);
    step.ExitCode = exit_code;
    report.Send(std::move(step));
  };
  auto outcome = [](Ended how, Error err = {}, std::optional<int> exit_code = std::nullopt) {
    Outcome o;
    o.How = how;
    o.Err = std::move(err);
    o.ExitCode = exit_code;
    return o;
  };

  // Started goes out exactly once: here when the template is prepared, or after the start when
  // StartedOnceRunning is set.
  if (!report.StartedOnceRunning) send(EventType::Started);
  auto [ready, ready_err] = shared.Launcher->ReadyWatched(t, report.Watch);
  launch = std::move(ready);
  if (ready_err) {
    send(EventType::Failed, ready_err.Message());
    return outcome(Ended::kNotReady, ready_err);
  }
  if (Error err = launch->Start()) {
    // A start failure sends the process output with the error as cause, whereas a preparation
    // failure sends the error's text as output with no cause.
    send(EventType::Failed, launch->Output(), err);
    return outcome(Ended::kNotStarted, err);
  }
  if (report.StartedOnceRunning) send(EventType::Started);

  Error result;
  if (!launch->Await(ctx, &result)) {
    // Aborting goes out before Abort, which may take time to wait for the process's end.
    send(EventType::Aborting);
    launch->Abort();
    send(EventType::Aborted, launch->Output());
    return outcome(Ended::kAborted);
  }
  const std::optional<int> exit_code = launch->ExitCode();
  // For example, with AlsoSuccess 2 and exit status 2, the error is cleared and Success carries
  // status 2; with no exit status, nullopt never equals 2.
  if (result && report.AlsoSuccess && exit_code == report.AlsoSuccess) result = Error();
  if (result) {
    send(report.OnFailure, launch->Output(), {}, exit_code);
    return outcome(Ended::kFailed, result, exit_code);
  }
  if (report.AfterSuccess) {
    if (Error err = report.AfterSuccess()) {
      // For example, output "ok\n" and error "x" give "ok\n\nx\n".
      send(report.OnFailure, fmt::format("{}\n{}\n", launch->Output(), err), {}, exit_code);
      return outcome(Ended::kFailed, err, exit_code);
    }
  }
  send(EventType::Success, launch->Output(), {}, exit_code);
  return outcome(Ended::kSucceeded, {}, exit_code);
}

std::string workingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // An unreadable working directory yields an empty string instead of an error.
  if (ec) return "";
  return cwd.string();
}

std::string terraformImage(std::string_view image, const templating::Stack& stack) {
  // For example, a template rendering to "  img\n" gives "img"; a blank result becomes empty.
  return model::TrimSpace(templating::renderString(image, stack.Attributes));
}

}  // namespace stratoweft::pipeline
