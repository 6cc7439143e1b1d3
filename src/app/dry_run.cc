/*
 * Formats the dry-run headline and assembles a pipeline::DryRun from the stacks that get a job and
 * the graph view, then prints it. BuildDryRun indexes the view's nodes by name, copies each
 * stack's path, reasons and level, orders stacks by level while keeping the pipeline's order
 * within a level, and appends notes.
 */
#include "app/dry_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace stratoweft::app {

std::string DryRunHeadline(std::string_view command, std::string_view target, std::size_t stacks,
                           std::size_t total, long concurrency, bool ordered, long retries) {
  std::string text = std::string(command);
  if (!target.empty()) text += fmt::format(" {}", target);
  text += fmt::format(", {} of {} stacks, concurrency {}, {}", stacks, total, concurrency,
                      ordered ? "ordered" : "unordered");
  if (retries > 0) text += fmt::format(", retries {}", retries);
  return text;
}

pipeline::DryRun BuildDryRun(std::string headline, const GraphView& view, bool ordered,
                             std::vector<StackCommands> stacks, std::vector<std::string> notes) {
  // emplace keeps the first node of a given name; a stack missing from the view keeps the default
  // path, reasons and level.
  std::map<std::string, const GraphNode*> nodes;
  for (const GraphNode& node : view.Nodes) nodes.emplace(node.Name, &node);

  pipeline::DryRun plan;
  plan.Headline = std::move(headline);
  for (StackCommands& s : stacks) {
    pipeline::PlannedStack planned;
    planned.Name = s.Name;
    planned.Commands = std::move(s.Commands);
    if (auto it = nodes.find(s.Name); it != nodes.end()) {
      planned.Path = it->second->Path;
      planned.Reasons = it->second->Reasons;
      // Negative levels are clamped to 0; an unordered run leaves every level at its default, so
      // the sort below changes nothing.
      if (ordered) planned.Level = std::max(it->second->Level, 0);
    }
    plan.Stacks.push_back(std::move(planned));
  }
  // stable_sort keeps the pipeline's order among stacks of equal level.
  std::stable_sort(plan.Stacks.begin(), plan.Stacks.end(),
                   [](const pipeline::PlannedStack& a, const pipeline::PlannedStack& b) {
                     return a.Level < b.Level;
                   });
  for (const GraphNode& node : view.Nodes) {
    // Notes for selected disabled stacks come in the view's node order, before the caller's notes.
    if (node.Selected && node.Disabled) {
      plan.Notes.push_back(fmt::format("not run: {} (disabled)", node.Name));
    }
  }
  for (std::string& note : notes) plan.Notes.push_back(std::move(note));
  return plan;
}

int PrintDryRun(std::FILE* out, const pipeline::DryRun& plan) {
  const std::string text = pipeline::sprintDryRun(plan);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  // Always 0, whatever fwrite or fflush report.
  return 0;
}

}  // namespace stratoweft::app
