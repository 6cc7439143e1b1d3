#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/event.h"
#include "execute/launcher.h"
#include "execute/runner.h"
#include "execute/template.h"
#include "model/attributes.h"
#include "model/config.h"
#include "model/stack.h"
#include "output/stream.h"
#include "pipeline/dry_run.h"
#include "pipeline/events.h"
#include "pipeline/job.h"
#include "sync/context.h"
#include "templating/render.h"

namespace stratoweft::init {

// The parameters of one init run over the selected stacks. Every job gets its own copy; the
// configuration behind the shared pointer is read-only.
struct Input {
  // One log file per stack in the working directory.
  bool Artefacts = false;
  // The most stacks initialising at once; at least 1.
  long Concurrency = 1;
  std::shared_ptr<const model::Config> Config;
  // The selected stacks; disabled ones get no job.
  model::Stacks Stacks;
  // The target whose attributes render the backend settings; empty: none.
  std::string Target;
  // Starts the commands; null: real processes.
  std::shared_ptr<execute::Launcher> Launcher;
};

// Runs "terraform init" in every enabled stack of `in.Stacks`, at most Concurrency at once, and
// prints each stack's output whole, beside its name, to `out` as it ends. Returns after every job
// has ended: every event of the run, in order (their Errors() are the run's failures).
console::Events Run(const Input& in, output::Writer& out, const sync::Context& ctx);
// The same without printing anything.
console::Events Run(const Input& in, const sync::Context& ctx);

// Starts one job per enabled stack under Runner and returns at once; the queue is closed after
// the last job has ended. Keep the stream until the queue is drained.
pipeline::EventStream pipeline(const Input& in, const sync::Context& ctx);

// The job of one stack: a slot, then one init run with the stack's rendered backend settings.
// Failures travel only as events; the job always reports success to Runner.
execute::RunnerFunc pipelineStack(std::shared_ptr<const Input> in, templating::Stack stack,
                                  pipeline::Shared shared);

// "terraform init -input=false -reconfigure" with one -backend-config argument per setting, in
// ascending key order, in the stack's directory as configured (relative to ours). Never in a
// container.
execute::Template initTemplate(const Input& in, const templating::Stack& stack,
                               const model::Attributes& backend);

// The enabled stacks of `in.Stacks`, rendered for the target with the configuration's backend
// and defaults: the stacks that get a job.
templating::Stacks Render(const Input& in);

// What the job of the rendered stack would start: terraform init with the stack's backend,
// labelled "init".
std::vector<pipeline::Planned> Planned(const Input& in, const templating::Stack& stack);

// An init event; its context holds the stack, and it has no margin.
console::Event consoleEvent(console::EventType et, const model::Stack& stack, std::string output);

}  // namespace stratoweft::init
