// What a run leaves behind and how it looks: one plain-text log file per execution with its
// header (BUILD_URL included when set) and footer, the names of every kind of log, the hook
// output files, and colour on the console switched off only by a non-empty NO_COLOR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::artefacts_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs record the time window they ran in, so that log names can be checked against it.
class Repo : public StandinRepo {
 public:
  using StandinRepo::StandinRepo;

  RunResult Run(std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions options = Options(std::move(args));
    for (auto& [name, value] : env) options.env[name] = std::move(value);
    before_ = Now();
    RunResult result = RunStratoweft(options);
    after_ = Now();
    return result;
  }

  // The log files by name with the execution id replaced by ID; every id must be the same and
  // the program's start time, which lies within the run.
  std::map<std::string, std::string> Logs() const {
    std::map<std::string, std::string> logs;
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      const std::string prefix = "stratoweft--";
      if (name.rfind(prefix, 0) != 0) continue;
      const auto end = name.find("--", prefix.size());
      const std::string id = name.substr(prefix.size(), end - prefix.size());
      EXPECT_FALSE(id.empty() || id.find_first_not_of("0123456789") != std::string::npos) << name;
      if (id.empty() || id.size() > 18) continue;
      ids.insert(id);
      EXPECT_GE(std::stoll(id), before_) << name;
      EXPECT_LE(std::stoll(id), after_) << name;
      logs[prefix + "ID" + name.substr(end)] = testing::TempDir::Read(entry.path());
    }
    EXPECT_LE(ids.size(), 1u) << "one execution id per run";
    return logs;
  }

 private:
  long long before_ = 0;
  long long after_ = 0;
};

std::vector<std::string> Names(const std::map<std::string, std::string>& logs) {
  std::vector<std::string> names;
  for (const auto& [name, text] : logs) names.push_back(name);
  return names;
}

// `text` with the value that follows `label` (up to the next line feed, or the digits of an
// id) replaced by `mask`.
std::string Mask(std::string text, const std::string& label, const std::string& mask,
                 bool digits_only = false) {
  for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const auto begin = at + label.size();
    const auto end =
        digits_only ? text.find_first_not_of("0123456789", begin) : text.find('\n', begin);
    text.replace(begin, (end == std::string::npos ? text.size() : end) - begin, mask);
  }
  return text;
}

// The header lines up to and including "Start:", with the time and the execution id masked.
std::string Header(const std::string& log) {
  const auto start = log.find("Start:       ");
  if (start == std::string::npos) return "<no header in:\n" + log + ">";
  return Mask(log.substr(0, start), "EXEC_ID=", "ID", true) + "Start:       TIME\n";
}

// The footer's three lines with the time masked, from the two line feeds that open it.
std::string Footer(const std::string& log) {
  const auto end = log.rfind("\n\nEnd:");
  if (end == std::string::npos) return "<no footer in:\n" + log + ">";
  return Mask(log.substr(end), "End:         ", "TIME");
}

TEST(ArtefactsTest, TerraformLogHeaderNamesTheBuildOnlyWhenSet) {
  struct Case {
    std::string name;
    std::optional<std::string> build_url;
    std::string build_line;
  };
  const Case cases[] = {
      {"set", "https://ci.example/job/7/", "Build:       https://ci.example/job/7/\n"},
      {"empty", "", ""},
      {"unset", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("stacks: [net]\n", {{"net", ""}});
    const RunResult result = repo.Run({"plan", "-a"}, {{"BUILD_URL", c.build_url}});
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    const auto logs = repo.Logs();
    ASSERT_THAT(Names(logs), ElementsAreArray({"stratoweft--ID--plan--net--1.txt"}));
    const std::string& log = logs.begin()->second;
    EXPECT_EQ(Header(log),
              "Command:     terraform plan -input=false\n"
              "Directory:   " +
                  (repo.path() / "net").string() +
                  "\n"
                  "Environment: STRATOWEFT_ACTION=plan\n"
                  "             STRATOWEFT_EXEC_ID=ID\n"
                  "             STRATOWEFT_STACK=net\n"
                  "             STRATOWEFT_TRY=1\n"
                  "             TF_IN_AUTOMATION=stratoweft\n" +
                  c.build_line + "Start:       TIME\n");
    EXPECT_THAT(log, HasSubstr("Start:       ")) << log;
    EXPECT_THAT(log, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy.")) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "the stand-in's colours are cleaned";
    EXPECT_EQ(Footer(log), "\n\nEnd:         TIME\nExit:        0\nDuration:    00m 00s\n");
  }
}

// Every kind of execution leaves its own log, named after what it ran; without artefacts there
// are none.
TEST(ArtefactsTest, EveryExecutionLeavesOneLogNamedAfterIt) {
  const std::string hooks = R"(stacks: [net]
hooks:
  - {name: lint check, before: true, run: [sh, -c, "echo linting $STRATOWEFT_HOOK"]}
  - {name: notify, after: true, run: [sh, -c, "echo done >&2"]}
)";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"apply with a retry and hooks",
       {"apply", "-a", "--retries", "1"},
       {"stratoweft--ID--apply--net--1.txt", "stratoweft--ID--apply--net--2.txt",
        "stratoweft--ID--apply--net--after--notify.txt",
        "stratoweft--ID--apply--net--before--lint check.txt"}},
      {"apply without artefacts", {"apply", "--retries", "1"}, {}},
      {"init", {"init", "-a"}, {"stratoweft--ID--init--net.txt"}},
      {"run", {"run", "-a", "true"}, {"stratoweft--ID--run--net.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(hooks, {{"net", "fail=apply\nfail_tries=1\n"}});
    const RunResult result = repo.Run(c.args);
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    const auto logs = repo.Logs();
    EXPECT_THAT(Names(logs), ElementsAreArray(c.logs));
    for (const auto& [name, text] : logs) {
      EXPECT_THAT(text, StartsWith("Command:     ")) << name;
      EXPECT_THAT(text, HasSubstr("\nDuration:    ")) << name;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << name;
    }
    if (c.logs.size() == 4) {
      EXPECT_THAT(logs.at(c.logs[0]), HasSubstr("STRATOWEFT_TRY=1\n"));
      EXPECT_THAT(logs.at(c.logs[0]), HasSubstr("\nExit:        1\n"));
      EXPECT_THAT(logs.at(c.logs[1]), HasSubstr("STRATOWEFT_TRY=2\n"));
      EXPECT_THAT(logs.at(c.logs[1]), HasSubstr("\nExit:        0\n"));
      EXPECT_THAT(Header(logs.at(c.logs[3])),
                  HasSubstr("Command:     sh -c echo linting $STRATOWEFT_HOOK\n"
                            "Directory:   " +
                            (repo.path() / "net").string() +
                            "\n"
                            "Environment: STRATOWEFT_EXEC_ID=ID\n"
                            "             STRATOWEFT_ACTION=apply\n"
                            "             STRATOWEFT_STACK=net\n"
                            "             STRATOWEFT_HOOK=before\n"
                            "Start:"));
      EXPECT_THAT(logs.at(c.logs[3]), HasSubstr("\n\nlinting before\n\n\nEnd:"));
      EXPECT_THAT(logs.at(c.logs[2]), HasSubstr("\n\ndone\n\n\nEnd:"));
    }
  }
}

// A sensitive hook's standard output goes to its output file alone: not into the log, not onto
// the console. Its standard error still reaches both.
TEST(ArtefactsTest, SensitiveHookOutputStaysInItsOutputFile) {
  Repo repo(R"(stacks: [net]
hooks:
  - name: secrets
    before: true
    sensitive: true
    output: out/secret.txt
    run: [sh, -c, "echo s3cr3t; echo visible >&2"]
)",
            {{"net", ""}});
  std::filesystem::create_directories(repo.path() / "net" / "out");
  const RunResult result = repo.Run({"plan", "-a"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  EXPECT_EQ(testing::TempDir::Read(repo.path() / "net" / "out" / "secret.txt"), "s3cr3t\n");
  EXPECT_THAT(result.out, Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(result.out, HasSubstr("visible"));
  const auto logs = repo.Logs();
  const std::string name = "stratoweft--ID--plan--net--before--secrets.txt";
  ASSERT_TRUE(logs.count(name)) << ::testing::PrintToString(Names(logs));
  // The command line names the secret; what the hook printed must not.
  const std::string& log = logs.at(name);
  EXPECT_THAT(log.substr(log.find("\nStart:")), Not(HasSubstr("s3cr3t"))) << log;
  EXPECT_THAT(logs.at(name), HasSubstr("\n\nvisible\n\n\nEnd:"));
}

// Colour escape sequences are written even into pipes; only a non-empty NO_COLOR removes them,
// from the progress lines as from the error report.
TEST(ArtefactsTest, NoColorTurnsColourOffOnlyWhenNotEmpty) {
  struct Case {
    std::string name;
    std::optional<std::string> no_color;
    bool colour;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"set", "1", false},
      {"any word", "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("stacks: [net, app]\n", {{"net", ""}, {"app", ""}});
    const RunResult result = repo.Run({"run", "--verbose=true", "--", "sh", "-c",
                                       "echo out-$STRATOWEFT_STACK; "
                                       "test $STRATOWEFT_STACK = app"},
                                      {{"NO_COLOR", c.no_color}});
    ASSERT_EQ(result.exit_code, 5) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("one or more executions failed"));
    EXPECT_THAT(result.out, HasSubstr("out-net"));
    EXPECT_EQ(result.out.find('\x1b') != std::string::npos, c.colour) << result.out;
    EXPECT_EQ(result.err.find('\x1b') != std::string::npos, c.colour) << result.err;
  }
}

}  // namespace
}  // namespace stratoweft::e2e::artefacts_test
