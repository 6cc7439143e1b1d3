// Reading an earlier report for --rerun-failed: every reason a report cannot be used, in the
// words the user reads, and which stacks run again and which count as earlier successes.
#include "report/rerun.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "report/render.h"
#include "support/temp_dir.h"

namespace stratoweft::report {
namespace {

using ::testing::ElementsAre;

// Four configured stacks. app is the only one whose path differs from its name, which the
// moved-stack case relies on.
model::Stacks Configured() {
  model::Stacks stacks;
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"net", "net"}, {"app", "services/app"}, {"web", "web"}, {"ops", "ops"}}) {
    model::Stack s;
    s.Name = name;
    s.Path = path;
    stacks.push_back(s);
  }
  return stacks;
}

// name, path, status, from_execution_id ("" for null).
using Entry = std::tuple<std::string, std::string, std::string, std::string>;

// A report as --report json= writes it, cut down to what differs between the cases.
std::string ReportText(const std::vector<Entry>& stacks, std::string command = "apply",
                       std::string target = "prod", std::string outcome = "failed",
                       std::string version = "1") {
  // Builds the JSON list of stacks. An empty from_execution_id is written as a bare null, anything
  // else as a quoted string.
  std::string list;
  for (const auto& [name, path, status, from] : stacks) {
    // A separator goes before every entry but the first, so the list stays valid JSON.
    if (!list.empty()) list += ",\n";
    list += fmt::format(
        R"(    {{"name": "{}", "path": "{}", "status": "{}", "from_execution_id": {}}})",
        name, path, status, from.empty() ? "null" : "\"" + from + "\"");
  }
  // Doubled braces are literal braces for fmt. The command fills both command and action. version
  // is inserted unquoted, so a caller can pass "\"1\"" to make it a JSON string.
  return fmt::format(R"({{
  "format_version": {},
  "execution_id": "1781695800",
  "command": "{}",
  "action": "{}",
  "target": "{}",
  "outcome": "{}",
  "stacks": [
{}
  ]
}}
)",
                     version, command, command, target, outcome, list);
}

// One stack of each of four statuses, each at the path Configured gives it.
const std::vector<Entry> kMixed = {
    {"net", "net", "succeeded", ""},
    {"app", "services/app", "failed", ""},
    {"web", "web", "not_started", ""},
    {"ops", "ops", "aborted", ""},
};

// Matches ReportText's defaults. Shown is the name messages use for the file, not a path that is
// read.
RerunRequest ApplyProd() {
  return {.Shown = "out/report.json", .Command = "apply", .Action = "apply", .Target = "prod"};
}

// Each expected message is compared whole, or by its beginning when it ends in "...".
void ExpectMessages(const std::vector<Error>& got, const std::vector<std::string>& want) {
  // Sizes are checked first, so the indexing below stays in range. On a mismatch the first message
  // received is printed to help diagnosis.
  ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "no error" : got.front().Message());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    if (w.size() > 3 && w.ends_with("...")) {
      EXPECT_EQ(got[i].Message().substr(0, w.size() - 3), w.substr(0, w.size() - 3));
    } else {
      EXPECT_EQ(got[i].Message(), w);
    }
  }
}

// Every message starts with the Shown name. Structural faults are all reported together rather
// than stopping at the first. A target given with AnyCommand is still checked, while the command
// is taken from the report. The "another configuration" message names three stacks and counts the
// rest: five stacks give "and 2 more".
TEST(RerunTest, UnusableReportsSayWhy) {
  const struct {
    const char* name;
    std::string text;
    RerunRequest request;
    std::vector<std::string> errors;
  } cases[] = {
      {"not JSON",
       "{\n  \"format_version\": 1,\n  oops\n}",
       ApplyProd(),
       {"out/report.json is not valid JSON: parse error at line 3, ..."}},
      {"empty file", "", ApplyProd(), {"out/report.json is not valid JSON: ..."}},
      {"not an object",
       "[1, 2]",
       ApplyProd(),
       {"out/report.json is not a stratoweft run report: not a JSON object"}},
      {"no format_version",
       R"({"stacks": []})",
       ApplyProd(),
       {"out/report.json is not a stratoweft run report: format_version is missing"}},
      {"a later format",
       ReportText(kMixed, "apply", "prod", "failed", "2"),
       ApplyProd(),
       {"out/report.json has format_version 2; this stratoweft reads format_version 1"}},
      {"format_version as text",
       ReportText(kMixed, "apply", "prod", "failed", "\"1\""),
       ApplyProd(),
       {"out/report.json has format_version \"1\"; this stratoweft reads format_version 1"}},
      {"fields missing or of the wrong kind",
       R"({"format_version": 1, "execution_id": 7, "command": "apply", "action": "apply",
           "outcome": "failed", "stacks": {}})",
       ApplyProd(),
       {"out/report.json is not a stratoweft run report: execution_id is not a string",
        "out/report.json is not a stratoweft run report: target is missing",
        "out/report.json is not a stratoweft run report: stacks is missing or not a list"}},
      {"a stack without a status",
       R"({"format_version": 1, "execution_id": "1", "command": "apply", "action": "apply",
           "target": "prod", "outcome": "failed",
           "stacks": [{"name": "net", "path": "net"}, 3]})",
       ApplyProd(),
       {"out/report.json is not a stratoweft run report: stacks[0].status is missing",
        "out/report.json is not a stratoweft run report: stacks[1] is not an object"}},
      {"another command",
       ReportText(kMixed, "apply", "prod"),
       {.Shown = "out/report.json", .Command = "plan", .Action = "plan", .Target = "prod"},
       {"out/report.json is for apply prod, not plan prod"}},
      {"another target",
       ReportText(kMixed, "apply", "prod"),
       {.Shown = "r.json", .Command = "apply", .Action = "apply", .Target = "dev"},
       {"r.json is for apply prod, not apply dev"}},
      {"no target now",
       ReportText(kMixed, "apply", "prod"),
       {.Shown = "r.json", .Command = "apply", .Action = "apply", .Target = ""},
       {"r.json is for apply prod, not apply"}},
      {"graph: any command, but the target given",
       ReportText(kMixed, "destroy", "prod"),
       {.Shown = "r.json", .Target = "dev", .AnyCommand = true},
       {"r.json is for destroy prod, not destroy dev"}},
      {"a run that stopped before any stack ran",
       ReportText({}, "apply", "prod", "invalid"),
       ApplyProd(),
       {"out/report.json records a run that stopped before any stack ran; run the command "
        "without --rerun-failed"}},
      {"another configuration",
       ReportText({{"a", "a", "failed", ""},
                   {"b", "b", "succeeded", ""},
                   {"c", "c", "failed", ""},
                   {"d", "d", "failed", ""},
                   {"e", "e", "failed", ""}}),
       ApplyProd(),
       {"out/report.json is for another configuration: none of its stacks (a, b, c and 2 more) "
        "is in stratoweft.yml"}},
      {"stacks removed or moved since",
       ReportText({{"net", "net", "succeeded", ""},
                   {"legacy", "legacy", "failed", ""},
                   {"app", "apps/app", "failed", ""},
                   {"old", "old", "succeeded", ""}}),
       ApplyProd(),
       {"stack legacy of out/report.json no longer exists in stratoweft.yml",
        "stack app of out/report.json is at apps/app, but stratoweft.yml has it at services/app",
        "stack old of out/report.json no longer exists in stratoweft.yml"}},
      {"a status this program never writes",
       ReportText({{"net", "net", "exploded", ""}}),
       ApplyProd(),
       {"stack net of out/report.json has an unknown status \"exploded\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is parsed directly; LoadRerun, which reads a file, is tested further down.
    const Rerun rerun = ReadRerun(c.text, c.request, Configured());
    ExpectMessages(rerun.Errors, c.errors);
    // Nothing of an unusable report may be acted on.
    EXPECT_TRUE(rerun.Again.empty());
    EXPECT_TRUE(rerun.Succeeded.empty());
  }
}

// Again maps each stack to "rerun:" plus its status, for failed, not_started, aborted and planned.
// Succeeded maps to the report's own execution id, or to the stored from_execution_id for
// previously_succeeded. Disabled stacks go in neither map.
TEST(RerunTest, WhatRunsAgainAndWhatSucceededBefore) {
  using Again = std::map<std::string, std::vector<std::string>>;
  using Succeeded = std::map<std::string, std::string>;
  const struct {
    const char* name;
    std::vector<Entry> stacks;
    RerunRequest request;
    Again again;
    Succeeded succeeded;
  } cases[] = {
      {"failed, aborted and never started run again",
       kMixed,
       ApplyProd(),
       {{"app", {"rerun:failed"}}, {"web", {"rerun:not_started"}}, {"ops", {"rerun:aborted"}}},
       {{"net", "1781695800"}}},
      {"everything succeeded",
       {{"net", "net", "succeeded", ""}, {"web", "web", "succeeded", ""}},
       ApplyProd(),
       {},
       {{"net", "1781695800"}, {"web", "1781695800"}}},
      {"a rerun of a rerun keeps where each success came from",
       {{"net", "net", "previously_succeeded", "1781000000"},
        {"app", "services/app", "succeeded", ""},
        {"web", "web", "failed", ""}},
       ApplyProd(),
       {{"web", {"rerun:failed"}}},
       {{"net", "1781000000"}, {"app", "1781695800"}}},
      {"disabled stacks neither run nor count as successes",
       {{"ops", "ops", "disabled", ""}, {"web", "web", "failed", ""}},
       ApplyProd(),
       {{"web", {"rerun:failed"}}},
       {}},
      {"a dry run's stacks never ran",
       {{"net", "net", "planned", ""}},
       ApplyProd(),
       {{"net", {"rerun:planned"}}},
       {}},
      {"a report that lists no stacks leaves nothing", {}, ApplyProd(), {}, {}},
      {"graph takes a report of any command without a target",
       kMixed,
       {.Shown = "r.json", .AnyCommand = true},
       {{"app", {"rerun:failed"}}, {"web", {"rerun:not_started"}}, {"ops", {"rerun:aborted"}}},
       {{"net", "1781695800"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the default apply, prod and "failed" outcome. That is why an empty stack
    // list is accepted here but rejected under the "invalid" outcome.
    const Rerun rerun = ReadRerun(ReportText(c.stacks), c.request, Configured());
    ExpectMessages(rerun.Errors, {});
    EXPECT_EQ(rerun.ExecutionId, "1781695800");
    EXPECT_EQ(rerun.Again, c.again);
    EXPECT_EQ(rerun.Succeeded, c.succeeded);
  }
}

// The reader takes what the writer writes, for every status of a stack.
TEST(RerunTest, ReadsTheReportsThisProgramWrites) {
  // A round trip: the record carries only what the reader checks, and RenderJson writes the text
  // ReadRerun parses.
  RunRecord record;
  record.Meta.ExecutionId = "1781695999";
  record.Meta.Command = "destroy";
  record.Meta.Action = "destroy";
  record.Meta.Target = "prod";
  record.Outcome = "failed";
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"net", "previously_succeeded"},
      {"app", "failed"},
      {"web", "succeeded"},
      {"ops", "not_started"}};
  for (const auto& [name, status] : statuses) {
    StackRecord s;
    s.Name = name;
    // app is given services/app to match Configured; otherwise it would be reported as moved.
    s.Path = name == "app" ? "services/app" : name;
    s.Status = status;
    // Only a previously succeeded stack carries its own execution id, which Succeeded keeps
    // instead of the record's.
    if (status == "previously_succeeded") s.FromExecutionId = "1781600000";
    record.Stacks.push_back(s);
  }
  const Rerun rerun =
      ReadRerun(RenderJson(record),
                {.Shown = "r.json", .Command = "destroy", .Action = "destroy", .Target = "prod"},
                Configured());
  ExpectMessages(rerun.Errors, {});
  EXPECT_EQ(rerun.ExecutionId, "1781695999");
  EXPECT_EQ(rerun.Again, (std::map<std::string, std::vector<std::string>>{
                             {"app", {"rerun:failed"}}, {"ops", {"rerun:not_started"}}}));
  EXPECT_EQ(rerun.Succeeded,
            (std::map<std::string, std::string>{{"net", "1781600000"}, {"web", "1781695999"}}));
}

// A read failure produces exactly one error built from Shown and the system's error text, never
// the real path.
TEST(RerunTest, AFileThatCannotBeReadIsOneError) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::string shown;
    std::string error;
  } cases[] = {
      {"missing", (dir.path() / "missing.json").string(), "missing.json",
       "cannot read missing.json: No such file or directory"},
      {"a directory", dir.path().string(), "out", "cannot read out: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rerun rerun = LoadRerun(
        c.path, {.Shown = c.shown, .Command = "apply", .Action = "apply", .Target = "prod"},
        Configured());
    ExpectMessages(rerun.Errors, {c.error});
  }
  // And a readable one is read whole.
  const auto path = dir.Write("report.json", ReportText(kMixed));
  const Rerun rerun = LoadRerun(path.string(), ApplyProd(), Configured());
  ExpectMessages(rerun.Errors, {});
  // Map elements are pairs with a const key, so the matcher spells that type.
  EXPECT_THAT(rerun.Succeeded,
              ElementsAre(std::pair<const std::string, std::string>{"net", "1781695800"}));
}

}  // namespace
}  // namespace stratoweft::report
