/*
 * Tests the log-file pieces around one command run: FormatTime and FormatLocalTime for timestamps,
 * Header and Footer for the text written before and after the command output, and StripAnsi, which
 * removes terminal escape sequences from a finished log by rewriting the file. FixedZone pins TZ
 * for tests that read the local zone, and CountOpenFds lets tests check that StripAnsi releases
 * every descriptor it opens. LogOf follows the order of calls a real run uses: ready the template,
 * write the header, start and wait, write the footer, close the log, then strip it.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "execute/template.h"
#include "logs/header_footer.h"
#include "logs/strip_ansi.h"
#include "support/temp_dir.h"

namespace stratoweft::logs {
namespace {

using namespace std::chrono_literals;
using stratoweft::testing::TempDir;

// 2026-06-17T11:30:00Z, a fixed clock reading.
const Time kNoonish = Time(std::chrono::seconds(1781695800));

// Pins the local zone for one test, so local times are predictable.
class FixedZone {
 public:
  // Saves any current TZ so the destructor can restore it; tzset makes the C library reread the
  // variable at once.
  explicit FixedZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the earlier TZ, or unsets it if there was none, and calls tzset again so later tests
  // see the real zone.
  ~FixedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset on entry, which tells the destructor to unset rather than set it.
  std::optional<std::string> old_;
};

// Counts the entries of /proc/self/fd, skipping the dot entries, and subtracts one for the
// descriptor opendir itself holds while the directory is read; this relies on Linux's /proc.
int CountOpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;
}

TEST(FormatTimeTest, MillisecondsTrimmedAndZone) {
  struct Case {
    Time t;
    std::chrono::seconds offset;
    std::string want;
  };
  // Fractions are rounded to milliseconds and trailing zeros dropped: 120ms prints .12, 5ms prints
  // .005, and a whole second prints no fraction at all. A zero offset prints Z, any other a signed
  // hh:mm.
  const Case cases[] = {
      {kNoonish, 0s, "2026-06-17T11:30:00Z"},
      {kNoonish + 120ms, 2h, "2026-06-17T13:30:00.12+02:00"},
      {kNoonish + 5ms, 2h, "2026-06-17T13:30:00.005+02:00"},
      {kNoonish + 500ms, -(5h + 30min), "2026-06-17T06:00:00.5-05:30"},
      // Rounded to the nearest millisecond, carrying into the next second.
      {kNoonish + 999600us, 0s, "2026-06-17T11:30:01Z"},
      {kNoonish + 1400us, 0s, "2026-06-17T11:30:00.001Z"},
      // Across midnight into the next day.
      {kNoonish + 13h, 1h, "2026-06-18T01:30:00+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTime(c.t, c.offset), c.want);
  }
}

TEST(FormatTimeTest, LocalTimeUsesTheZoneInForce) {
  {
    // POSIX TZ strings invert the sign, so XYZ-2 is two hours east of UTC and the result ends in
    // +02:00.
    FixedZone zone("XYZ-2");
    EXPECT_EQ(FormatLocalTime(kNoonish + 120ms), "2026-06-17T13:30:00.12+02:00");
  }
  {
    FixedZone zone("UTC0");
    EXPECT_EQ(FormatLocalTime(kNoonish), "2026-06-17T11:30:00Z");
  }
}

TEST(HeaderTest, Layouts) {
  FixedZone zone("UTC0");
  // The process supplies the command line and directory shown; its own PATH entry never appears,
  // because the environment lines come from the template's Env.
  execute::Process cmd("terraform", {"plan", "-input=false"}, "/repo/net", {"PATH=/bin"}, {}, {});
  struct Case {
    std::string label;
    std::vector<std::string> env;
    std::string build;
    std::string want;
  };
  // Labels are padded so values start at column 14; further environment entries continue under the
  // first, the Environment and Build lines appear only when there is something to show, and an
  // empty line ends the header.
  const Case cases[] = {
      {"bare",
       {},
       "",
       "Command:     terraform plan -input=false\n"
       "Directory:   /repo/net\n"
       "Start:       2026-06-17T11:30:00.25Z\n"
       "\n"},
      {"three env entries and a build",
       {"A=1", "B=2", "C=3"},
       "https://ci/job/7",
       "Command:     terraform plan -input=false\n"
       "Directory:   /repo/net\n"
       "Environment: A=1\n"
       "             B=2\n"
       "             C=3\n"
       "Build:       https://ci/job/7\n"
       "Start:       2026-06-17T11:30:00.25Z\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    execute::Template t{.Command = "terraform", .Env = c.env};
    execute::Buffer out;
    Header(t, out, kNoonish + 250ms, cmd, c.build);
    EXPECT_EQ(out.String(), c.want);
  }
}

// Masked entries show only their names, in the environment lines and after "-e" on a
// container's command line; every other entry, and "-e" pairs that are not masked, as they are.
TEST(HeaderTest, MaskedEntriesShowOnlyTheirNames) {
  FixedZone zone("UTC0");
  // Only entries equal to a Masked entry are shown masked, with the name cut at the first =, so
  // A=b=c becomes A=***; the command line of a direct run is printed as it is, masked entries
  // included.
  execute::Template t{.Command = "lint",
                      .Env = {"STRATOWEFT_STACK=net", "TOKEN=s3cret", "EMPTY=", "A=b=c"},
                      .Masked = {"TOKEN=s3cret", "EMPTY=", "A=b=c"}};
  execute::Process direct("lint", {"TOKEN=s3cret"}, "/repo/net", {}, {}, {});
  execute::Buffer out;
  Header(t, out, kNoonish, direct, "");
  EXPECT_EQ(out.String(),
            "Command:     lint TOKEN=s3cret\n"
            "Directory:   /repo/net\n"
            "Environment: STRATOWEFT_STACK=net\n"
            "             TOKEN=***\n"
            "             EMPTY=***\n"
            "             A=***\n"
            "Start:       2026-06-17T11:30:00Z\n"
            "\n");

  // In the container form the same entries reappear as -e arguments, masked the same way and
  // followed by a HOME entry, and the secret value must appear nowhere in the header.
  execute::Template docker = t.RunInDocker("c1", "img:1", "/repo", {});
  execute::Process run("docker", docker.Arguments, "/repo/net", {}, {}, {});
  execute::Buffer container;
  Header(docker, container, kNoonish, run, "");
  const std::string text = container.String();
  EXPECT_NE(text.find(" -e STRATOWEFT_STACK=net -e TOKEN=*** -e EMPTY=*** -e A=*** -e HOME=/repo "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(FooterTest, ExitCodeAndDuration) {
  FixedZone zone("UTC0");
  execute::Buffer none;
  // With no process the exit prints -1; 75 minutes and 3.4 seconds shows as minutes and
  // zero-padded whole seconds, while the End line keeps the fraction.
  Footer(none, kNoonish, kNoonish + 75min + 3s + 400ms, nullptr);
  EXPECT_EQ(none.String(),
            "\n\n"
            "End:         2026-06-17T12:45:03.4Z\n"
            "Exit:        -1\n"
            "Duration:    75m 03s\n");

  execute::Process failed("sh", {"-c", "exit 3"}, "", execute::Environ(), {}, {});
  EXPECT_TRUE(failed.Run());
  execute::Process killed("sh", {"-c", "kill -TERM $$"}, "", execute::Environ(), {}, {});
  EXPECT_TRUE(killed.Run());
  execute::Process not_waited("true", {}, "", {}, {}, {});
  // A normal exit prints its status, while a process ended by a signal and one never started both
  // print -1.
  const std::pair<const execute::Process*, std::string> cases[] = {
      {&failed, "3"}, {&killed, "-1"}, {&not_waited, "-1"}};
  for (const auto& [process, exit] : cases) {
    execute::Buffer out;
    Footer(out, kNoonish, kNoonish + 7s, process);
    EXPECT_EQ(out.String(), "\n\nEnd:         2026-06-17T11:30:07Z\nExit:        " + exit +
                                "\nDuration:    00m 07s\n");
  }
}

// The whole life of one log file, as a pipeline's waiting task drives it.
std::string LogOf(const TempDir& dir, const std::string& script) {
  // Ready returns the process with its open log file; the header is written before Start so it
  // precedes the output, and the footer after Wait. The log is closed before StripAnsi, which must
  // leave no .tmp or .old sibling behind.
  std::string path = (dir.path() / "stratoweft--1--plan--net--1.txt").string();
  execute::Template t{.Command = "sh",
                      .Arguments = {"-c", script},
                      .Dir = dir.path().string(),
                      .Env = {"STRATOWEFT_TRY=1"},
                      .LogFile = path};
  auto [p, err] = t.Ready();
  EXPECT_FALSE(err);
  Header(t, *p.log_file, kNoonish, *p.cmd, "");
  EXPECT_FALSE(p.cmd->Start());
  (void)p.cmd->Wait();
  Footer(*p.log_file, kNoonish, kNoonish + 2s, p.cmd.get());
  EXPECT_FALSE(p.log_file->Close());
  EXPECT_FALSE(StripAnsi(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(path + ".old"));
  return TempDir::Read(path);
}

TEST(LogFileTest, WholeFileAfterCleaning) {
  FixedZone zone("UTC0");
  TempDir dir;
  // The doubled braces survive this first format as {}, so expect can insert the script with a
  // second format.
  const std::string head = fmt::format(
      "Command:     sh -c {{}}\n"
      "Directory:   {}\n"
      "Environment: STRATOWEFT_TRY=1\n"
      "Start:       2026-06-17T11:30:00Z\n"
      "\n",
      dir.path().string());
  // The footer times are fixed, so every log ends with a two-second duration and only the script,
  // its output and the exit code vary.
  auto expect = [&](const std::string& script, const std::string& body, int exit) {
    SCOPED_TRACE(script);
    EXPECT_EQ(LogOf(dir, script), fmt::format(fmt::runtime(head), script) + body +
                                      fmt::format("\n\nEnd:         2026-06-17T11:30:02Z\n"
                                                  "Exit:        {}\n"
                                                  "Duration:    00m 02s\n",
                                                  exit));
  };
  expect("true", "", 0);
  // Output without a final line feed is kept as it is, and the footer's two line feeds follow it
  // directly.
  expect("printf 'no line feed'; exit 4", "no line feed", 4);
  expect("printf '\\033[1m\\033[32mApply complete!\\033[0m\\n'", "Apply complete!\n", 0);
}

TEST(StripAnsiTest, CleansInPlace) {
  TempDir dir;
  // Both the parameterised sequences and the bare reset are removed, and text after the last line
  // feed survives.
  auto path = dir.Write("log.txt", "\x1b[31mred\x1b[0m and \x1b[1;32mbold green\x1b[m\nlast");
  // Equal counts before and after show that StripAnsi closed every descriptor it opened.
  int before = CountOpenFds();
  EXPECT_FALSE(StripAnsi(path.string()));
  EXPECT_EQ(TempDir::Read(path), "red and bold green\nlast");
  EXPECT_EQ(CountOpenFds(), before);
  // Only the log remains in the directory, so no temporary or backup file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(StripAnsiTest, FailuresLeaveTheLogReadableAndCloseEverything) {
  const std::string original = "\x1b[31mkept\x1b[0m\n";
  struct Case {
    std::string label;
    std::function<void(const TempDir&)> arrange;
    std::string error_start;
    std::string where_original;  // file that holds the uncleaned log afterwards
  };
  // A directory at log.txt.tmp makes opening the temporary file fail, and a non-empty directory at
  // log.txt.old makes a rename fail; in both, the uncleaned log must still be at log.txt.
  // error_start is the prefix naming the failing step.
  const Case cases[] = {
      {"missing log", [](const TempDir&) {}, "open ", ""},
      {"tmp name taken by a directory",
       [](const TempDir& d) { std::filesystem::create_directories(d.path() / "log.txt.tmp"); },
       "open ", "log.txt"},
      {"old name taken by a non-empty directory",
       [](const TempDir& d) { d.Write("log.txt.old/x", ""); }, "rename ", "log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (!c.where_original.empty()) dir.Write("log.txt", original);
    c.arrange(dir);
    int before = CountOpenFds();
    Error err = StripAnsi((dir.path() / "log.txt").string());
    ASSERT_TRUE(err);
    // rfind at position 0 is a prefix test, returning 0 only when the message starts with
    // error_start.
    EXPECT_EQ(err.Message().rfind(c.error_start, 0), 0u) << err.Message();
    EXPECT_EQ(CountOpenFds(), before);
    if (!c.where_original.empty()) {
      EXPECT_EQ(TempDir::Read(dir.path() / c.where_original), original);
    }
  }
}

}  // namespace
}  // namespace stratoweft::logs
