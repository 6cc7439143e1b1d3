/*
 * Tests how Template::Ready turns a template into a prepared process: a shared capture buffer plus
 * optional log and output files, with standard output left out of the shared destinations when
 * Sensitive is set. They check that Ready truncates files on open, stops at the first file it
 * cannot create and closes anything already opened, and takes a snapshot of the environment merged
 * with the template's entries. Further tests pin MergeEnvironment's replace-in-place rule, the
 * exact "docker run" command line from RunInDocker, and that ID is a stable decimal start time.
 */
#include "execute/template.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "execute/id.h"
#include "support/fds.h"
#include "support/temp_dir.h"

namespace stratoweft::execute {
namespace {

using stratoweft::testing::CountOpenFds;
using stratoweft::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The two streams travel through separate pipes, so their relative order in a shared
// destination is not fixed; compare the lines as a sorted list.
std::vector<std::string> SortedLines(const std::string& text) {
  // Splits on '\n'. A final newline adds no empty line, but a blank line in the middle does:
  // "a\n\nb" gives "", "a", "b". "to-stdout\nto-stderr\n" sorts to {"to-stderr", "to-stdout"}.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // The last piece without a trailing newline still becomes a line.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    // When nl was set to text.size(), start goes past the end and the loop stops.
    start = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ReadyTest, FansBothStreamsOutToTheirDestinations) {
  struct Case {
    bool sensitive;
    bool log;
    bool out;
  };
  // All eight combinations of the three flags run, each in its own temporary directory.
  for (bool sensitive : {false, true}) {
    for (bool log : {false, true}) {
      for (bool out : {false, true}) {
        SCOPED_TRACE(fmt::format("sensitive={} log={} out={}", sensitive, log, out));
        TempDir dir;
        Template t;
        t.Command = "sh";
        t.Arguments = {"-c", "echo to-stdout; echo to-stderr >&2"};
        t.Sensitive = sensitive;
        if (log) t.LogFile = (dir.path() / "log.txt").string();
        if (out) t.OutFile = (dir.path() / "out.txt").string();

        auto [p, err] = t.Ready();
        ASSERT_FALSE(err) << err.Message();
        // Ready opens a file only for a path that is set, and leaves the pointer null otherwise.
        EXPECT_EQ(p.log_file != nullptr, log);
        EXPECT_EQ(p.out_file != nullptr, out);
        ASSERT_FALSE(p.cmd->Run());
        if (p.log_file) {
          EXPECT_FALSE(p.log_file->Close());
        }
        if (p.out_file) {
          EXPECT_FALSE(p.out_file->Close());
        }

        std::vector<std::string> both = {"to-stderr", "to-stdout"};
        std::vector<std::string> err_only = {"to-stderr"};
        // Sensitive keeps standard output out of the shared buffer and the log, while standard
        // error still reaches both.
        const auto& expected_shared = sensitive ? err_only : both;
        EXPECT_THAT(SortedLines(p.buffer->String()), ElementsAreArray(expected_shared));
        if (log) {
          EXPECT_THAT(SortedLines(TempDir::Read(dir.path() / "log.txt")),
                      ElementsAreArray(expected_shared));
        }
        // The output file never sees standard error, sensitive or not.
        if (out) {
          EXPECT_EQ(TempDir::Read(dir.path() / "out.txt"), "to-stdout\n");
        }
      }
    }
  }
}

// The old content is gone right after Ready returns, before the command ever runs, so Ready itself
// truncates the file.
TEST(ReadyTest, CreatesFilesTruncatedAndReadWrite) {
  TempDir dir;
  auto log = dir.Write("log.txt", "old content that must go");
  Template t{.Command = "true", .LogFile = log.string()};
  auto [p, err] = t.Ready();
  ASSERT_FALSE(err);
  EXPECT_EQ(TempDir::Read(log), "");
  EXPECT_FALSE(p.log_file->Close());
  // Closing twice gives an error instead of passing silently.
  EXPECT_TRUE(p.log_file->Close());  // a second close is reported
}

TEST(ReadyTest, LogFileThatCannotBeCreated) {
  TempDir dir;
  std::string path = (dir.path() / "no-such-dir" / "log.txt").string();
  // Both paths are set, but the log file comes first and fails, so creation of the output file is
  // never tried.
  Template t{.Command = "true", .OutFile = (dir.path() / "out.txt").string(), .LogFile = path};
  int before = CountOpenFds();
  auto [p, err] = t.Ready();
  ASSERT_TRUE(err);
  // The outer message names the path, then wraps the open error, which repeats the path.
  EXPECT_EQ(err.Message(), fmt::format("cannot create log file {}: open {}: No such file or "
                                       "directory",
                                       path, path));
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_TRUE(err.Is(err.Causes()[0]));
  EXPECT_EQ(p.cmd, nullptr);
  // Nothing was opened, and the output file was not even tried.
  EXPECT_EQ(CountOpenFds(), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
}

TEST(ReadyTest, OutputFileThatCannotBeCreatedClosesTheLogFile) {
  TempDir dir;
  std::string log = (dir.path() / "log.txt").string();
  std::string out = (dir.path() / "missing" / "out.txt").string();
  Template t{.Command = "true", .OutFile = out, .LogFile = log};
  int before = CountOpenFds();
  auto [p, err] = t.Ready();
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      fmt::format("cannot create output file {}: open {}: No such file or directory", out, out));
  EXPECT_EQ(p.log_file, nullptr);
  // The log file was opened and then closed again when the output file failed; it stays on disk
  // but holds no descriptor.
  EXPECT_EQ(CountOpenFds(), before);
  EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(ReadyTest, EnvironmentIsOursThenTheTemplatesLaterWinning) {
  ASSERT_EQ(setenv("STRATOWEFT_TEST_OUTER", "outer", 1), 0);
  ASSERT_EQ(setenv("STRATOWEFT_TEST_KEPT", "kept", 1), 0);
  Template t{.Command = "sh",
             .Arguments = {"-c", "echo $STRATOWEFT_TEST_OUTER $STRATOWEFT_TEST_KEPT $EXTRA"},
             .Env = {"STRATOWEFT_TEST_OUTER=first", "EXTRA=x", "STRATOWEFT_TEST_OUTER=inner"}};
  // The variables are unset right after Ready, yet the child still prints "kept", so Ready takes
  // its environment snapshot when it is called, not when the command runs.
  auto [p, err] = t.Ready();
  unsetenv("STRATOWEFT_TEST_OUTER");
  unsetenv("STRATOWEFT_TEST_KEPT");
  ASSERT_FALSE(err);
  ASSERT_FALSE(p.cmd->Run());
  // Trace: OUTER starts as "outer", is replaced by "first" and then "inner"; KEPT comes from the
  // process; EXTRA comes from the template.
  EXPECT_EQ(p.buffer->String(), "inner kept x\n");
}

TEST(MergeEnvironmentTest, LaterEntriesReplaceEarlierOnesInPlace) {
  // Trace: A keeps its first position with value 10, B takes its last value 200, and the new D is
  // added at the end.
  EXPECT_THAT(MergeEnvironment({"A=1", "B=2", "C=3"}, {"B=20", "D=4", "A=10", "B=200"}),
              ElementsAre("A=10", "B=200", "C=3", "D=4"));
  EXPECT_THAT(MergeEnvironment({}, {}), ElementsAre());
  // Only the text before the first equals sign is the name.
  EXPECT_THAT(MergeEnvironment({"X=a=b"}, {"X==c", "Y"}), ElementsAre("X==c", "Y"));
}

TEST(RunInDockerTest, BuildsTheContainerCommandLine) {
  // The expected --user value uses the real uid and gid, so it is computed when the test runs.
  const std::string user = fmt::format("{}:{}", getuid(), getgid());
  Template base{.Command = "terraform",
                .Arguments = {"plan", "-input=false"},
                .Dir = "/repo/stacks/net",
                .Env = {"A=1", "B=2"},
                .OutFile = "out.txt",
                .LogFile = "log.txt",
                .Sensitive = true};
  struct Case {
    std::string label;
    Template in;
    std::string name;
    std::vector<std::string> mounts;
    std::vector<std::string> want;
  };
  Template no_env = base;
  no_env.Env.clear();
  Template odd_args = base;
  odd_args.Arguments = {"", "with space", "-e"};
  // The cases fix the layout: each mount becomes "-v m:m" before the root mount, each Env entry
  // becomes "-e", HOME=root comes last among the -e entries, --name appears only for a non-empty
  // name, and the arguments after the image are passed unchanged, even "" or "-e".
  std::vector<Case> cases = {
      {"full",
       base,
       "1700000000_plan_net",
       {"/cache", "/other"},
       {"run",          "--rm",
        "-w",           "/repo/stacks/net",
        "-v",           "/cache:/cache",
        "-v",           "/other:/other",
        "-v",           "/repo:/repo",
        "-e",           "A=1",
        "-e",           "B=2",
        "-e",           "HOME=/repo",
        "--name",       "1700000000_plan_net",
        "--user",       user,
        "--entrypoint", "terraform",
        "img:1",        "plan",
        "-input=false"}},
      {"no name, no mounts, no env",
       no_env,
       "",
       {},
       {"run", "--rm", "-w", "/repo/stacks/net", "-v", "/repo:/repo", "-e", "HOME=/repo", "--user",
        user, "--entrypoint", "terraform", "img:1", "plan", "-input=false"}},
      {"arguments kept as given", odd_args, "", {}, {"run",          "--rm",
                                                     "-w",           "/repo/stacks/net",
                                                     "-v",           "/repo:/repo",
                                                     "-e",           "A=1",
                                                     "-e",           "B=2",
                                                     "-e",           "HOME=/repo",
                                                     "--user",       user,
                                                     "--entrypoint", "terraform",
                                                     "img:1",        "",
                                                     "with space",   "-e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Template got = c.in.RunInDocker(c.name, "img:1", "/repo", c.mounts);
    EXPECT_EQ(got.Command, "docker");
    EXPECT_THAT(got.Arguments, ElementsAreArray(c.want));
    // Env moves into -e arguments, so the docker template itself carries none, while Dir, files
    // and Sensitive are copied over.
    EXPECT_TRUE(got.Env.empty());
    EXPECT_EQ(got.Dir, c.in.Dir);
    EXPECT_EQ(got.OutFile, c.in.OutFile);
    EXPECT_EQ(got.LogFile, c.in.LogFile);
    EXPECT_EQ(got.Sensitive, c.in.Sensitive);
  }
}

TEST(IdTest, IsTheStartTimeInDecimalAndStable) {
  const std::string& id = ID();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
  long long started = std::stoll(id);
  EXPECT_LE(started, static_cast<long long>(time(nullptr)));
  // The same address on a second call shows that ID returns one stored string rather than
  // computing it again.
  EXPECT_EQ(&ID(), &id);
}

}  // namespace
}  // namespace stratoweft::execute
