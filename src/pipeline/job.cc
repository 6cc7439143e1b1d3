#include "pipeline/job.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "dag/graph.h"
#include "model/text.h"
#include "pipeline/barrier_jobs.h"
#include "pipeline/execution.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::pipeline {

using console::EventType;

Shared NewShared(long concurrency, std::shared_ptr<const dag::Graph<std::string>> ordered_graph,
                 const templating::Stacks& with_job, std::shared_ptr<execute::Launcher> launcher) {
  Shared s;
  s.Events = sync::MakeChannel<console::Event>();
  s.Slots = sync::NewSemaphore(concurrency);
  s.Stop = sync::NewStop();
  s.Launcher = launcher ? std::move(launcher) : ProcessLauncher();
  if (ordered_graph) {
    s.Barrier = ordered_graph->NewBarrier();
    MarkStacksWithoutJob(*s.Barrier, *ordered_graph, with_job);
    s.Graph = std::move(ordered_graph);
  }
  return s;
}

EventStream StartJobs(const Shared& shared, std::vector<execute::RunnerFunc> jobs,
                      const sync::Context& ctx) {
  EventStream stream;
  stream.events = shared.Events;
  stream.task = sync::StartThread([ctx, jobs = std::move(jobs), events = shared.Events]() mutable {
    (void)execute::Runner(ctx, std::move(jobs));
    events->Close();
  });
  return stream;
}

std::unique_ptr<sync::SemaphoreSlot> AwaitTurn(const Shared& shared, const std::string& stack,
                                               const sync::Context& ctx) {
  if (shared.Barrier) {
    std::vector<std::string> preds;
    if (shared.Graph) preds = shared.Graph->Predecessors(stack).value;
    for (const std::string& p : preds) {
      int fired = sync::WaitAny(sync::OnSignal(shared.Stop->Chan()), sync::OnDone(ctx),
                                sync::OnSignal(shared.Barrier->Wait(p)));
      if (fired != 2) return nullptr;
    }
  }
  if (sync::WaitAny(sync::OnSignal(shared.Stop->Chan()), sync::OnDone(ctx),
                    sync::OnAcquire(shared.Slots)) != 2) {
    return nullptr;
  }
  return std::make_unique<sync::SemaphoreSlot>(shared.Slots);
}

Reporting ReportTo(const Shared& shared,
                   std::function<console::Event(console::EventType, std::string)> make) {
  Reporting report;
  report.Send = [events = shared.Events, make = std::move(make)](EventType et, std::string output,
                                                                  Error cause) {
    console::Event e = make(et, std::move(output));
    e.Cause = std::move(cause);
    events->Send(std::move(e));
  };
  return report;
}

Outcome Execute(const Shared& shared, const execute::Template& t, const sync::Context& ctx,
                const Reporting& report) {
  if (!report.StartedOnceRunning) report.Send(EventType::Started, "", {});
  auto [launch, ready_err] = shared.Launcher->Ready(t);
  if (ready_err) {
    report.Send(EventType::Failed, ready_err.Message(), {});
    return {Ended::kNotReady, ready_err};
  }
  if (Error err = launch->Start()) {
    report.Send(EventType::Failed, launch->Output(), err);
    return {Ended::kNotStarted, err};
  }
  if (report.StartedOnceRunning) report.Send(EventType::Started, "", {});

  Error result;
  if (!launch->Await(ctx, &result)) {
    report.Send(EventType::Aborting, "", {});
    launch->Abort();
    report.Send(EventType::Aborted, launch->Output(), {});
    return {Ended::kAborted, {}};
  }
  if (result) {
    report.Send(report.OnFailure, launch->Output(), {});
    return {Ended::kFailed, result};
  }
  if (report.AfterSuccess) {
    if (Error err = report.AfterSuccess()) {
      report.Send(report.OnFailure, fmt::format("{}\n{}\n", launch->Output(), err), {});
      return {Ended::kFailed, err};
    }
  }
  report.Send(EventType::Success, launch->Output(), {});
  return {Ended::kSucceeded, {}};
}

std::string workingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return "";
  return cwd.string();
}

std::string terraformImage(std::string_view image, const templating::Stack& stack) {
  return model::TrimSpace(templating::renderString(image, stack.Attributes));
}

}  // namespace stratoweft::pipeline
