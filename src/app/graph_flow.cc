// The flow of graph: the checks and the selection of the action commands, then a drawing
// instead of a run.
#include <cstdio>
#include <optional>
#include <string>

#include "app/changed_since.h"
#include "app/flow_support.h"
#include "app/flows.h"
#include "app/graph_view.h"
#include "app/rerun_failed.h"
#include "app/selection.h"
#include "model/read_config.h"
#include "model/text.h"
#include "sync/context.h"

namespace stratoweft::app {
namespace {

std::string Render(const GraphView& view, const std::string& format) {
  if (format == "dot") return sprintGraphDot(view);
  if (format == "mermaid") return sprintGraphMermaid(view);
  if (format == "json") return sprintGraphJson(view);
  return sprintGraphText(view);
}

void Print(std::FILE* out, std::FILE* err, const GraphView& view, const std::string& format) {
  const std::string text = Render(view, format);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  if (format != "mermaid") return;
  std::vector<Error> warnings;
  for (const std::string& warning : MermaidWarnings(view, text)) {
    warnings.push_back(Error::New(warning));
  }
  if (!warnings.empty()) {
    Report(err, "the diagram may be too large for Mermaid", warnings, 0, Severity::kWarning);
  }
}

}  // namespace

int graphWrapper(const graphInput& input, std::FILE* out, std::FILE* err) {
  // git needs nothing from the configuration, so it starts while the configuration is read.
  const auto begun = BeginChanges(model::TrimSpace(input.ChangedSince), input.ChangedUncommitted,
                                  Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags),
                                  sync::Background());
  auto loaded = model::ReadConfig(".");
  if (loaded.err) return Report(err, "cannot load stratoweft.yaml", {loaded.err}, 2);
  const model::Config& config = loaded.value;

  if (auto errs = ValidateStacks(input.Stacks, config.Stacks); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 3);
  }
  // The drawing is the same for every target; one that is given must exist all the same.
  if (!input.Target.empty()) {
    if (Error e = ValidateTarget(input.Target, config.Targets)) {
      return Report(err, "input validation has failed", {e}, 3);
    }
  }

  std::optional<report::Rerun> rerun;
  if (!input.RerunFailed.empty()) {
    // The drawing serves every command, so a report of any command will do; a target that is
    // given must be the report's.
    RerunCheck check = CheckRerun(
        {.Shown = input.RerunFailed, .Target = model::TrimSpace(input.Target), .AnyCommand = true},
        config, err);
    if (check.Code >= 0) return check.Code;
    rerun = std::move(check.Rerun);
  }

  const model::StackSelection criteria =
      Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags);
  GraphView view;
  view.Direction = input.Direction;
  // A circle cannot be ordered, but seeing it is the quickest way to break it: it is drawn
  // first, and the checks then fail as they would for any command.
  auto built = config.Graph();
  const bool circular = static_cast<bool>(built.err);
  if (circular) {
    view = BuildCycleView(config, criteria, input.Reverse);
    view.Direction = input.Direction;
    Print(out, err, view, input.Format);
  }

  // As in apply: -d=false leaves out the checks of the dependencies, not the graph.
  StackGraph graph = std::move(built.value);
  if (int code = Preflight(config, {.Dependencies = input.Dependencies, .Graph = graph}, err, 4)) {
    return code;
  }

  const std::string changed_since = model::TrimSpace(input.ChangedSince);
  Selected selected = changed_since.empty() && !rerun
                          ? Selection(input, config, graph)
                          : SelectStacks(config, criteria, false, false, false, graph);
  if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
  if (Error e = ValidateMatches(input, selected.Stacks)) {
    return Report(err, "input validation has failed", {e}, 3);
  }
  if (rerun) {
    if (NothingToRerun(selected.Stacks, *rerun, input.RerunFailed, out)) return 0;
    if (!changed_since.empty()) {
      selected.Stacks = StacksToRerun(selected.Stacks, *rerun);
    } else {
      selected = SelectRerun(config, selected.Stacks, *rerun, input.Dependencies, input.Reverse,
                             input.Reverse);
      if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
    }
  }
  if (!changed_since.empty()) {
    const std::string target = model::TrimSpace(input.Target);
    ChangeRequest request;
    request.Begun = begun;
    request.Ref = changed_since;
    request.Uncommitted = input.ChangedUncommitted;
    request.Dependants = input.Dependants;
    request.Dependencies = input.Dependencies;
    request.Transpose = input.Reverse;
    request.Reverse = input.Reverse;
    request.Target = target;
    request.DestroyCommand = target.empty() ? "stratoweft destroy" : "stratoweft destroy " + target;
    // graph takes interrupts the default way; git, in a process group of its own, ends soon
    // after on its own.
    ChangedRun changed =
        SelectChangedStacks(config, selected.Stacks, request, out, err, sync::Background());
    if (changed.Code >= 0) return changed.Code;
    selected = std::move(changed.Selection);
  }

  view = BuildGraphView(config, selected, criteria, input.Dependencies, input.Reverse);
  view.Direction = input.Direction;
  Print(out, err, view, input.Format);
  return 0;
}

}  // namespace stratoweft::app
