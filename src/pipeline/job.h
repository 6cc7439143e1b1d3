#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "console/event.h"
#include "dag/barrier.h"
#include "execute/launcher.h"
#include "execute/runner.h"
#include "execute/template.h"
#include "output/stream.h"
#include "pipeline/events.h"
#include "pipeline/turns.h"
#include "sync/context.h"
#include "sync/semaphore.h"
#include "sync/stop.h"
#include "templating/render.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

// The part every pipeline shares: jobs that wait for their turn, run commands through a launcher
// and report each step as an event.
namespace stratoweft::pipeline {

class Tails;

// What the jobs of one run share with each other. Everything behind the pointers is safe to use
// from every job at once.
struct Shared {
  EventQueue Events;
  // Who gets a slot and when; the runs that NewShared sets up use it in place of Slots and
  // Barrier.
  std::shared_ptr<pipeline::Turns> Turns;
  std::shared_ptr<sync::Semaphore> Slots;
  // Only in ordered runs: a job waits for its stack's predecessors in the graph.
  std::shared_ptr<dag::Barrier<std::string>> Barrier;
  std::shared_ptr<const dag::Graph<std::string>> Graph;
  std::shared_ptr<sync::Stop> Stop;
  std::shared_ptr<execute::Launcher> Launcher;
  // The newest output line of each stack, for a live board; null when nobody shows them.
  std::shared_ptr<Tails> Lines;
};

// The sharing of a run over `with_job`, the stacks that get a job, in display order: turns over
// `concurrency` slots, ordered by `ordered_graph` when there is one (the stacks without a job
// count as done from the start), and a fresh stop signal. A null launcher means real processes.
Shared NewShared(long concurrency, std::shared_ptr<const dag::Graph<std::string>> ordered_graph,
                 const templating::Stacks& with_job, std::shared_ptr<execute::Launcher> launcher);

// Runs `jobs` under Runner on a task of its own and returns at once; the stream's queue is closed
// after the last job has ended.
EventStream StartJobs(const Shared& shared, std::vector<execute::RunnerFunc> jobs,
                      const sync::Context& ctx);

// What a pipeline does for one stack, from waiting for its turn to its last event.
template <typename Input>
using StackFunc = void (*)(const Input& in, const templating::Stack& stack, const Shared& shared,
                           const sync::Context& ctx);

// The job of one stack for Runner. Failures travel only as events; the job always reports success.
template <typename Input>
execute::RunnerFunc StackJob(std::shared_ptr<const Input> in, templating::Stack stack,
                             Shared shared, StackFunc<Input> run) {
  return [in = std::move(in), stack = std::move(stack), shared = std::move(shared),
          run](const sync::Context& ctx) -> Error {
    run(*in, stack, shared, ctx);
    return {};
  };
}

// Starts one job per rendered stack, sharing what NewShared makes from `in` (its Concurrency and
// Launcher) and `ordered_graph`, and returns at once.
template <typename Input>
EventStream StartStacks(const Input& in,
                        std::shared_ptr<const dag::Graph<std::string>> ordered_graph,
                        const templating::Stacks& rendered, StackFunc<Input> run,
                        const sync::Context& ctx) {
  Shared shared = NewShared(in.Concurrency, std::move(ordered_graph), rendered, in.Launcher);
  if constexpr (requires { in.Lines; }) shared.Lines = in.Lines;
  // Jobs never read the stack list; one copy of the input without it serves them all.
  auto job_input = std::make_shared<Input>(in);
  job_input->Stacks.clear();
  std::vector<execute::RunnerFunc> jobs;
  jobs.reserve(rendered.size());
  for (const templating::Stack& s : rendered)
    jobs.push_back(StackJob<Input>(job_input, s, shared, run));
  return StartJobs(shared, std::move(jobs), ctx);
}

// A slot held by one job, given back when this goes, on every path out of the job.
class Turn {
 public:
  explicit Turn(std::shared_ptr<sync::Semaphore> slots) : slots_(std::move(slots)) {}
  Turn(std::shared_ptr<pipeline::Turns> turns, std::size_t job)
      : turns_(std::move(turns)), job_(job) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();

 private:
  std::shared_ptr<sync::Semaphore> slots_;
  std::shared_ptr<pipeline::Turns> turns_;
  std::size_t job_ = 0;
};

// Waits until the stack's predecessors are done (in an ordered run) and a slot is its own.
// Returns the slot, held until it goes, or null when the stop signal or the cancellation of `ctx`
// came first.
std::unique_ptr<Turn> AwaitTurn(const Shared& shared, const std::string& stack,
                                const sync::Context& ctx);

// The stack succeeded: the stacks that wait for it in an ordered run count it off. Call while
// still holding the turn.
void MarkDone(const Shared& shared, const std::string& stack);

// One step of an execution, as its event reports it.
struct Step {
  console::EventType Type = console::EventType::Started;
  // The captured output; empty for most steps.
  std::string Output;
  // Standard output alone, when the template kept it apart.
  std::string Stdout;
  // Why the command could not be started.
  Error Cause;
  // The command's exit status, on the step that reports its end.
  std::optional<int> ExitCode;
};

// How one kind of execution reports itself.
struct Reporting {
  // Sends the event of one step.
  std::function<void(Step)> Send;
  // Hooks announce themselves once their process runs; everything else before it is prepared.
  bool StartedOnceRunning = false;
  // The event of a command that ended with a failure: Error where another try may follow.
  console::EventType OnFailure = console::EventType::Failed;
  // When set, runs once the command has succeeded and before its Success event; an error makes
  // the execution fail after all, with the error's text on a line of its own after the output.
  std::function<Error()> AfterSuccess;
  // An exit status that counts as a success all the same, such as terraform plan's 2 under
  // -detailed-exitcode (changes found); its Success event carries that status.
  std::optional<int> AlsoSuccess;
  // Sees the command's output as it arrives; null: nobody watches.
  std::shared_ptr<output::Writer> Watch;
};

// Reporting whose events `make` builds, with the step's cause and exit status, and the run's
// event queue takes.
Reporting ReportTo(const Shared& shared,
                   std::function<console::Event(console::EventType, std::string)> make);

// How an execution ended. NotReady and NotStarted have sent Failed (with the preparation error's
// text, or with the start error's text and the start error as cause), Aborted has sent Aborting
// and Aborted, the others the event of their result.
enum class Ended { kNotReady, kNotStarted, kAborted, kSucceeded, kFailed };

struct Outcome {
  Ended How = Ended::kSucceeded;
  // The preparation, start or command failure; empty for the others.
  Error Err;
  // The command's exit status when it ran to its exit.
  std::optional<int> ExitCode;
};

// Prepares, starts and waits for one command, reporting each step. Cancellation of `ctx` while
// it runs interrupts it once and waits for its end.
Outcome Execute(const Shared& shared, const execute::Template& t, const sync::Context& ctx,
                const Reporting& report);

// Our working directory, or an empty text when it cannot be read.
std::string workingDirectory();

// The configuration's image rendered for the stack, without surrounding white space; empty when
// terraform runs directly.
std::string terraformImage(std::string_view image, const templating::Stack& stack);

}  // namespace stratoweft::pipeline
