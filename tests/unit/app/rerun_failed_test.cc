// --rerun-failed from an earlier report to the new run: the stacks that run again, in the
// command's order, and how the new record lists the earlier successes.
#include "app/rerun_failed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/report_flow.h"
#include "dag/dag.h"
#include "model/read_config.h"

namespace stratoweft::app {
namespace {

// net before db and cache, both before app, app before web; ops stands alone.
constexpr const char* kRerunConfig = R"(stacks: [net, db, cache, app, web, ops]
dependencies:
  - {stack: db, needs: net}
  - {stack: cache, needs: net}
  - {stack: app, needs: [db, cache]}
  - {stack: web, needs: app}
)";

// app failed, which left web waiting; ops was stopped; cache succeeded one run further back.
constexpr const char* kEarlierReport = R"({
  "format_version": 1, "execution_id": "1781695800", "command": "apply", "action": "apply",
  "target": "", "outcome": "failed",
  "stacks": [
    {"name": "net", "path": "net", "status": "succeeded", "from_execution_id": null},
    {"name": "db", "path": "db", "status": "succeeded", "from_execution_id": null},
    {"name": "cache", "path": "cache", "status": "previously_succeeded",
     "from_execution_id": "1781600000"},
    {"name": "app", "path": "app", "status": "failed", "from_execution_id": null},
    {"name": "web", "path": "web", "status": "not_started", "from_execution_id": null},
    {"name": "ops", "path": "ops", "status": "aborted", "from_execution_id": null}
  ]
})";

std::vector<std::string> RerunNames(const model::Stacks& stacks) {
  std::vector<std::string> names;
  for (const model::Stack& stack : stacks) names.push_back(stack.Name);
  return names;
}

// What NothingToRerun prints, and whether it ended the run.
std::pair<bool, std::string> NothingPrinted(const model::Stacks& matched,
                                            const report::Rerun& rerun) {
  // open_memstream collects whatever NothingToRerun writes into a malloc'd buffer. The text and
  // size are read only after fclose has flushed them, and the buffer is freed afterwards.
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  const bool nothing = NothingToRerun(matched, rerun, "r.json", out);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return {nothing, printed};
}

TEST(RerunFailedTest, TheEarlierRunNarrowsTheSelectionAndFillsTheRecord) {
  // The graph is net, then db and cache, then app, then web, with ops on its own; the earlier
  // report has app failed, web not started and ops aborted.
  auto [config, err] = model::ParseConfig(kRerunConfig, "stratoweft.yml", ".");
  ASSERT_FALSE(err) << err.Message();
  const report::Rerun rerun = report::ReadRerun(
      kEarlierReport, {.Shown = "r.json", .Command = "apply", .Action = "apply"}, config.Stacks);
  ASSERT_TRUE(rerun.Errors.empty()) << rerun.Errors.front().Message();

  // The cases cover the following. With no names, every stack that did not succeed runs. Names are
  // intersected with the failures, so net drops out. Dependencies pull succeeded prerequisites
  // back in as runnable. Reverse flips both the run order and the record's order.
  const struct {
    const char* name;
    std::vector<std::string> names;  // -s; empty: every stack
    bool dependencies, reverse;
    std::vector<std::string> run;
    // The new record's stacks, in display order, with their status before anything ran.
    std::vector<std::pair<std::string, std::string>> record;
  } cases[] = {
      {"what did not succeed runs again",
       {},
       false,
       false,
       {"app", "web", "ops"},
       {{"net", "previously_succeeded"},
        {"db", "previously_succeeded"},
        {"cache", "previously_succeeded"},
        {"app", "not_started"},
        {"web", "not_started"},
        {"ops", "not_started"}}},
      {"names narrow the failures; every earlier success stays in the record",
       {"web", "net"},
       false,
       false,
       {"web"},
       {{"net", "previously_succeeded"},
        {"db", "previously_succeeded"},
        {"cache", "previously_succeeded"},
        {"web", "not_started"}}},
      {"prerequisites asked for run again and are not earlier successes",
       {"app"},
       true,
       false,
       {"net", "db", "cache", "app"},
       {{"net", "not_started"},
        {"db", "not_started"},
        {"cache", "not_started"},
        {"app", "not_started"}}},
      {"the destroy orientation",
       {},
       false,
       true,
       {"ops", "web", "app"},
       {{"ops", "not_started"},
        {"web", "not_started"},
        {"app", "not_started"},
        {"cache", "previously_succeeded"},
        {"db", "previously_succeeded"},
        {"net", "previously_succeeded"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stacks are first matched as in a normal run. The earlier report only narrows that match
    // afterwards, and this match must not trigger the nothing-to-rerun stop.
    const model::StackSelection criteria = Criteria(c.names, {}, {});
    const Selected matched = SelectStacks(config, criteria, false, false, false);
    ASSERT_FALSE(NothingPrinted(matched.Stacks, rerun).first);
    const Selected selected =
        SelectRerun(config, matched.Stacks, rerun, c.dependencies, c.reverse, c.reverse);
    ASSERT_FALSE(selected.Err) << selected.Err.Message();
    EXPECT_EQ(RerunNames(selected.Stacks), c.run);
    ASSERT_NE(selected.Graph, nullptr);
    // The net to db edge exists only in the forward orientation, so this tells which way the
    // returned graph points.
    EXPECT_EQ(selected.Graph->HasEdge("net", "db"), !c.reverse);

    // The record is built in the command's sequence: the rerun source, the selection, the earlier
    // successes, then the running state. Record is taken before any stack has run.
    RunReports reports(/*command=*/"apply", /*action=*/"apply", {});
    NoteRerun(reports.Meta(), rerun, "r.json");
    reports.Selection(config, selected, criteria, c.dependencies, c.reverse, /*ordered=*/true);
    reports.Earlier(config, c.reverse);
    reports.Working();
    const report::RunRecord record = reports.Record(0, false);
    std::vector<std::pair<std::string, std::string>> statuses;
    for (const report::StackRecord& s : record.Stacks) {
      statuses.emplace_back(s.Name, s.Status);
      // cache keeps the id of the run it actually succeeded in, carried over from the earlier
      // report; the other successes point at the earlier report's own id.
      if (s.Status == "previously_succeeded") {
        EXPECT_EQ(s.FromExecutionId, s.Name == "cache" ? "1781600000" : "1781695800") << s.Name;
      }
    }
    EXPECT_EQ(statuses, c.record);
    ASSERT_TRUE(record.Meta.RerunOf.has_value());
    EXPECT_EQ(record.Meta.RerunOf->ExecutionId, "1781695800");
    EXPECT_EQ(record.Meta.RerunOf->Path, "r.json");
  }
}

TEST(RerunFailedTest, NothingLeftToRerunIsSaidAndEndsTheRun) {
  auto [config, err] = model::ParseConfig(kRerunConfig, "stratoweft.yml", ".");
  ASSERT_FALSE(err) << err.Message();
  // The reruns are built by hand: every stack succeeded in run "1", and app_failed moves app from
  // the successes to the stacks to run again.
  report::Rerun all_good;
  all_good.ExecutionId = "1";
  for (const model::Stack& s : config.Stacks) all_good.Succeeded[s.Name] = "1";
  report::Rerun app_failed = all_good;
  app_failed.Succeeded.erase("app");
  app_failed.Again["app"] = {"rerun:failed"};

  model::Stacks net_only;
  net_only.push_back(config.Stacks.front());
  EXPECT_EQ(
      NothingPrinted(config.Stacks, all_good),
      std::make_pair(true, std::string("nothing to rerun: every stack in r.json succeeded\n")));
  // A selection of only net, with just app failed, ends the run with the narrower message. The
  // full selection containing app prints nothing and goes on.
  EXPECT_EQ(NothingPrinted(net_only, app_failed),
            std::make_pair(true, std::string("nothing to rerun: none of the selected stacks "
                                             "failed in r.json\n")));
  EXPECT_EQ(NothingPrinted(config.Stacks, app_failed), std::make_pair(false, std::string()));

  // The record of such a run still lists every earlier success.
  RunReports reports("apply", "apply", {});
  NoteRerun(reports.Meta(), all_good, "r.json");
  // With alone set and no selection, the record is made only of the six earlier successes, and the
  // run counts as succeeded.
  reports.Earlier(config, /*reverse=*/false, /*alone=*/true);
  const report::RunRecord record = reports.Record(0, false);
  EXPECT_EQ(record.Stacks.size(), config.Stacks.size());
  EXPECT_EQ(record.Totals.PreviouslySucceeded, 6);
  EXPECT_EQ(record.Outcome, "succeeded");
}

TEST(RerunFailedTest, DependenciesAreOffUnlessGiven) {
  const struct {
    std::string rerun;
    bool given, before, after;
  } cases[] = {
      {"r.json", false, true, false},
      {"r.json", true, true, true},
      {"", false, true, true},
  };
  // With a report path and the flag not given, dependencies are switched off. An explicit flag
  // keeps its value, and an empty path leaves the value unchanged.
  for (const auto& c : cases) {
    bool dependencies = c.before;
    RerunFailedDefaults(c.rerun, c.given, dependencies);
    EXPECT_EQ(dependencies, c.after) << c.rerun << " given=" << c.given;
  }
}

}  // namespace
}  // namespace stratoweft::app
