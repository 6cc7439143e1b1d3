// The flows of run (any command in every selected stack) and init (terraform init with the
// rendered backend, after generating the stacks' files).
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/changed_since.h"
#include "app/dry_run.h"
#include "app/flow_support.h"
#include "app/flows.h"
#include "app/graph_view.h"
#include "app/report_flow.h"
#include "app/rerun_failed.h"
#include "app/selection.h"
#include "generate/generate.h"
#include "model/read_config.h"
#include "model/text.h"
#include "output/terminal.h"
#include "pipeline/init/init.h"
#include "pipeline/run/run.h"

namespace stratoweft::app {
namespace {

// The plan of work of init over `stacks`, the checked selection of `input`. init ignores the
// dependencies and starts every stack at once.
pipeline::DryRun planInit(const initInput& input, const model::Config& config,
                          const model::Stacks& stacks,
                          std::map<std::string, std::vector<std::string>> because,
                          std::vector<std::string> notes) {
  // The view has no graph, and dependencies and reverse are off, matching init's unordered start.
  // The reasons from a rerun or --changed-since are passed in so that the dry run shows why each
  // stack is there.
  const GraphView view = BuildGraphView(
      config,
      Selected{.Stacks = stacks, .Graph = nullptr, .Err = {}, .Because = std::move(because)},
      Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags),
      /*dependencies=*/false, /*reverse=*/false);
  init::Input in;
  in.Artefacts = input.Artefacts;
  in.Concurrency = input.Concurrency;
  in.Stacks = stacks;
  in.Target = input.Target;
  // An aliasing shared_ptr with an empty owner points at `config` without owning it. Nothing is
  // freed when it goes, so `config` must outlive `in` and the rendered stacks.
  in.Config = std::shared_ptr<const model::Config>(std::shared_ptr<void>(), &config);
  std::vector<StackCommands> planned;
  for (const auto& stack : init::Render(in)) {
    planned.push_back({stack.Stack.Name, init::Planned(in, stack)});
  }
  if (input.Generate) {
    // generate covers the whole file, not only the selection.
    notes.push_back(fmt::format(
        "generate: {} in every enabled stack, {} in those with variable files, before init",
        generate::kLocalsFile, generate::kVariablesFile));
  }
  // The headline compares the stacks actually rendered with every stack in the file, for example 3
  // of 12.
  std::string headline =
      DryRunHeadline("init", input.Target, planned.size(), config.Stacks.size(), input.Concurrency,
                     /*ordered=*/false);
  return BuildDryRun(std::move(headline), view, /*ordered=*/false, std::move(planned),
                     std::move(notes));
}

}  // namespace

namespace {

// Steps, in order: input limits (status 1), loading the configuration (2), target and
// configuration checks (3), the earlier report for --rerun-failed (3 from CheckRerun), and
// preflight with the graph (4). Then come selection, narrowing by rerun and by --changed-since,
// and finally the dry run or the real run, where failed executions give 5.
int runFlow(const runInput& original, RunReports& reports, std::FILE* out, std::FILE* err,
            const sync::Context& ctx) {
  // A working copy: the target is taken out of Arguments and trimmed below, while the caller's
  // input stays unchanged.
  runInput input = original;
  if (auto errs = Validate(input); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 1);
  }
  // git needs nothing from the configuration, so it starts while the configuration is read.
  const auto begun =
      BeginChanges(model::TrimSpace(input.ChangedSince), input.ChangedUncommitted,
                   Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags), ctx);
  auto loaded = model::ReadConfig(".");
  if (loaded.err) return Report(err, "cannot load stratoweft.yaml", {loaded.err}, 2);
  auto config = std::make_shared<const model::Config>(std::move(loaded.value));

  // With targets defined the first argument names the target; the argument-count rule
  // guarantees there is one.
  if (!config->Targets.empty() && !input.Arguments.empty()) {
    // For example, arguments [prod, terraform, plan] become target prod and command terraform with
    // argument plan. Just [prod] leaves Arguments empty, which ValidateConfig reports as "no
    // command given".
    input.Target = input.Arguments.front();
    input.Arguments.erase(input.Arguments.begin());
  }
  if (auto errs = ValidateConfig(input, *config); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 3);
  }
  // The check accepted the name without its surrounding spaces; the attributes are looked up
  // by exact name, so an untrimmed name would silently drop them.
  input.Target = model::TrimSpace(input.Target);
  // Set only for --rerun-failed. Later steps test it to choose how stacks are selected and what
  // the record carries.
  std::optional<report::Rerun> rerun;
  if (!input.RerunFailed.empty()) {
    RerunCheck check = CheckRerun(
        {.Shown = input.RerunFailed, .Command = "run", .Action = "run", .Target = input.Target},
        *config, err);
    // CheckRerun has already printed its findings on `err`, so only its status is returned here.
    if (check.Code >= 0) return check.Code;
    NoteRerun(reports.Meta(), check.Rerun, input.RerunFailed);
    // A run that ends with nothing to rerun still writes a record that a later rerun can take.
    reports.Meta().Target = input.Target;
    rerun = std::move(check.Rerun);
  }
  const preflight::Input checks{.Dependencies = input.Dependencies,
                                .Targets = !config->Targets.empty()};
  StackGraph graph;
  // Preflight is given `graph` to fill. SelectStacks builds a graph again only when it receives a
  // null one.
  if (int code = Preflight(*config, checks, err, 4, &graph)) return code;
  const std::string changed_since = model::TrimSpace(input.ChangedSince);
  const model::StackSelection criteria =
      Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags);
  // With --changed-since or a rerun, this first pass takes only the name and tag matches, with no
  // dependencies or reversal. Those are applied later to the narrowed set, so that prerequisites
  // are added only for what is left to run.
  Selected selected = changed_since.empty() && !rerun
                          ? Selection(input, *config, graph)
                          : SelectStacks(*config, criteria, false, false, false, graph);
  if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
  // Checked on the plain matches before any narrowing. An error here means the names or tags match
  // no enabled stack, not that the earlier run left nothing to do.
  if (Error e = ValidateMatches(input, selected.Stacks)) {
    return Report(err, "input validation has failed", {e}, 3);
  }
  if (rerun) {
    // When the earlier run left nothing among the matches, the command ends with 0. The earlier
    // outcomes are still handed to the reports, so the record written at the end carries them.
    if (NothingToRerun(selected.Stacks, *rerun, input.RerunFailed, out)) {
      reports.Earlier(*config, input.Reverse, /*alone=*/true);
      return 0;
    }
    // With --changed-since, the rerun only narrows the matches; dependencies and order are left to
    // the changed-since step below.
    if (!changed_since.empty()) {
      selected.Stacks = StacksToRerun(selected.Stacks, *rerun);
    } else {
      // --reverse is passed both as transpose and as reverse, as the run overload of Selection
      // does, so the graph's direction and the stack order turn together.
      selected = SelectRerun(*config, selected.Stacks, *rerun, input.Dependencies, input.Reverse,
                             input.Reverse);
      if (selected.Err) return Report(err, "could not build dependency graph", {selected.Err}, 4);
    }
  }
  std::vector<std::string> notes;
  if (!changed_since.empty()) {
    ChangeRequest request;
    request.Begun = begun;
    request.Ref = changed_since;
    request.Uncommitted = input.ChangedUncommitted;
    request.Dependants = input.Dependants;
    request.Dependencies = input.Dependencies;
    request.Transpose = input.Reverse;
    request.Reverse = input.Reverse;
    request.Target = input.Target;
    request.DestroyCommand =
        input.Target.empty() ? "stratoweft destroy" : "stratoweft destroy " + input.Target;
    ChangedRun changed = SelectChangedStacks(*config, selected.Stacks, request, out, err, ctx);
    NoteChangedSince(reports.Meta(), changed.Changes.Since);
    // A changed-since step that ends the command with 0 still records the earlier rerun outcomes.
    // Any Code of 0 or above ends the flow; a negative one lets it go on with the changed
    // selection.
    if (changed.Code == 0 && rerun) reports.Earlier(*config, input.Reverse, /*alone=*/true);
    if (changed.Code >= 0) return changed.Code;
    selected = std::move(changed.Selection);
    notes = ChangeNotes(changed.Changes);
  }

  run::Input in;
  in.Config = config;
  // Arguments is not empty here, because ValidateConfig refused an empty list. So front() is the
  // program and the rest are its arguments.
  in.Command = input.Arguments.front();
  in.Arguments.assign(input.Arguments.begin() + 1, input.Arguments.end());
  in.Artefacts = input.Artefacts;
  in.Concurrency = input.Concurrency;
  in.Ordered = input.Ordered;
  in.Verbose = input.Verbose;
  in.Graph = selected.Graph;
  in.Stacks = selected.Stacks;
  const std::string image = model::TrimSpace(input.Image);
  // A blank or all-space --image falls back to the configuration's image.
  in.Image = image.empty() ? config->Image : image;
  in.Console.Buffer = kConsoleBuffer;
  in.Console.Checkpoints = input.Checkpoints;
  in.Target = input.Target;
  // The meta is filled only after every early return above, from the same Input the run uses.
  reports.Meta().Target = in.Target;
  reports.Meta().Ordered = in.Ordered;
  reports.Meta().Artefacts = in.Artefacts;
  reports.Selection(*config, selected,
                    Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags),
                    input.Dependencies, input.Reverse, in.Ordered);
  // The earlier outcomes sit beside the new selection in the record, and the dry-run note lists
  // the earlier successes that are not run again.
  if (rerun) {
    reports.Earlier(*config, input.Reverse);
    notes.push_back(RerunNote(*rerun, input.RerunFailed, *config, selected.Stacks));
  }

  // A dry run renders each stack's commands from the same Input the real run would use, prints the
  // plan and returns PrintDryRun's status. Nothing is executed.
  if (input.DryRun) {
    const GraphView view =
        BuildGraphView(*config, selected, criteria, input.Dependencies, input.Reverse);
    std::vector<StackCommands> stacks;
    for (const auto& stack : run::Render(in)) {
      stacks.push_back({stack.Stack.Name, run::Planned(in, stack)});
    }
    std::string headline = DryRunHeadline("run", in.Target, stacks.size(), config->Stacks.size(),
                                          in.Concurrency, in.Ordered);
    return PrintDryRun(out, BuildDryRun(std::move(headline), view, in.Ordered, std::move(stacks),
                                        std::move(notes)));
  }

  in.Raw = input.Raw;
  in.Quiet = input.Quiet;
  // With --raw, progress goes to standard error; the board is drawn there only while standard
  // output, the commands' data, goes somewhere else than the screen.
  if (!input.Raw) {
    // Without --raw, output and progress share standard output, so that stream decides whether the
    // live board is drawn. With --raw and standard output on a terminal, LiveTerminal is not set
    // here at all.
    in.Console.LiveTerminal = LiveTerminal(input.Progress, fileno(out));
  } else if (!output::IsTerminal(fileno(out))) {
    in.Console.LiveTerminal = LiveTerminal(input.Progress, fileno(err));
  }
  reports.Working();
  // Both streams are flushed before the descriptor writers take over, so that text still buffered
  // in the FILE streams comes out before the run's output, not after it.
  std::fflush(out);
  std::fflush(err);
  output::FdWriter sink(fileno(out));
  output::FdWriter progress(fileno(err));
  // With --raw, progress goes to its own writer on standard error; otherwise output and progress
  // go to the same sink.
  console::Events events = run::Run(in, sink, input.Raw ? progress : sink, ctx);
  std::vector<Error> errs = events.Errors();
  reports.Events(std::move(events));
  const bool interrupted = Interrupted(ctx, errs);
  if (errs.empty()) return 0;
  // --ignore-failures turns failures into a warning and status 0, but an interrupted run still
  // ends with 5.
  if (input.IgnoreFailures && !interrupted) {
    Report(err, "one or more executions failed", errs, 0, Severity::kWarning);
    return 0;
  }
  return Report(err, "one or more executions failed", errs, 5);
}

// Follows runFlow's order without a dependency graph, since init starts every selected stack
// independently. Statuses: 1 for input limits, 2 for loading the configuration, 3 for checks, 4
// for preflight, 5 for generation failures and 6 for init failures.
int initFlow(const initInput& original, RunReports& reports, std::FILE* out, std::FILE* err,
             const sync::Context& ctx) {
  initInput input = original;
  if (auto errs = Validate(input); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 1);
  }
  // git needs nothing from the configuration, so it starts while the configuration is read.
  const auto begun =
      BeginChanges(model::TrimSpace(input.ChangedSince), input.ChangedUncommitted,
                   Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags), ctx);
  auto loaded = model::ReadConfig(".");
  if (loaded.err) return Report(err, "cannot load stratoweft.yaml", {loaded.err}, 2);
  auto config = std::make_shared<const model::Config>(std::move(loaded.value));

  // init takes its target from its own field, not from the positional arguments, so stacks and
  // target are checked separately here.
  if (auto errs = ValidateStacks(input.Stacks, config->Stacks); !errs.empty()) {
    return Report(err, "input validation has failed", errs, 3);
  }
  if (Error e = ValidateTarget(input.Target, config->Targets)) {
    return Report(err, "input validation has failed", {e}, 3);
  }
  // As in run: the backend and the generated files must get the target's attributes.
  input.Target = model::TrimSpace(input.Target);
  std::optional<report::Rerun> rerun;
  if (!input.RerunFailed.empty()) {
    RerunCheck check = CheckRerun(
        {.Shown = input.RerunFailed, .Command = "init", .Action = "init", .Target = input.Target},
        *config, err);
    if (check.Code >= 0) return check.Code;
    NoteRerun(reports.Meta(), check.Rerun, input.RerunFailed);
    // A run that ends with nothing to rerun still writes a record that a later rerun can take.
    reports.Meta().Target = input.Target;
    rerun = std::move(check.Rerun);
  }
  // Unlike run, Targets here says whether a target was given rather than whether the configuration
  // defines targets, and no graph is requested.
  if (int code = Preflight(*config, {.Targets = !input.Target.empty()}, err, 4)) {
    return code;
  }
  // Chosen before generating, so that a selection of nothing changes no file.
  model::Stacks stacks = Selection(input, *config);
  if (Error e = ValidateMatches(input, stacks)) {
    return Report(err, "input validation has failed", {e}, 3);
  }
  std::map<std::string, std::vector<std::string>> because;
  std::vector<std::string> notes;
  if (rerun) {
    if (NothingToRerun(stacks, *rerun, input.RerunFailed, out)) {
      reports.Earlier(*config, /*reverse=*/false, /*alone=*/true);
      return 0;
    }
    // init has no order between stacks and adds no prerequisites.
    stacks = StacksToRerun(stacks, *rerun);
    // Each kept stack's reason is the earlier status that the report gave it. at() throws for a
    // name missing from Again, so this relies on StacksToRerun keeping only names the report
    // lists.
    for (const model::Stack& stack : stacks) because[stack.Name] = rerun->Again.at(stack.Name);
  }
  if (const std::string since = model::TrimSpace(input.ChangedSince); !since.empty()) {
    ChangeRequest request;
    request.Begun = begun;
    request.Ref = since;
    request.Uncommitted = input.ChangedUncommitted;
    request.Dependants = input.Dependants;
    request.Target = input.Target;
    request.Action = "init";
    request.DestroyCommand =
        input.Target.empty() ? "stratoweft destroy" : "stratoweft destroy " + input.Target;
    // The changed-since step starts from the stacks the rerun left, and its stacks and reasons
    // replace the rerun's.
    ChangedRun changed = SelectChangedStacks(*config, stacks, request, out, err, ctx);
    NoteChangedSince(reports.Meta(), changed.Changes.Since);
    if (changed.Code == 0 && rerun) reports.Earlier(*config, /*reverse=*/false, /*alone=*/true);
    if (changed.Code >= 0) return changed.Code;
    stacks = std::move(changed.Selection.Stacks);
    because = std::move(changed.Selection.Because);
    notes = ChangeNotes(changed.Changes);
  }

  reports.Meta().Target = input.Target;
  reports.Meta().Artefacts = input.Artefacts;
  reports.Stacks(stacks);
  // When neither a rerun nor --changed-since supplied reasons, they are worked out from the name
  // and tag criteria alone, with no dependencies or reversal.
  reports.Meta().Because =
      !because.empty()
          ? because
          : SelectionReasons(
                *config, Selected{.Stacks = stacks, .Graph = nullptr, .Err = {}, .Because = {}},
                Criteria(input.Stacks, input.StackAnyTags, input.StackAllTags), false, false);
  if (rerun) {
    reports.Earlier(*config, /*reverse=*/false);
    notes.push_back(RerunNote(*rerun, input.RerunFailed, *config, stacks));
  }
  if (input.DryRun) {
    return PrintDryRun(out, planInit(input, *config, stacks, std::move(because), std::move(notes)));
  }
  reports.Working();

  // Generation happens after the dry-run return, so a dry run writes no file. Both kinds of
  // failure are reported before returning 5, so neither hides the other.
  if (input.Generate) {
    generate::Input gen;
    gen.Config = config.get();
    gen.Target = input.Target;
    gen.Locals = true;
    gen.Variables = true;
    output::FileWriter gen_sink(out);
    const generate::Failures failures = generate::Run(gen, gen_sink);
    std::fflush(out);
    if (!failures.Locals.empty()) Report(err, "could not write locals", failures.Locals, 5);
    if (!failures.Variables.empty()) {
      Report(err, "could not write variables", failures.Variables, 5);
    }
    if (!failures.Locals.empty() || !failures.Variables.empty()) return 5;
  }

  init::Input in;
  in.Artefacts = input.Artefacts;
  in.Concurrency = input.Concurrency;
  in.Config = config;
  // stacks is moved out here and not used again.
  in.Stacks = std::move(stacks);
  in.Target = input.Target;
  std::fflush(out);
  output::FdWriter sink(fileno(out));
  console::Events events = init::Run(in, sink, ctx);
  std::vector<Error> errs = events.Errors();
  reports.Events(std::move(events));
  // The result is not needed: in init any error, interrupted or not, gives status 6.
  Interrupted(ctx, errs);
  if (errs.empty()) return 0;
  return Report(err, "could not fully initialize", errs, 6);
}

// The command's own record of what was asked, for its run report.
template <typename In>
void noteSelection(report::Meta& meta, const In& input) {
  meta.Stacks = input.Stacks;
  meta.AnyTags = input.StackAnyTags;
  meta.AllTags = input.StackAllTags;
  meta.Concurrency = input.Concurrency;
  // The requires-expressions copy fields that only some inputs have. For an input without
  // Dependencies or Dependants, that meta field is left untouched.
  if constexpr (requires { input.Dependencies; }) meta.Dependencies = input.Dependencies;
  if constexpr (requires { input.Dependants; }) meta.Dependants = input.Dependants;
}

}  // namespace

int runWrapper(const runInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  // A bad report setting stops the command before any work. Finish gets the flow's status and
  // returns the final one.
  RunReports reports("run", "run", input.Reports, input.MarkdownLimit);
  if (int code = reports.Check(err)) return code;
  noteSelection(reports.Meta(), input);
  return reports.Finish(runFlow(input, reports, out, err, ctx), &ctx, err);
}

int initWrapper(const initInput& input, std::FILE* out, std::FILE* err, sync::Context ctx) {
  RunReports reports("init", "init", input.Reports, input.MarkdownLimit);
  if (int code = reports.Check(err)) return code;
  noteSelection(reports.Meta(), input);
  return reports.Finish(initFlow(input, reports, out, err, ctx), &ctx, err);
}

}  // namespace stratoweft::app
