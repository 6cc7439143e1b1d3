// What a child said, as the user sees it: the reason a program could not be started, in the
// console, the error report and the log body; and the order of a child's standard output and
// standard error lines, kept as the child wrote them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::child_output_test {
namespace {

using ::testing::HasSubstr;

using Repo = StandinRepo;

// What the process wrote, between the header's empty line and the footer's two line feeds.
std::string Body(const std::string& log) {
  const auto start = log.find("\nStart:");
  const auto begin = log.find("\n\n", start);
  const auto end = log.rfind("\n\nEnd:");
  if (start == std::string::npos || begin == std::string::npos || end == std::string::npos ||
      end < begin + 2) {
    return "<no body in:\n" + log + ">";
  }
  return log.substr(begin + 2, end - begin - 2);
}

struct StartFailureCase {
  std::string name;
  std::string config;
  std::vector<std::string> args;
  bool empty_path;     // PATH holds nothing at all: neither terraform nor docker is found
  std::string reason;  // the start error
  int code;
  std::string console;  // the lines the console shows for it
  std::string report;   // the report's line for it
  std::string log;      // the log file that holds it; empty: no log file
};

TEST(ChildOutputTest, AProgramThatCannotStartSaysWhy) {
  const std::string no_terraform =
      "cannot start \"terraform\": not found on PATH: No such file or directory";
  const std::string no_tool =
      "cannot start \"missing-tool\": not found on PATH: No such file or directory";
  const std::string no_docker =
      "cannot start \"docker\": not found on PATH: No such file or directory";
  const StartFailureCase cases[] = {
      {"terraform",
       "stacks: [net]\n",
       {"plan", "-a"},
       true,
       no_terraform,
       6,
       "net │ " + no_terraform + "\n",
       "│  net has failed to plan!: " + no_terraform + "\n",
       "stratoweft--ID--plan--net--1.txt"},
      {"hook",
       "stacks: [net]\nhooks:\n  - {name: check, before: true, run: [missing-tool, -x]}\n",
       {"apply", "-a"},
       false,
       no_tool,
       6,
       "check  │ " + no_tool + "\n",
       "│  check before net has failed!: " + no_tool + "\n",
       "stratoweft--ID--apply--net--before--check.txt"},
      {"init",
       "stacks: [net]\n",
       {"init", "-a", "--generate=false"},
       true,
       no_terraform,
       6,
       "net │ " + no_terraform + "\n",
       "│  net initialization failed: " + no_terraform + "\n",
       "stratoweft--ID--init--net.txt"},
      {"run",
       "stacks: [net]\n",
       {"run", "-a", "--", "missing-tool", "-x"},
       false,
       no_tool,
       5,
       "net │ " + no_tool + "\n",
       "│  net failed: " + no_tool + "\n",
       "stratoweft--ID--run--net.txt"},
      {"docker pull",
       "image: tf:1\nstacks: [net]\n",
       {"plan"},
       true,
       no_docker,
       5,
       no_docker + "\n",
       "│  " + no_docker + "\n",
       ""},
  };
  for (const StartFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.config, {{"net", ""}});
    RunOptions options = repo.Options(c.args);
    if (c.empty_path) {
      std::filesystem::create_directory(repo.path() / "empty");
      options.path_prefix.clear();
      options.env["PATH"] = (repo.path() / "empty").string();
    }
    const RunResult result = RunStratoweft(options);

    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_THAT(result.out, HasSubstr(c.console)) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.report)) << Describe(result);
    const auto logs = repo.Logs();
    if (c.log.empty()) {
      EXPECT_TRUE(logs.empty());
      continue;
    }
    ASSERT_TRUE(logs.count(c.log)) << c.log;
    EXPECT_EQ(Body(logs.at(c.log)), c.reason + "\n") << logs.at(c.log);
    EXPECT_THAT(logs.at(c.log), HasSubstr("\nExit:        -1\n"));
  }
}

// The lines of `text` that one of the interleaving children wrote, in order.
std::vector<std::string> StreamLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    // Console lines carry a margin: keep what follows the bar.
    if (const auto bar = line.find("│ "); bar != std::string::npos) {
      line = line.substr(bar + std::string("│ ").size());
    }
    if (line.rfind("stdout ", 0) == 0 || line.rfind("stderr ", 0) == 0) lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

struct OrderCase {
  std::string name;
  std::string config;
  std::map<std::string, std::string> stacks;
  std::vector<std::string> args;
  std::string log;
  int code;
};

// Alternating single-line writes on the two streams: with one reader per stream, the capture
// comes out in runs of one stream, so only a capture of both through one pipe passes.
TEST(ChildOutputTest, StandardOutputAndErrorKeepTheOrderTheChildWroteThem) {
  constexpr int kPairs = 500;
  const std::string shell_pairs = "i=0; while [ $i -lt " + std::to_string(kPairs) +
                                  " ]; do echo \"stdout $i\"; echo \"stderr $i\" >&2; "
                                  "i=$((i+1)); done";
  const OrderCase cases[] = {
      {"failing terraform plan",
       "stacks: [net]\n",
       {{"net", "interleave=" + std::to_string(kPairs) + "\nfail=plan\n"}},
       {"plan", "-a"},
       "stratoweft--ID--plan--net--1.txt",
       6},
      {"hook",
       "stacks: [net]\nhooks:\n  - name: pairs\n    before: true\n    run: [sh, -c, '" +
           shell_pairs + "']\n",
       {{"net", ""}},
       {"apply", "-a"},
       "stratoweft--ID--apply--net--before--pairs.txt",
       0},
      {"run",
       "stacks: [net]\n",
       {{"net", ""}},
       {"run", "-a", "--", "sh", "-c", shell_pairs},
       "stratoweft--ID--run--net.txt",
       0},
      {"init",
       "stacks: [net]\n",
       {{"net", "interleave=" + std::to_string(kPairs) + "\n"}},
       {"init", "-a", "--generate=false"},
       "stratoweft--ID--init--net.txt",
       0},
  };
  std::vector<std::string> expected;
  for (int i = 0; i < kPairs; ++i) {
    expected.push_back("stdout " + std::to_string(i));
    expected.push_back("stderr " + std::to_string(i));
  }
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.config, c.stacks);
    const RunResult result = RunStratoweft(repo.Options(c.args));
    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_TRUE(StreamLines(result.out) == expected) << "console:\n" << result.out;
    const auto logs = repo.Logs();
    ASSERT_TRUE(logs.count(c.log)) << c.log;
    EXPECT_TRUE(StreamLines(Body(logs.at(c.log))) == expected) << logs.at(c.log);
  }
}

}  // namespace
}  // namespace stratoweft::e2e::child_output_test
