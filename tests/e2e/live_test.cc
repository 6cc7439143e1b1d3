// The console at a terminal and for scripts: the live board drawn through a pseudo-terminal, the
// plain output wherever standard output is not one, and run --raw feeding a JSON consumer.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/standin_repo.h"
#include "output/terminal.h"
#include "support/deadline.h"

extern char** environ;

namespace stratoweft::e2e::live_test {
namespace {

using stratoweft::testing::kEventDeadline;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kHide = "\033[?25l";
constexpr std::string_view kShow = "\033[?25h";

// A program on a pseudo-terminal of a given size, as a user's terminal runs it: a session of its
// own with the terminal as controlling terminal, so that a typed Ctrl-C reaches its foreground
// process group. Everything it writes to the terminal is collected.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& argv, const RunOptions& options, int columns,
             int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    std::vector<std::string> env = environment(options);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      if (slave > 2) ::close(slave);
      ::close(master_);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(s, SIG_DFL);
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave);
    deadline_ = std::chrono::steady_clock::now() + kEventDeadline;
  }

  ~OnTerminal() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads until `needle` has appeared; false at the end of the output or the deadline.
  bool WaitFor(std::string_view needle) {
    while (screen_.find(needle) == std::string::npos) {
      if (!pump()) return false;
    }
    return true;
  }

  // Reads until `ready` holds, looking after each piece of output (the board is redrawn at least
  // every second while a stack runs); false at the end of the output or the deadline.
  bool ReadUntil(const std::function<bool()>& ready) {
    while (!ready()) {
      if (!pump()) return false;
    }
    return true;
  }

  // Types on the keyboard.
  void Type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Reads to the end and reaps the program; its exit status, or -1 after a signal or the
  // deadline.
  int Wait() {
    while (pump()) {
    }
    if (std::chrono::steady_clock::now() >= deadline_) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& screen() const { return screen_; }

 private:
  static std::vector<std::string> environment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    std::string path;
    for (const auto& folder : options.path_prefix) path += folder.string() + ":";
    env["PATH"] = path + env["PATH"];
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  }

  bool pump() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p {};
    p.fd = master_;
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    // EIO: every writer of the terminal has gone.
    if (n <= 0) return false;
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string screen_;
};

std::size_t Count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// The cursor is shown after it was last hidden.
bool CursorRestored(const std::string& screen) {
  const std::size_t hidden = screen.rfind(kHide);
  return hidden == std::string::npos || screen.find(kShow, hidden) != std::string::npos;
}

// Every board that was drawn and later erased: the lines before each "go up N lines and clear"
// sequence, N of them.
std::vector<std::vector<std::string>> ErasedBoards(const std::string& screen) {
  std::vector<std::vector<std::string>> boards;
  constexpr std::string_view kUp = "\r\033[";
  for (std::size_t at = screen.find(kUp); at != std::string::npos; at = screen.find(kUp, at + 1)) {
    std::size_t pos = at + kUp.size();
    std::size_t n = 0;
    const std::size_t digits = pos;
    while (pos < screen.size() && std::isdigit(static_cast<unsigned char>(screen[pos]))) {
      n = n * 10 + static_cast<std::size_t>(screen[pos++] - '0');
    }
    if (pos == digits || screen.compare(pos, 4, "A\033[J") != 0) continue;
    std::string before = screen.substr(0, at);
    std::vector<std::string> lines;
    while (lines.size() < n) {
      // The terminal turns each line feed into a carriage return and a line feed.
      if (before.size() < 2 || before.compare(before.size() - 2, 2, "\r\n") != 0) break;
      before.resize(before.size() - 2);
      const std::size_t start = before.rfind('\n');
      const std::size_t from = start == std::string::npos ? 0 : start + 1;
      lines.insert(lines.begin(), before.substr(from));
      before.resize(from);
    }
    boards.push_back(std::move(lines));
  }
  return boards;
}

// What stays on screen at the end: everything after the last erased board.
std::string Tail(const std::string& screen) {
  const std::size_t last = screen.rfind("\033[J");
  return last == std::string::npos ? screen : screen.substr(last + 3);
}

std::vector<std::string> Argv(const RunOptions& options) {
  std::vector<std::string> argv = {StratoweftBinary().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

TEST(LiveBoardTest, RedrawnInPlaceWithTheFinalTableOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> final_rows;
    std::string after_table;
  };
  const Case cases[] = {
      {"apply",
       {"apply", "-c", "2"},
       {"network", "app", "legacy"},
       "network                        Apply complete! Resources: 1 added, 0 changed, 0 "
       "destroyed."},
      {"run", {"run", "-c", "2", "--", "terraform", "validate"}, {"network", "app", "legacy"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinRepo repo(
        "stacks:\n  - network\n  - {name: app, dependencies: [network]}\n"
        "  - {name: legacy, disabled: true}\n",
        {{"network", ""}, {"app", ""}, {"legacy", ""}});
    RunOptions options = repo.Options(c.args);
    options.env["TERM"] = "xterm-256color";
    OnTerminal term(Argv(options), options, 100, 30);
    const int code = term.Wait();
    const std::string& screen = term.screen();
    ASSERT_EQ(code, 0) << screen;
    EXPECT_EQ(screen.find(kHide), 0u) << "the board is the first thing drawn";
    EXPECT_TRUE(CursorRestored(screen)) << screen;
    EXPECT_EQ(screen.substr(screen.size() - kShow.size()), kShow);
    EXPECT_FALSE(ErasedBoards(screen).empty()) << "never redrawn in place: " << screen;
    EXPECT_EQ(Count(screen, "All done here in"), 1u) << screen;
    // The final table, once, with the disabled stack that no board shows.
    const std::string last = Tail(screen);
    EXPECT_EQ(Count(screen, "legacy"), 1u) << screen;
    for (const std::string& row : c.final_rows) {
      // A row of the table, not a margin: the name and two spaces before the status.
      EXPECT_EQ(Count(last, " " + row + "  "), 1u) << row << " in " << last;
    }
    EXPECT_THAT(last, HasSubstr("All done here in"));
    if (!c.after_table.empty()) {
      EXPECT_LT(last.find("legacy"), last.find(c.after_table)) << last;
    }
  }
}

TEST(LiveBoardTest, NoLineWrapsAtEightyColumnsAndCtrlCEndsAsInPlain) {
  const std::string long_name = "a-stack-with-a-name-long-enough-to-crowd-the-row";
  StandinRepo repo(
      "stacks:\n  - " + long_name +
          "\n  - short\n"
          "hooks:\n  - {name: lint, before: true, action: [apply], run: [sh, -c, 'echo linted']}\n",
      {{long_name, "hang=apply\n"}, {"short", "hang=apply\n"}});
  RunOptions options = repo.Options({"apply", "-c", "2", "-o=false"});
  options.env["TERM"] = "xterm";
  OnTerminal term(Argv(options), options, 80, 24);
  // Both applies hang after their plan; their newest line shows on the board meanwhile. The
  // terminal is read all the while, so that the program never waits for it.
  ASSERT_TRUE(term.ReadUntil([&] {
    int applies = 0;
    for (const auto& r : repo.Journal()) applies += r.kind == "start" && r.prog == "terraform";
    return applies == 2;
  })) << term.screen();
  ASSERT_TRUE(term.WaitFor("Plan: 1 to add, 0 to change, 0 to destroy.")) << term.screen();
  term.Type("\003");
  const int code = term.Wait();
  const std::string& screen = term.screen();
  EXPECT_EQ(code, 6) << screen;
  EXPECT_TRUE(CursorRestored(screen)) << screen;
  EXPECT_THAT(screen, HasSubstr(long_name + " apply aborted!"));
  EXPECT_THAT(screen, HasSubstr("short apply aborted!"));
  EXPECT_THAT(screen, HasSubstr("interrupted: stacks that had not finished were stopped"));
  // Each stand-in got exactly one interrupt, as in plain mode.
  int interrupts = 0;
  for (const auto& r : repo.Journal()) interrupts += r.kind == "signal";
  EXPECT_EQ(interrupts, 2);

  const auto boards = ErasedBoards(screen);
  ASSERT_FALSE(boards.empty());
  bool name_shown = false;
  for (const auto& board : boards) {
    for (const std::string& line : board) {
      const std::string plain = StripSgr(line);
      EXPECT_LT(output::DisplayWidth(plain), 80u) << plain;
      name_shown = name_shown || plain.find(long_name) != std::string::npos;
    }
  }
  EXPECT_TRUE(name_shown) << "the name column is never cut";
}

TEST(LiveBoardTest, CursorRestoredWhenStandardOutputCloses) {
  // run --raw draws its board on standard error; `| head -n 1` closes standard output while
  // the second stack still runs.
  StandinRepo repo("stacks: [a, b]\n", {{"a", ""}, {"b", "hang=plan\n"}});
  RunOptions options = repo.Options({});
  options.env["TERM"] = "xterm";
  const std::string command =
      "\"$0\" run -c 2 --raw -- sh -c 'if [ \"$STRATOWEFT_STACK\" = a ]; then seq 1 300000; "
      "else exec terraform plan; fi' | head -n 1";
  OnTerminal term({"/bin/sh", "-c", command, StratoweftBinary().string()}, options, 80, 24);
  (void)term.Wait();
  const std::string& screen = term.screen();
  EXPECT_THAT(screen, HasSubstr(std::string(kHide)));
  EXPECT_TRUE(CursorRestored(screen)) << screen;
  EXPECT_THAT(screen, HasSubstr("b aborted!"));
}

TEST(LiveBoardTest, PlainWhereNoBoardCanBeDrawn) {
  StandinRepo repo("stacks: [a, b]\n", {{"a", ""}, {"b", ""}});
  const struct {
    std::string name;
    std::vector<std::string> flags;
    std::string term;
  } cases[] = {
      {"plain asked for", {"--progress", "plain"}, "xterm"},
      {"a dumb terminal", {"--progress", "auto"}, "dumb"},
      {"the default on a dumb terminal", {}, "dumb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"plan"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunOptions options = repo.Options(args);
    options.env["TERM"] = c.term;
    OnTerminal term(Argv(options), options, 80, 24);
    EXPECT_EQ(term.Wait(), 0) << term.screen();
    EXPECT_THAT(term.screen(), Not(HasSubstr(std::string(kHide))));
    EXPECT_THAT(term.screen(), Not(HasSubstr("\033[J")));
    EXPECT_THAT(term.screen(), HasSubstr("All done here in"));
  }
}

// Digits turned into "0": time stamps and durations, the only parts of two runs' output that
// may differ.
std::string Timeless(std::string text) {
  for (char& c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) c = '0';
  }
  return text;
}

TEST(ProgressFlagTest, LiveOrAutoWithoutATerminalIsPlain) {
  StandinRepo repo("stacks: [a, b]\n", {{"a", ""}, {"b", ""}});
  const std::vector<std::vector<std::string>> commands = {
      {"plan"},
      {"run", "--", "terraform", "validate"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> plain_args = command;
    plain_args.insert(plain_args.begin() + 1, {"--progress", "plain"});
    const RunResult plain = RunStratoweft(repo.Options(plain_args));
    ASSERT_EQ(plain.exit_code, 0) << Describe(plain);
    for (const std::string mode : {"live", "auto"}) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, {"--progress", mode});
      RunOptions options = repo.Options(args);
      options.env["TERM"] = "xterm";
      const RunResult got = RunStratoweft(options);
      ASSERT_EQ(got.exit_code, 0) << Describe(got);
      EXPECT_EQ(Timeless(got.out), Timeless(plain.out)) << mode;
      EXPECT_EQ(got.err, plain.err) << mode;
    }
  }
  const RunResult bad = RunStratoweft(repo.Options({"plan", "--progress", "fancy"}));
  EXPECT_EQ(bad.exit_code, 1) << Describe(bad);
}

TEST(RawRunTest, OnlyTheCommandsOwnOutputWholeInDisplayOrder) {
  StandinRepo repo("stacks: [net, db, app, {name: off, disabled: true}]\n",
                   {{"net", ""}, {"db", ""}, {"app", ""}, {"off", ""}});
  // Each stack prints a JSON document in three writes, with a word on standard error between.
  const std::string script =
      "printf '{\"stack\": '; echo \"note from $STRATOWEFT_STACK\" >&2; "
      "printf '\"%s\",\\n' \"$STRATOWEFT_STACK\"; printf ' \"ok\": true}\\n'";
  const std::string want =
      "{\"stack\": \"net\",\n \"ok\": true}\n"
      "{\"stack\": \"db\",\n \"ok\": true}\n"
      "{\"stack\": \"app\",\n \"ok\": true}\n";
  const struct {
    std::string name;
    std::vector<std::string> flags;
    bool progress;
  } cases[] = {
      {"progress on standard error", {}, true},
      {"quiet", {"--quiet"}, false},
      {"live asked for without a terminal", {"--progress", "live"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"run", "-c", "3", "--raw"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"--", "sh", "-c", script});
    const RunResult r = RunStratoweft(repo.Options(args));
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, want);
    // The commands' standard error keeps its margin, on standard error.
    for (const std::string stack : {"net", "db", "app"}) {
      EXPECT_THAT(r.err, HasSubstr(stack + " │ note from " + stack)) << r.err;
      EXPECT_EQ(r.err.find(stack + " running") != std::string::npos, c.progress) << r.err;
    }
    EXPECT_EQ(r.err.find("All done here in") != std::string::npos, c.progress) << r.err;
    EXPECT_EQ(r.err.find(" off ") != std::string::npos, c.progress) << "the final table";
  }
}

TEST(RawRunTest, AJsonConsumerReadsItAndAFailureStillEndsWithTheReport) {
  StandinRepo repo("stacks: [net, db]\n", {{"net", ""}, {"db", ""}});
  const struct {
    std::string name;
    std::string script;
    int code;
    std::string consumed;
  } cases[] = {
      {"every stack succeeds", "printf '{\"stack\": \"%s\"}\\n' \"$STRATOWEFT_STACK\"", 0,
       "[{\"stack\":\"net\"},{\"stack\":\"db\"}]\n"},
      {"one fails after printing",
       "printf '{\"stack\": \"%s\"}\\n' \"$STRATOWEFT_STACK\"; "
       "if [ \"$STRATOWEFT_STACK\" = db ]; then echo broken >&2; exit 3; fi",
       5, "[{\"stack\":\"net\"},{\"stack\":\"db\"}]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The consumer's verdict goes to a file; the pipeline's status is stratoweft's own.
    const std::string command =
        "{ \"$0\" run -c 2 --raw -- sh -c \"$1\"; echo $? > status; } | jq -c -s . > consumed";
    RunOptions options = repo.Options({"-c", command, StratoweftBinary().string(), c.script});
    const RunResult r = e2e::Run("/bin/sh", options);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    std::string consumed, status;
    {
      std::ifstream f(repo.path() / "consumed");
      consumed.assign(std::istreambuf_iterator<char>(f), {});
      std::ifstream s(repo.path() / "status");
      status.assign(std::istreambuf_iterator<char>(s), {});
    }
    EXPECT_EQ(consumed, c.consumed) << Describe(r);
    EXPECT_EQ(status, std::to_string(c.code) + "\n") << Describe(r);
    if (c.code != 0) {
      EXPECT_THAT(r.err, HasSubstr("Error: one or more executions failed"));
      EXPECT_THAT(r.err, HasSubstr("db failed"));
      EXPECT_THAT(r.err, HasSubstr("db │ broken"));
    }
  }
}

}  // namespace
}  // namespace stratoweft::e2e::live_test
