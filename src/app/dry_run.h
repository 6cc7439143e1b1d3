#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/graph_view.h"
#include "pipeline/dry_run.h"

// --dry-run: the plan of work of a command that went through every check, printed instead of run.
namespace stratoweft::app {

// The commands of one stack that gets a job, as its pipeline would start them.
struct StackCommands {
  std::string Name;
  std::vector<pipeline::Planned> Commands;
};

// "plan dev, 3 of 6 stacks, concurrency 2, ordered" (", retries N" when there are retries).
std::string DryRunHeadline(std::string_view command, std::string_view target, std::size_t stacks,
                           std::size_t total, long concurrency, bool ordered, long retries = 0);

// The plan of `stacks` (the stacks with a job, in the pipeline's order) with their paths,
// reasons and levels from `view`. An ordered run starts a stack once the stacks before it in the
// graph are done, so the plan lists them level by level; an unordered run starts every stack at
// once, so every level is 0 and the pipeline's order stays. The selected disabled stacks are
// noted as not run, then `notes` follow.
pipeline::DryRun BuildDryRun(std::string headline, const GraphView& view, bool ordered,
                             std::vector<StackCommands> stacks, std::vector<std::string> notes);

// Prints the plan on `out` and returns the exit code of a dry run, 0.
int PrintDryRun(std::FILE* out, const pipeline::DryRun& plan);

}  // namespace stratoweft::app
