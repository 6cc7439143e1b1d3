#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "console/event.h"
#include "console/update.h"
#include "execute/launcher.h"
#include "execute/runner.h"
#include "execute/template.h"
#include "model/config.h"
#include "model/stack.h"
#include "output/stream.h"
#include "pipeline/dry_run.h"
#include "pipeline/events.h"
#include "pipeline/job.h"
#include "pipeline/render.h"
#include "sync/channel.h"
#include "sync/context.h"
#include "templating/render.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

namespace stratoweft::run {

// The parameters of one run of a user's command over the selected stacks. Every job gets its own
// copy; the configuration and the graph behind the shared pointers are read-only.
struct Input {
  std::shared_ptr<const model::Config> Config;
  // The command's arguments; "{{ stack }}" in them becomes each stack's name.
  std::vector<std::string> Arguments;
  // One log file per stack in the working directory.
  bool Artefacts = false;
  // The program to run, never substituted.
  std::string Command;
  // The most stacks in progress at once; at least 1.
  long Concurrency = 1;
  // Start a stack only after its predecessors are done, and stop after a failure.
  bool Ordered = false;
  // The dependency graph; only used when Ordered is set.
  std::shared_ptr<const dag::Graph<std::string>> Graph;
  // When not empty, the command runs inside a container of this image.
  std::string Image;
  // The selected stacks in display order; disabled ones are shown but get no job.
  model::Stacks Stacks;
  pipeline::ConsoleOptions Console;
  std::string Target;
  // Status table after every update, not only at checkpoints.
  bool Verbose = false;
  // Starts the commands; null: real processes.
  std::shared_ptr<execute::Launcher> Launcher;
  // The commands' standard output goes out alone, untouched and whole per stack in display
  // order; their standard error, the progress lines and the table go to the progress writer.
  bool Raw = false;
  // No progress lines and no status table.
  bool Quiet = false;
  // The newest output line of each stack, for the live board; Run makes it when it draws one.
  std::shared_ptr<pipeline::Tails> Lines;
};

// Runs the command in every enabled stack of `in.Stacks` and prints progress, captured output and
// the status table to `out`. Returns after every job has ended and everything is printed: every
// event of the run, in order (their Errors() are the run's failures).
console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx,
                    const pipeline::WallClock& clock = pipeline::SystemWallClock());
// The same with the progress lines, the table and (with Raw) the commands' standard error on
// `progress`, and the captured output on `out`.
console::Events Run(const Input& in, output::Writer& out, output::Writer& progress,
                    const sync::Context& ctx,
                    const pipeline::WallClock& clock = pipeline::SystemWallClock());

// Starts one job per enabled stack under Runner and returns at once; the queue is closed after
// the last job has ended. In ordered runs, a predecessor that has no job in this run (not
// selected, or disabled) counts as done. Keep the stream until the queue is drained.
pipeline::EventStream Pipeline(const Input& in, const sync::Context& ctx);

// The job of one stack: predecessors (ordered runs), a slot, one run of the command, and Done in
// the barrier after a success. Failures travel only as events; the job always reports success
// to Runner.
execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared);

// The command in the stack's directory, "{{ stack }}" replaced in every argument, the sorted
// STRATOWEFT_ entries (and TF_IN_AUTOMATION for "terraform" itself), the stack's log file when
// artefacts are on, and wrapped in a container when an image is set.
execute::Template executeTemplate(const Input& in, const templating::Stack& stack);

// The enabled stacks of `in.Stacks`, rendered for the target with the configuration's defaults:
// the stacks that get a job.
templating::Stacks Render(const Input& in);

// What the job of the rendered stack would start: the command, labelled "run".
std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack);

// A run event; its context holds the stack, its margin the stack's name.
console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output);

// Prints every update to `out` and returns every event. The festive glyphs are on when the
// clock's local month is December at the start.
console::Events stream(bool verbose, const model::Stacks& stacks, output::Writer& out,
                       const std::shared_ptr<sync::Channel<console::Update>>& updates,
                       const pipeline::WallClock& clock = pipeline::SystemWallClock());

// The commands' standard output, whole per stack and in the display order of `stacks`: each
// stack's as soon as it and every stack before it have ended.
class RawOutput {
 public:
  RawOutput(const model::Stacks& stacks, output::Writer& out) : stacks_(stacks), out_(out) {}
  // Notes the ends among `events` and writes what is due.
  void Take(const console::Events& events);
  // Writes what is left, in order, skipping the stacks that never ended.
  void Finish();

 private:
  void flush(bool all);

  const model::Stacks& stacks_;
  output::Writer& out_;
  std::size_t next_ = 0;
  std::unordered_map<std::string, std::string> ended_;
};

// Glyph and status of one stack.
struct StackStatus {
  std::string glyph;
  std::string status;
  friend bool operator==(const StackStatus&, const StackStatus&) = default;
};

// The text of one update: output, progress lines and an empty line as the terraform pipeline
// prints them, then this pipeline's table when `verbose` is set or the update is a checkpoint.
std::string sprintUpdate(const pipeline::State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas,
                         const pipeline::WallClock& clock = pipeline::SystemWallClock());

// One row per stack, disabled ones included, the name column at least 15 wide and as wide as
// the longest name, then an empty line.
std::string sprintTable(const pipeline::State& state, const model::Stacks& stacks, bool christmas,
                        pipeline::Time now);

// Glyph and status of one stack from its events.
StackStatus sprintStack(const pipeline::EventRefs& events, bool christmas, pipeline::Time now);

}  // namespace stratoweft::run
