// Run reports as CI reads them: written on every ending of a run (success, failure, interrupt,
// early exits), valid against the program's own JSON Schema and well-formed XML, and refused
// before any work when they could not be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/json.h"

namespace stratoweft::e2e::report_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Json;

using Repo = StandinRepo;

// Binary mode keeps bytes as they are on disk. A file that cannot be opened gives an empty string
// rather than an error, so the callers' checks fail on content instead.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A report that does not parse is recorded as a failure and an empty Json comes back, so the test
// goes on and reports every other mismatch as well.
Json ParseReport(const std::filesystem::path& path) {
  std::string error;
  std::optional<Json> json = testing::ParseJson(ReadFile(path), &error);
  // EXPECT rather than ASSERT because gtest's ASSERT macros may only be used in functions
  // returning void, and this one returns a Json.
  EXPECT_TRUE(json.has_value()) << path << ": " << error;
  return json.value_or(Json{});
}

// Yields "<missing KEY>" when the member is absent or not a string, so a failed EXPECT_EQ shows
// which key was wrong instead of crashing.
std::string Text(const Json& json, std::string_view key) {
  const Json* member = json.Find(key);
  return member != nullptr && member->IsString() ? member->AsString()
                                                 : "<missing " + std::string(key) + ">";
}

// Returns -1 when the member is absent or not a number. Every expected value compared against it
// is zero or more, so a missing number always fails the comparison.
double Number(const Json& json, std::string_view key) {
  const Json* member = json.Find(key);
  if (member == nullptr || !std::holds_alternative<double>(member->value)) return -1;
  return std::get<double>(member->value);
}

// status of every stack in the report, by name.
std::map<std::string, std::string> Statuses(const Json& report) {
  // Stacks are keyed by name, so a repeated name keeps the later status. With no "stacks" array
  // the map is empty, which matches the early-exit cases.
  std::map<std::string, std::string> out;
  const Json* stacks = report.Find("stacks");
  if (stacks == nullptr || !stacks->IsArray()) return out;
  for (const Json& s : stacks->AsArray()) out[Text(s, "name")] = Text(s, "status");
  return out;
}

// The report checked as CI tools check it: the schema the program prints, by an independent
// validator, and the XML by xmllint.
void ExpectValidJson(const Repo& repo, const std::filesystem::path& report) {
  // The schema comes from the program itself ("schema report"), so the report is judged against
  // what the same binary claims to produce.
  const RunResult schema = RunStratoweft(repo.Options({"schema", "report"}));
  ASSERT_EQ(schema.exit_code, 0) << Describe(schema);
  const auto schema_path = repo.path() / "report.schema.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // python reads it. It is written at the repo root, outside "out", so it does not disturb the
  // file-set check in the ending cases.
  std::ofstream(schema_path) << schema.out;
  RunOptions options;
  // check_schema first rejects a schema that is not valid Draft 2020-12, and only then is the
  // report validated. Either step raises, and python then exits non-zero.
  options.args = {
      "-c",
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n",
      schema_path.string(), report.string()};
  const RunResult result = Run("/usr/bin/python3", options);
  EXPECT_EQ(result.exit_code, 0) << report << " against the schema:\n" << Describe(result);
}

void ExpectWellFormedXml(const std::filesystem::path& report) {
  RunOptions options;
  options.args = {"--noout", report.string()};
  // --noout parses without echoing the document; xmllint exits non-zero on malformed XML or a
  // missing file.
  const RunResult result = Run("/usr/bin/xmllint", options);
  EXPECT_EQ(result.exit_code, 0) << report << ":\n" << Describe(result);
}

// Two stacks where app needs net, so with ordering net must finish before app may start.
constexpr const char* kTwo = R"(stacks: [net, app]
dependencies:
  - {stack: app, needs: net}
)";

// One way a run can end, with everything the reports must then say about it.
struct EndingCase {
  std::string name;
  // Contents of the stratoweft configuration handed to Repo; it may be deliberately broken, as in
  // "configuration not loaded".
  std::string config;
  std::map<std::string, std::string> stacks;
  std::vector<std::string> args;
  // Expected process exit code, also expected as the report's exit_code.
  int code;
  std::string outcome;
  // Expected status per stack. Its size is also the expected number of JUnit testcases, so the
  // empty maps of early exits demand none.
  std::map<std::string, std::string> statuses;
  // The headline of the first report the run printed; empty when none.
  std::string first_error;
};

TEST(ReportTest, EveryEndingWritesValidReports) {
  // Early exits still write reports. For example, "configuration not loaded" ends with 2 before
  // any stack is known, yet report.json must validate with outcome "invalid", no stacks and the
  // error "cannot load stratoweft.yaml".
  const EndingCase cases[] = {
      {"success",
       kTwo,
       {{"net", ""}, {"app", ""}},
       {"plan", "-o"},
       0,
       "succeeded_with_changes",
       {{"net", "succeeded"}, {"app", "succeeded"}},
       ""},
      {"terraform failure stops the dependant",
       kTwo,
       {{"net", "fail=plan\n"}, {"app", ""}},
       {"plan", "-o"},
       6,
       "failed",
       {{"net", "failed"}, {"app", "not_started"}},
       "failed to plan one or more stacks"},
      {"failure with retries, unordered",
       kTwo,
       {{"net", "fail=plan\n"}, {"app", ""}},
       {"plan", "-r", "1"},
       6,
       "failed",
       {{"net", "failed"}, {"app", "succeeded"}},
       "failed to plan one or more stacks"},
      {"preflight error",
       "stacks: [net, gone]\n",
       {{"net", ""}},
       {"plan"},
       4,
       "invalid",
       {},
       "preflight checks have failed"},
      {"unknown stack",
       kTwo,
       {{"net", ""}, {"app", ""}},
       {"plan", "-s", "nope"},
       3,
       "invalid",
       {},
       "input validation has failed"},
      {"concurrency out of range",
       kTwo,
       {{"net", ""}, {"app", ""}},
       {"plan", "-c", "9"},
       1,
       "invalid",
       {},
       "input validation has failed"},
      {"configuration not loaded",
       "stacks: [",
       {},
       {"validate"},
       2,
       "invalid",
       {},
       "cannot load stratoweft.yaml"},
      {"run command fails",
       kTwo,
       {{"net", ""}, {"app", ""}},
       {"run", "--", "false"},
       5,
       "failed",
       {{"net", "failed"}, {"app", "failed"}},
       "one or more executions failed"},
      {"init",
       kTwo,
       {{"net", ""}, {"app", ""}},
       {"init"},
       0,
       "succeeded",
       {{"net", "succeeded"}, {"app", "succeeded"}},
       ""},
  };
  // Each case builds a fresh Repo, so no report or journal carries over between cases.
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.config, c.stacks);
    std::vector<std::string> args = c.args;
    const auto json = repo.path() / "out" / "report.json";
    const auto xml = repo.path() / "out" / "report.xml";
    // The directory must exist beforehand: a report whose directory is missing is refused before
    // any work, as the refusal test shows.
    std::filesystem::create_directory(repo.path() / "out");
    // The flag goes before "--" so that run's command stays last.
    auto at = std::find(args.begin(), args.end(), "--");
    // Without "--" in args, find returns end() and the flags are simply appended. The second flag
    // carries two reports in one comma-separated value.
    args.insert(at, {"--report", "json=out/report.json", "--report",
                     "junit=out/report.xml,markdown=out/report.md"});
    const RunResult result = RunStratoweft(repo.Options(args));
    // ASSERT returns from the whole TEST body, so a wrong exit code also skips the remaining
    // cases.
    ASSERT_EQ(result.exit_code, c.code) << Describe(result);

    ExpectValidJson(repo, json);
    ExpectWellFormedXml(xml);
    const Json report = ParseReport(json);
    EXPECT_EQ(Text(report, "outcome"), c.outcome);
    EXPECT_EQ(Number(report, "exit_code"), c.code);
    EXPECT_EQ(Statuses(report), c.statuses);
    const Json* errors = report.Find("errors");
    // The errors array must be present even on success, where it has to be empty.
    ASSERT_NE(errors, nullptr);
    if (c.first_error.empty()) {
      EXPECT_THAT(errors->AsArray(), IsEmpty());
    } else {
      ASSERT_FALSE(errors->AsArray().empty());
      EXPECT_EQ(Text(errors->AsArray().front(), "message"), c.first_error);
    }
    // One testcase per selected stack, whatever became of it.
    const std::string junit = ReadFile(xml);
    std::size_t cases_found = 0;
    // Counts occurrences of "<testcase " by resuming the search one past each match. The trailing
    // space keeps an element name that merely starts with "testcase" from counting.
    for (std::size_t at_case = junit.find("<testcase "); at_case != std::string::npos;
         at_case = junit.find("<testcase ", at_case + 1)) {
      ++cases_found;
    }
    EXPECT_EQ(cases_found, c.statuses.size()) << junit;
    // No temporary file is left beside the reports.
    std::set<std::string> names;
    // Only the three named reports may be present, so any file left over from writing them fails
    // the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(repo.path() / "out")) {
      names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{"report.json", "report.md", "report.xml"}));
    // rfind with start position 0 can only match at 0, so this is a starts-with check. An empty or
    // missing file gives npos and fails.
    EXPECT_EQ(ReadFile(repo.path() / "out" / "report.md").rfind("<!-- stratoweft-report: ", 0), 0u);
  }
}

TEST(ReportTest, TriesChangesAndLogsOfASuccessfulRun) {
  Repo repo("stacks: [net]\n", {{"net", "resources=3\n"}});
  const RunResult result =
      RunStratoweft(repo.Options({"plan", "-a", "--report", "json=report.json"}));
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  const Json report = ParseReport(repo.path() / "report.json");
  const Json& net = report.Find("stacks")->AsArray().at(0);
  const Json& tries = *net.Find("tries");
  ASSERT_EQ(tries.AsArray().size(), 1u);
  const Json& first = tries.AsArray().at(0);
  EXPECT_EQ(Number(first, "exit_code"), 0);
  EXPECT_EQ(Text(first, "result"), "success");
  const std::string log = Text(first, "log");
  // The log path in the report is relative to the repo root.
  EXPECT_TRUE(std::filesystem::exists(repo.path() / log)) << log;
  const Json& changes = *net.Find("changes");
  EXPECT_EQ(Text(changes, "summary"), "Plan: 3 to add, 0 to change, 0 to destroy.");
  EXPECT_EQ(Number(changes, "add"), 3);
  EXPECT_EQ(Number(*report.Find("totals"), "add"), 3);
  // The log path carries the execution id: the text from offset 12 up to the next "--" after it
  // must equal the report's execution_id.
  EXPECT_EQ(Text(report, "execution_id") + "", log.substr(12, log.find("--", 12) - 12));
}

TEST(ReportTest, InterruptedRunReportsAbortedAndNotStartedStacks) {
  Repo repo(kTwo, {{"net", "hang=plan\n"}, {"app", ""}});
  // Started in the background rather than run to completion, so the test can signal it mid-run.
  auto process = Process::Start(StratoweftBinary(),
                                repo.Options({"plan", "-o", "--report", "json=report.json"}));
  // Waits until the journal shows terraform started, so SIGINT arrives while net's plan hangs and
  // before app could begin.
  ASSERT_TRUE(AwaitJournal(repo.journal(), [](const std::vector<standin::Record>& records) {
    for (const auto& r : records) {
      if (r.kind == "start" && r.prog == "terraform") return true;
    }
    return false;
  })) << Describe(process->Wait());
  process->Signal(SIGINT);
  const RunResult result = process->Wait();
  // An interrupted run ends with 6, the same code as the failure cases in the ending table.
  ASSERT_EQ(result.exit_code, 6) << Describe(result);
  ExpectValidJson(repo, repo.path() / "report.json");
  const Json report = ParseReport(repo.path() / "report.json");
  EXPECT_EQ(Text(report, "outcome"), "interrupted");
  // std::get throws if "interrupted" is not a boolean, which also ends the test.
  EXPECT_TRUE(std::get<bool>(report.Find("interrupted")->value));
  EXPECT_EQ(Statuses(report),
            (std::map<std::string, std::string>{{"net", "aborted"}, {"app", "not_started"}}));
  // Index 1 relies on the stacks array listing app second, as in the configuration.
  const Json& app = report.Find("stacks")->AsArray().at(1);
  EXPECT_EQ(Text(app, "reason"), "interrupted before it started");
}

TEST(ReportTest, ReportsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
  // One input the program must refuse before running anything, with the text its error has to
  // contain.
  struct Case {
    std::string name;
    std::vector<std::string> reports;
    // Variables added to the run's environment, used for the STRATOWEFT_REPORT default.
    std::map<std::string, std::optional<std::string>> env;
    std::string message;
  };
  const Case cases[] = {
      {"missing directory",
       {"json=missing/report.json"},
       {},
       "report missing/report.json: directory missing: No such file or directory"},
      {"unknown format",
       {"yaml=report.yaml"},
       {},
       "invalid report \"yaml=report.yaml\": format must be json, junit or markdown"},
      {"no path", {"json="}, {}, "invalid report \"json=\": want FORMAT=PATH"},
      {"path is a directory", {"json=dir"}, {}, "report dir: is a directory"},
      {"two reports, one path", {"json=a,junit=a"}, {}, "two reports name this path"},
      {"from the environment",
       {},
       {{"STRATOWEFT_REPORT", "json=missing/r.json"}},
       "report missing/r.json: directory missing"},
      {"read-only directory",
       {"json=ro/report.json"},
       {},
       "report ro/report.json: directory ro is not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("stacks: [net]\n", {{"net", ""}});
    // Both directories are made for every case, so "path is a directory" and "read-only directory"
    // find their targets.
    std::filesystem::create_directory(repo.path() / "dir");
    std::filesystem::create_directory(repo.path() / "ro");
    // 0555 takes write permission away from everyone, which an ordinary user then cannot bypass.
    chmod((repo.path() / "ro").c_str(), 0555);
    // root may write anywhere; that case then says nothing.
    if (c.name == "read-only directory" && access((repo.path() / "ro").c_str(), W_OK) == 0)
      continue;
    std::vector<std::string> args = {"plan"};
    // Each entry becomes its own --report flag. "json=a,junit=a" is one flag naming the same path
    // twice.
    for (const std::string& r : c.reports) args.insert(args.end(), {"--report", r});
    RunOptions options = repo.Options(args);
    for (const auto& [k, v] : c.env) options.env[k] = v;
    const RunResult result = RunStratoweft(options);
    // All of these refusals are input-validation failures ending with 1, whether they come from a
    // flag or the environment.
    EXPECT_EQ(result.exit_code, 1) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("input validation has failed")) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.message)) << Describe(result);
    EXPECT_THAT(repo.Starts(), IsEmpty()) << "nothing runs after a refused report";
    // Write permission is restored before the Repo goes out of scope.
    chmod((repo.path() / "ro").c_str(), 0755);
  }
}

TEST(ReportTest, CommandLineReplacesTheEnvironmentDefault) {
  Repo repo("stacks: [net]\n", {{"net", ""}});
  // The flag and the environment both name reports, and only the flag's may appear.
  RunOptions options = repo.Options({"validate", "--report", "json=flag.json"});
  options.env["STRATOWEFT_REPORT"] = "json=env.json,junit=env.xml";
  ASSERT_EQ(RunStratoweft(options).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(repo.path() / "flag.json"));
  // The environment's json report is not merged in: the flag's list replaces it as a whole.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "env.json"));

  // Without the flag, both reports from the environment value are written.
  options = repo.Options({"validate"});
  options.env["STRATOWEFT_REPORT"] = "json=env.json,junit=env.xml";
  ASSERT_EQ(RunStratoweft(options).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(repo.path() / "env.json"));
  EXPECT_TRUE(std::filesystem::exists(repo.path() / "env.xml"));
}

TEST(ReportTest, AWriteFailureAtTheEndIsReportedAndKeepsTheExitCode) {
  // The hook takes the report's directory away while the run goes on.
  Repo repo(R"(stacks: [net]
hooks:
  - {name: vanish, before: true, action: [plan], run: [sh, -c, 'rm -r ../out']}
)",
            {{"net", ""}});
  std::filesystem::create_directory(repo.path() / "out");
  const RunResult result =
      RunStratoweft(repo.Options({"plan", "--report", "json=out/report.json"}));
  // A report that cannot be written at the end changes neither the run's outcome nor its exit
  // code, here 0; it only adds a message on stderr.
  EXPECT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("could not write report out/report.json")) << Describe(result);
}

// A plan that finds changes under --detailed-exitcode is a success: its after hooks run, the
// status table says so, the reports carry the changes and the run ends with 7.
TEST(ReportTest, DetailedExitcodeChangesReachEveryOutput) {
  // The after hook leaves after.txt at the repo root, proving it ran although terraform exited
  // with 2.
  Repo repo(R"(stacks: [net]
hooks:
  - {name: mark, after: true, action: [plan], run: [sh, -c, 'echo ran > ../after.txt']}
)",
            {{"net", "resources=2\n"}});
  const RunResult result = RunStratoweft(repo.Options(
      {"plan", "--detailed-exitcode", "--report", "json=report.json,junit=report.xml"}));
  // The run ends with 7 because the plan found changes under --detailed-exitcode.
  ASSERT_EQ(result.exit_code, 7) << Describe(result);
  EXPECT_TRUE(std::filesystem::exists(repo.path() / "after.txt")) << Describe(result);
  EXPECT_THAT(result.out, HasSubstr(", changes")) << Describe(result);

  ExpectValidJson(repo, repo.path() / "report.json");
  ExpectWellFormedXml(repo.path() / "report.xml");
  const Json report = ParseReport(repo.path() / "report.json");
  EXPECT_EQ(Text(report, "outcome"), "succeeded_with_changes");
  EXPECT_EQ(Number(report, "exit_code"), 7);
  const Json& net = report.Find("stacks")->AsArray().at(0);
  EXPECT_EQ(Text(net, "status"), "succeeded");
  const Json* changes = net.Find("changes");
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->Find("has_changes") != nullptr &&
              std::holds_alternative<bool>(changes->Find("has_changes")->value));
  EXPECT_TRUE(std::get<bool>(changes->Find("has_changes")->value));
  EXPECT_EQ(Number(*changes, "add"), 2);
  const Json& tries = *net.Find("tries");
  // The try records terraform's exit code 2, its detailed-exitcode signal for changes, and no
  // retry follows it.
  ASSERT_EQ(tries.AsArray().size(), 1u) << "changes are not retried";
  EXPECT_EQ(Number(tries.AsArray().at(0), "exit_code"), 2);
  const Json& hooks = *net.Find("hooks");
  ASSERT_EQ(hooks.AsArray().size(), 1u);
  EXPECT_EQ(Text(hooks.AsArray().at(0), "phase"), "after");
  EXPECT_EQ(Text(hooks.AsArray().at(0), "result"), "success");

  const std::string junit = ReadFile(repo.path() / "report.xml");
  // JUnit shows changes as a failure element of type "changes" whose message is the plan summary,
  // while the JSON status stays "succeeded".
  EXPECT_THAT(junit, HasSubstr("<failure type=\"changes\" message=\"Plan: 2 to add, 0 to change, "
                               "0 to destroy.\">"))
      << junit;
}

// The stacks where the stand-in terraform applied, in the order it started them.
std::vector<std::string> Applied(const Repo& repo) {
  // Reads the journal, so it covers only runs since the journal was last removed.
  std::vector<std::string> stacks;
  for (const standin::Record& r : repo.Starts("terraform")) {
    // argv[0] is the program, so argv[1] is terraform's subcommand. The size check guards argv
    // lists with no subcommand.
    if (r.argv.size() > 1 && r.argv[1] == "apply") {
      // The last component of the working directory is taken as the stack name.
      stacks.push_back(std::filesystem::path(r.cwd).filename());
    }
  }
  return stacks;
}

// net and dns come before app, app before web; other stands alone. With one slot the order is
// fixed: net, dns, then app, whose failure leaves web and other waiting.
constexpr const char* kFive = R"(targets:
  prod: {env: prod}
  dev: {env: dev}
stacks: [net, dns, app, web, other]
dependencies:
  - {stack: app, needs: [net, dns]}
  - {stack: web, needs: app}
)";

// Falls back to a function-static empty Json, so the returned reference never dangles when
// "selection" or "rerun_of" is absent.
const Json& RerunOf(const Json& report) {
  static const Json none;
  const Json* selection = report.Find("selection");
  const Json* rerun = selection != nullptr ? selection->Find("rerun_of") : nullptr;
  return rerun != nullptr ? *rerun : none;
}

// Only stacks whose from_execution_id is a string are listed. Stacks that ran in this report's own
// run are left out.
std::map<std::string, std::string> FromExecutionIds(const Json& report) {
  std::map<std::string, std::string> out;
  for (const Json& s : report.Find("stacks")->AsArray()) {
    const Json* from = s.Find("from_execution_id");
    if (from != nullptr && from->IsString()) out[Text(s, "name")] = from->AsString();
  }
  return out;
}

// A real failed run, then --rerun-failed with its report: exactly the failed and never started
// stacks run again, and the chain of reports stays whole.
TEST(RerunFailedTest, RerunsExactlyWhatDidNotSucceed) {
  // Only app is set to fail its apply, so with one slot net and dns succeed first, and web and
  // other never start.
  Repo repo(kFive, {{"net", ""}, {"dns", ""}, {"app", "fail=apply\n"}, {"web", ""}, {"other", ""}});
  std::filesystem::create_directory(repo.path() / "out");
  const RunResult first =
      RunStratoweft(repo.Options({"apply", "prod", "-c", "1", "--report", "json=out/first.json"}));
  ASSERT_EQ(first.exit_code, 6) << Describe(first);
  const Json first_report = ParseReport(repo.path() / "out" / "first.json");
  ASSERT_EQ(Statuses(first_report), (std::map<std::string, std::string>{{"net", "succeeded"},
                                                                        {"dns", "succeeded"},
                                                                        {"app", "failed"},
                                                                        {"web", "not_started"},
                                                                        {"other", "not_started"}}))
      << Describe(first);
  // Kept to check that later reports trace net and dns back to this run.
  const std::string first_id = Text(first_report, "execution_id");

  // The failure is mended; only what did not succeed may run.
  std::filesystem::remove(repo.path() / "app" / ".standin");
  // Clearing the journal makes Applied see only the second run's applies.
  std::filesystem::remove(repo.journal());
  const RunResult second =
      RunStratoweft(repo.Options({"apply", "prod", "-c", "1", "--rerun-failed", "out/first.json",
                                  "--report", "json=out/second.json,junit=out/second.xml"}));
  ASSERT_EQ(second.exit_code, 0) << Describe(second);
  // net and dns are not applied again; with one slot the rest run as app, web, other.
  EXPECT_EQ(Applied(repo), (std::vector<std::string>{"app", "web", "other"})) << Describe(second);
  ExpectValidJson(repo, repo.path() / "out" / "second.json");
  ExpectWellFormedXml(repo.path() / "out" / "second.xml");
  const Json second_report = ParseReport(repo.path() / "out" / "second.json");
  EXPECT_EQ(Statuses(second_report),
            (std::map<std::string, std::string>{{"net", "previously_succeeded"},
                                                {"dns", "previously_succeeded"},
                                                {"app", "succeeded"},
                                                {"web", "succeeded"},
                                                {"other", "succeeded"}}));
  // Only the stacks carried over from the first report name the run where they succeeded; the ones
  // that ran now do not.
  EXPECT_EQ(FromExecutionIds(second_report),
            (std::map<std::string, std::string>{{"net", first_id}, {"dns", first_id}}));
  EXPECT_EQ(Text(RerunOf(second_report), "execution_id"), first_id);
  // The path is recorded exactly as given on the command line.
  EXPECT_EQ(Text(RerunOf(second_report), "path"), "out/first.json");
  // Each applied stack added its resource.
  EXPECT_EQ(Text(second_report, "outcome"), "succeeded_with_changes");
  // The JUnit report carries the same link as a testcase property.
  EXPECT_THAT(ReadFile(repo.path() / "out" / "second.xml"),
              HasSubstr("<property name=\"from_execution_id\" value=\"" + first_id + "\"/>"));

  // Everything has succeeded now: nothing runs, and the third report still names each success
  // with the run it happened in.
  std::filesystem::remove(repo.journal());
  const RunResult third = RunStratoweft(repo.Options(
      {"apply", "prod", "--rerun-failed", "out/second.json", "--report", "json=out/third.json"}));
  ASSERT_EQ(third.exit_code, 0) << Describe(third);
  // The whole stdout is compared, so no status table or other output may accompany the message.
  EXPECT_EQ(third.out, "nothing to rerun: every stack in out/second.json succeeded\n");
  EXPECT_THAT(repo.Starts(), IsEmpty());
  ExpectValidJson(repo, repo.path() / "out" / "third.json");
  const Json third_report = ParseReport(repo.path() / "out" / "third.json");
  const std::string second_id = Text(second_report, "execution_id");
  // The ids pass along the chain: net and dns keep first_id although the third run read only the
  // second report, while the others get second_id.
  EXPECT_EQ(FromExecutionIds(third_report),
            (std::map<std::string, std::string>{{"net", first_id},
                                                {"dns", first_id},
                                                {"app", second_id},
                                                {"web", second_id},
                                                {"other", second_id}}));
  EXPECT_EQ(Text(RerunOf(third_report), "execution_id"), second_id);
  // ... and is itself a report a later rerun takes.
  EXPECT_EQ(Text(third_report, "target"), "prod");
}

// A report that does not fit the run is an input error, printed as the others are, before any
// work.
TEST(RerunFailedTest, AReportThatDoesNotFitEndsWithThree) {
  // Same repo as the rerun test: the first run fails in app and writes out/first.json, the report
  // every case below is tested against.
  Repo repo(kFive, {{"net", ""}, {"dns", ""}, {"app", "fail=apply\n"}, {"web", ""}, {"other", ""}});
  std::filesystem::create_directory(repo.path() / "out");
  ASSERT_EQ(
      RunStratoweft(repo.Options({"apply", "prod", "-c", "1", "--report", "json=out/first.json"}))
          .exit_code,
      6);
  // One command line that does not fit out/first.json, with the message it must produce.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Replaces stratoweft.yml for this case only.
    std::string config;  // empty: unchanged
    std::string message;
  } cases[] = {
      {"another command",
       {"plan", "prod", "--rerun-failed", "out/first.json"},
       "",
       "out/first.json is for apply prod, not plan prod"},
      {"another target",
       {"apply", "dev", "--rerun-failed", "out/first.json"},
       "",
       "out/first.json is for apply prod, not apply dev"},
      {"no such file",
       {"apply", "prod", "--rerun-failed", "out/none.json"},
       "",
       "cannot read out/none.json: No such file or directory"},
      {"a stack removed since",
       {"apply", "prod", "--rerun-failed", "out/first.json"},
       "targets: {prod: {env: prod}}\nstacks: [net, dns, app, web]\n",
       "stack other of out/first.json no longer exists in stratoweft.yml"},
      {"graph with another target",
       {"graph", "dev", "--rerun-failed", "out/first.json"},
       "",
       "out/first.json is for apply prod, not apply dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(repo.journal());
    // The configuration is rewritten for every case, so a changed one cannot leak into the next
    // case.
    std::ofstream(repo.path() / "stratoweft.yml") << (c.config.empty() ? kFive : c.config);
    const RunResult result = RunStratoweft(repo.Options(c.args));
    // Every mismatch ends with 3, the same code as an unknown stack in the ending table.
    EXPECT_EQ(result.exit_code, 3) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("Error: input validation has failed")) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.message)) << Describe(result);
    EXPECT_THAT(repo.Starts(), IsEmpty());
  }
}

}  // namespace
}  // namespace stratoweft::e2e::report_test
