// The flows of the commands that run one Terraform action across the stacks: apply, plan,
// destroy and validate.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "app/changed_since.h"
#include "app/dry_run.h"
#include "app/exit_code.h"
#include "app/flow_support.h"
#include "app/flows.h"
#include "app/graph_view.h"
#include "app/report_flow.h"
#include "app/rerun_failed.h"
#include "app/selection.h"
#include "model/read_config.h"
#include "model/text.h"
#include "pipeline/pull/pull.h"
#include "pipeline/terraform/pipeline.h"
#include "preflight/preflight.h"

namespace stratoweft::app {
namespace {

// What differs between the four flows; the steps themselves are shared.
struct ActionFlow {
  model::Action action;
  std::vector<Error> concurrency_errors;
  std::function<std::vector<Error>(const model::Config&)> validate_stacks;
  std::function<Error(const model::Config&)> validate_target;
  bool dependencies = false;
  // The selection, with the dependency graph when preflight built it.
  std::function<Selected(const model::Config&, StackGraph)> select;
  std::function<Error(const model::Stacks&)> validate_matches;
  // Fills the fields of the pipeline input that the command decides.
  std::function<void(tf::Input&, const model::Config&)> fill;
  std::string failure;
  bool ignore_failures = false;
  // Print the plan of work instead of running it; the selection's criteria and orientation say
  // why each stack is in it.
  bool dry_run = false;
  model::StackSelection criteria;
  bool reverse = false;
  // --changed-since and its switches.
  std::string changed_since;
  bool changed_uncommitted = true;
  bool dependants = false;
  // --rerun-failed: the earlier report as the user named it.
  std::string rerun_failed;
  // The --progress choice.
  std::string progress;
};

// The plan of work of the pipeline input `in`, which every check has passed, and the pulls
// that would come before it.
pipeline::DryRun planActionFlow(const ActionFlow& flow, const tf::Input& in,
                                const Selected& selected, const pull::Input& pulls,
                                std::vector<std::string> notes) {
  const GraphView view =
      BuildGraphView(*in.Config, selected, flow.criteria, flow.dependencies, flow.reverse);
  std::vector<StackCommands> stacks;
  for (const auto& stack : tf::Render(in)) {
    stacks.push_back({stack.Stack.Name, tf::Planned(in, stack)});
  }
  for (const std::string& image : pull::uniqueImages(pulls)) {
    notes.push_back("pull: " + pipeline::sprintCommandLine(pull::pullTemplate(image)));
  }
  std::string headline =
      DryRunHeadline(flow.action.name(), in.Target, stacks.size(), in.Config->Stacks.size(),
                     in.Concurrency, in.Ordered, in.Retries);
  return BuildDryRun(std::move(headline), view, in.Ordered, std::move(stacks), std::move(notes));
}

int runActionFlow(const ActionFlow& flow, RunReports& reports, std::FILE* out, std::FILE* err,
                  const sync::Context& ctx) {
  if (!flow.concurrency_errors.empty()) {
    return Report(err, "input validation has failed", flow.concurrency_errors, 1);
  }
  // git needs nothing from the configuration, so it starts while the configuration is read.
  const auto begun = BeginChanges(flow.changed_since, flow.changed_uncommitted, flow.criteria, ctx);
  auto loaded = model::ReadConfig(".");
  if (loaded.err) return Report(err, "cannot load stratoweft.yaml", {loaded.err}, 2);
  auto config = std::make_shared<const model::Config>(std::move(loaded.value));

  if (auto errs = flow.validate_stacks(*config); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 3);
  }
  if (Error e = flow.validate_target(*config)) {
    return Report(err, "input validation has failed", {e}, 3);
  }

  tf::Input in;
  // The command's own fields, the target among them, which an earlier report must match.
  flow.fill(in, *config);
  std::optional<report::Rerun> rerun;
  if (!flow.rerun_failed.empty()) {
    const std::string name = flow.action.name();
    RerunCheck check = CheckRerun(
        {.Shown = flow.rerun_failed, .Command = name, .Action = name, .Target = in.Target}, *config,
        err);
    if (check.Code >= 0) return check.Code;
    NoteRerun(reports.Meta(), check.Rerun, flow.rerun_failed);
    // A run that ends with nothing to rerun still writes a record that a later rerun can take.
    reports.Meta().Target = in.Target;
    rerun = std::move(check.Rerun);
  }

  StackGraph graph;
  if (int code = Preflight(*config, {.Dependencies = flow.dependencies}, err, 4, &graph)) {
    return code;
  }

  const bool changed_mode = !flow.changed_since.empty();
  // Under --changed-since and --rerun-failed the names and tags choose first; the changes and
  // the earlier failures narrow that choice, and only then do dependants and prerequisites
  // join.
  Selected selected = changed_mode || rerun
                          ? SelectStacks(*config, flow.criteria, false, false, false, graph)
                          : flow.select(*config, graph);
  if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
  if (Error e = flow.validate_matches(selected.Stacks)) {
    return Report(err, "input validation has failed", {e}, 3);
  }
  if (rerun) {
    if (NothingToRerun(selected.Stacks, *rerun, flow.rerun_failed, out)) {
      reports.Earlier(*config, flow.reverse, /*alone=*/true);
      return 0;
    }
    if (changed_mode) {
      selected.Stacks = StacksToRerun(selected.Stacks, *rerun);
    } else {
      selected = SelectRerun(*config, selected.Stacks, *rerun, flow.dependencies, flow.reverse,
                             flow.reverse);
      if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
    }
  }

  in.Config = config;
  in.Action = flow.action;
  in.Christmas = Festive();
  in.Graph = selected.Graph;
  in.Hooks = config->Hooks;
  in.Image = config->Image;
  in.Stacks = selected.Stacks;
  in.Console.Buffer = kConsoleBuffer;
  std::vector<std::string> notes;
  if (changed_mode) {
    ChangeRequest request;
    request.Begun = begun;
    request.Ref = flow.changed_since;
    request.Uncommitted = flow.changed_uncommitted;
    request.Dependants = flow.dependants;
    request.Dependencies = flow.dependencies;
    request.Transpose = flow.reverse;
    request.Reverse = flow.reverse;
    request.Target = in.Target;
    request.Action = flow.action.name();
    request.DestroyCommand =
        in.Target.empty() ? "stratoweft destroy" : "stratoweft destroy " + in.Target;
    ChangedRun changed = SelectChangedStacks(*config, selected.Stacks, request, out, err, ctx);
    NoteChangedSince(reports.Meta(), changed.Changes.Since);
    if (changed.Code == 0 && rerun) reports.Earlier(*config, flow.reverse, /*alone=*/true);
    if (changed.Code >= 0) return changed.Code;
    selected = std::move(changed.Selection);
    in.Graph = selected.Graph;
    in.Stacks = selected.Stacks;
    notes = ChangeNotes(changed.Changes);
  }
  if (auto errs = preflight::TargetRecordChecks(*config, in.Stacks, in.Target); !errs.empty()) {
    return Report(err, "preflight checks have failed", errs, 4);
  }
  report::Meta& meta = reports.Meta();
  meta.Target = in.Target;
  meta.Concurrency = in.Concurrency;
  meta.Ordered = in.Ordered;
  meta.Retries = in.Retries;
  meta.Artefacts = in.Artefacts;
  meta.DetailedExitcode = in.DetailedExitcode;
  meta.Drift = in.Drift;
  reports.Selection(*config, selected, flow.criteria, flow.dependencies, flow.reverse, in.Ordered);
  if (rerun) {
    reports.Earlier(*config, flow.reverse);
    notes.push_back(RerunNote(*rerun, flow.rerun_failed, *config, selected.Stacks));
  }

  pull::Input pulls;
  pulls.Action = flow.action;
  pulls.Stacks = selected.Stacks;
  pulls.Config = config.get();
  // Images may name the target's attributes, so they are rendered with the pipeline's target.
  pulls.Target = in.Target;
  if (flow.dry_run) {
    return PrintDryRun(out, planActionFlow(flow, in, selected, pulls, std::move(notes)));
  }

  in.Console.LiveTerminal = LiveTerminal(flow.progress, fileno(out));
  reports.Working();
  output::FdWriter sink(fileno(out));
  std::fflush(out);
  if (auto errs = pull::Run(pulls, sink, ctx); !errs.empty()) {
    return Report(err, "one or image required images could not be pulled", errs, 5);
  }

  console::Events events = tf::Run(in, sink, ctx);
  std::vector<Error> errs = events.Errors();
  RunEnding ending;
  for (const console::Event& e : events) {
    if (e.Type == console::EventType::Success && e.ExitCode &&
        e.Context.contains(std::string(console::kContextTerraform))) {
      ending.Succeeded.push_back(*e.ExitCode);
    }
  }
  reports.Events(std::move(events));
  ending.Interrupted = Interrupted(ctx, errs);
  ending.Failed = !errs.empty();
  const int code = ActionExitCode(ending, in.DetailedExitcode || in.Drift, flow.ignore_failures);
  if (errs.empty()) return code;
  if (flow.ignore_failures && !ending.Interrupted) {
    return Report(err, flow.failure, errs, code, Severity::kWarning);
  }
  return Report(err, flow.failure, errs, code);
}

// The steps and pipeline fields that apply, plan and destroy take alike from their records.
template <typename In>
ActionFlow commonFlow(const In& input, model::Action action) {
  ActionFlow flow;
  flow.action = std::move(action);
  flow.concurrency_errors = Validate(input);
  flow.validate_stacks = [&input](const model::Config& c) {
    return ValidateStacks(input.Stacks, c.Stacks);
  };
  flow.dependencies = input.Dependencies;
  flow.select = [&input](const model::Config& c, StackGraph graph) {
    return Selection(input, c, std::move(graph));
  };
  flow.validate_matches = [&input](const model::Stacks& s) { return ValidateMatches(input, s); };
  flow.dry_run = input.DryRun;
  flow.criteria = Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags);
  if constexpr (requires { input.Reverse; }) flow.reverse = input.Reverse;
  flow.changed_since = model::TrimSpace(input.ChangedSince);
  flow.changed_uncommitted = input.ChangedUncommitted;
  flow.dependants = input.Dependants;
  flow.rerun_failed = input.RerunFailed;
  flow.progress = input.Progress;
  return flow;
}

// The command's own record of what was asked, for its run report.
template <typename In>
int runWithReports(const ActionFlow& flow, const In& input, std::FILE* out, std::FILE* err,
                   const sync::Context& ctx) {
  RunReports reports(flow.action.name(), flow.action.name(), input.Reports, input.MarkdownLimit);
  if (int code = reports.Check(err)) return code;
  report::Meta& meta = reports.Meta();
  meta.Stacks = input.Stacks;
  meta.AnyTags = input.StackAnyTags;
  meta.AllTags = input.StackAllTags;
  meta.Dependencies = input.Dependencies;
  if constexpr (requires { input.Dependants; }) meta.Dependants = input.Dependants;
  meta.Concurrency = input.Concurrency;
  return reports.Finish(runActionFlow(flow, reports, out, err, ctx), &ctx, err);
}

template <typename In>
void fillScheduling(const In& input, tf::Input& in) {
  in.Artefacts = input.Artefacts;
  in.Concurrency = input.Concurrency;
  in.Ordered = input.Ordered;
  in.Console.Checkpoints = input.Checkpoints;
  in.Retries = input.Retries;
  in.Verbose = input.Verbose;
}

// apply and plan: target and plan file from the positional arguments.
template <typename In>
void fillTargetAndPlanFile(const In& input, tf::Input& in, const model::Config& c) {
  TargetAndPlanFile tp = SetTargetAndPlanFile(!c.Targets.empty(), input.Arguments, input.File);
  in.Target = tp.Target;
  in.PlanFile = tp.PlanFile;
}

}  // namespace

int applyWrapper(const applyInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  ActionFlow flow = commonFlow(input, "apply");
  flow.validate_target = [&](const model::Config& c) { return ValidateTarget(input, c.Targets); };
  flow.fill = [&](tf::Input& in, const model::Config& c) {
    fillScheduling(input, in);
    fillTargetAndPlanFile(input, in, c);
  };
  flow.failure = "one or more stacks could not be applied";
  return runWithReports(flow, input, out, err, ctx);
}

int planWrapper(const planInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  ActionFlow flow = commonFlow(input, "plan");
  flow.validate_target = [&](const model::Config& c) { return ValidateTarget(input, c.Targets); };
  flow.fill = [&](tf::Input& in, const model::Config& c) {
    fillScheduling(input, in);
    fillTargetAndPlanFile(input, in, c);
    in.DetailedExitcode = input.DetailedExitcode || input.Drift;
    in.Drift = input.Drift;
  };
  flow.failure = "failed to plan one or more stacks";
  flow.ignore_failures = input.IgnoreFailures;
  return runWithReports(flow, input, out, err, ctx);
}

int destroyWrapper(const destroyInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  ActionFlow flow = commonFlow(input, "destroy");
  // destroy always runs in the reverse orientation.
  flow.reverse = true;
  flow.validate_target = [&](const model::Config& c) {
    return ValidateArguments(input, c.Targets);
  };
  flow.fill = [&](tf::Input& in, const model::Config&) {
    fillScheduling(input, in);
    // destroy hands its argument on untrimmed: the check already demanded an exact name.
    if (!input.Arguments.empty()) in.Target = input.Arguments.front();
  };
  flow.failure = "one or more stacks could not be destroyed";
  return runWithReports(flow, input, out, err, ctx);
}

int validateWrapper(const validateInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  ActionFlow flow = commonFlow(input, "validate");
  flow.validate_target = [&](const model::Config& c) {
    return ValidateTarget(input.Target, c.Targets);
  };
  flow.fill = [&](tf::Input& in, const model::Config&) {
    // validate runs unordered, once per stack, without checkpoints or a live table.
    in.Artefacts = input.Artefacts;
    in.Concurrency = input.Concurrency;
    // The check compared the name without surrounding spaces; so must the attributes' lookup.
    in.Target = model::TrimSpace(input.Target);
  };
  flow.failure = "failed to validate one or more stacks";
  flow.ignore_failures = input.IgnoreFailures;
  return runWithReports(flow, input, out, err, ctx);
}

}  // namespace stratoweft::app
