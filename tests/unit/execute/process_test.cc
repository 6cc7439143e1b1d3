/*
 * Tests Process, which runs a program with arguments, a working directory, an exact environment,
 * and lists of writers for stdout and stderr. Most cases run sh -c scripts through RunSh, which
 * calls Run and collects both streams along with the exit status and pid. Other cases call Start,
 * Wait and Interrupt directly to check the process group, signal delivery, reaping and misuse of
 * the lifecycle. Further checks cover descriptor leaks, start failures and streams that share a
 * destination.
 */
#include "execute/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "execute/template.h"
#include "support/deadline.h"
#include "support/fds.h"
#include "support/temp_dir.h"
#include "support/writers.h"

namespace stratoweft {
// Readable failures for expectations on Error values.
void PrintTo(const Error& e, std::ostream* os) { *os << (e ? e.Message() : "<nil>"); }
}  // namespace stratoweft

namespace stratoweft::execute {
namespace {

using stratoweft::testing::CountOpenFds;
using stratoweft::testing::FailingWriter;
using stratoweft::testing::TempDir;
using stratoweft::testing::WatchWriter;
using stratoweft::testing::Watchdog;
using ::testing::HasSubstr;

// Builds the arguments that follow the program name, so sh runs the script with -c.
std::vector<std::string> Sh(const std::string& script) { return {"-c", script}; }

struct ShRun {
  std::string out;
  std::string err;
  Error wait_err;
  int exit_code;
  pid_t pid;
};

// Runs the script to completion and returns both streams, the error from Run, the exit code and
// the pid.
ShRun RunSh(const std::string& script, std::vector<std::string> env = Environ(),
            std::string dir = "") {
  auto out = std::make_shared<Buffer>();
  auto err = std::make_shared<Buffer>();
  Process p("sh", Sh(script), std::move(dir), std::move(env), {out}, {err});
  Error e = p.Run();
  return {out->String(), err->String(), e, p.ExitCode(), p.Pid()};
}

TEST(ProcessTest, SeparatesStreamsAndReportsExitStatus) {
  ShRun r = RunSh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  ASSERT_TRUE(r.wait_err);
  // A non-zero exit is an error of type ExitStatus, and its code field matches ExitCode().
  EXPECT_EQ(r.wait_err.Message(), "exit status 3");
  ASSERT_NE(r.wait_err.As<ExitStatus>(), nullptr);
  EXPECT_EQ(r.wait_err.As<ExitStatus>()->code, 3);
}

TEST(ProcessTest, ChildKilledBySignalHasNoExitCode) {
  // $$ is the shell's own pid, so the shell kills itself and never exits normally.
  ShRun r = RunSh("kill -KILL $$");
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.wait_err);
  EXPECT_EQ(r.wait_err.Message(), "signal: killed");
  ASSERT_NE(r.wait_err.As<ExitStatus>(), nullptr);
  EXPECT_EQ(r.wait_err.As<ExitStatus>()->signal, SIGKILL);
  EXPECT_EQ(r.wait_err.As<ExitStatus>()->code, -1);
}

TEST(ProcessTest, StdinIsDevNullAndEnvironmentIsExactlyTheGivenOne) {
  // cat gets end of input at once from /dev/null; an inherited stdin could block it. HOME is
  // absent because only the three given variables exist.
  ShRun r = RunSh("cat; env | sort", {"B=2", "A=1", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.wait_err, Error());
  // dash exports PWD (and nothing else of its own); filter it out.
  EXPECT_THAT(r.out, HasSubstr("A=1\nB=2\nPATH=/usr/bin:/bin\n"));
  EXPECT_EQ(r.out.find("HOME="), std::string::npos);
}

TEST(ProcessTest, RunsInTheGivenDirectory) {
  TempDir dir;
  // pwd -P prints the physical path, so the expected value is canonicalised too, in case the temp
  // path holds symlinks.
  ShRun r = RunSh("pwd -P", Environ(), dir.path().string());
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, ChildLeadsItsOwnProcessGroupWithCleanSignalState) {
  // Whatever this process blocks or ignores must not reach the child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // SIGUSR1 is blocked in this thread and SIGUSR2 is ignored for the whole process. Both are
  // undone right after the run.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {
  }, old_usr2{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ign, &old_usr2), 0);

  // The fifth field of /proc/PID/stat is the process group id. SigBlk and SigIgn are hex masks in
  // which bit n-1 stands for signal n.
  ShRun r = RunSh(
      "read pid comm state ppid pgid rest < /proc/$$/stat; echo $pgid $$; "
      "grep -E '^Sig(Blk|Ign)' /proc/$$/status | cut -f2");

  sigaction(SIGUSR2, &old_usr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.wait_err, Error());
  unsigned long long blocked = 0, ignored = 0;
  pid_t pgid = 0, pid = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d %llx %llx", &pgid, &pid, &blocked, &ignored), 4) << r.out;
  // A group id equal to the child's own pid shows that the child leads a new process group.
  EXPECT_EQ(pgid, r.pid);
  EXPECT_EQ(pid, r.pid);
  EXPECT_EQ(blocked, 0u);
  // glibc leaves its two internal signals (32 and 33) ignored in spawned children; every
  // signal a program can use is back at its default.
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u);
  EXPECT_NE(getpgid(0), r.pid);
}

TEST(ProcessTest, StartFailuresNameTheProgram) {
  TempDir dir;
  dir.Write("not-exec", "#!/bin/sh\n");
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string dir;
    std::string message;
  };
  // The cases are: a name not found on PATH; a file found on PATH that cannot be run; a working
  // directory that does not exist; and a name with a slash, which is not looked up on PATH.
  std::vector<Case> cases = {
      {"terraform-missing",
       {"PATH=/nonexistent"},
       "",
       "cannot start \"terraform-missing\": not found on PATH: No such file or directory"},
      {"not-exec",
       {"PATH=" + dir.path().string()},
       "",
       "cannot start \"not-exec\": Permission denied"},
      {"sh", Environ(), (dir.path() / "missing").string(),
       "cannot start \"sh\": directory " + (dir.path() / "missing").string() +
           ": No such file or directory"},
      {"./nothing-here", Environ(), "",
       "cannot start \"./nothing-here\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<Buffer>();
    auto err_buffer = std::make_shared<Buffer>();
    Process p(c.name, {}, c.dir, c.env, {out}, {err_buffer});
    Error err = p.Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.message);
    // The reason lands where the program's own complaints would have.
    EXPECT_EQ(err_buffer->String(), c.message + "\n");
    EXPECT_EQ(out->String(), "");
    // After a failed Start there is no pid, Wait and Interrupt return errors, and the exit code
    // stays -1.
    EXPECT_EQ(p.Pid(), -1);
    EXPECT_TRUE(p.Wait());
    EXPECT_TRUE(p.Interrupt());
    EXPECT_EQ(p.ExitCode(), -1);
  }
}

TEST(ProcessTest, FindsTheProgramOnTheChildsPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink("/bin/sh", dir.path() / "bin" / "hello");
  auto out = std::make_shared<Buffer>();
  // The program is looked up on the child's PATH, not the test's. The first entry does not exist,
  // so the lookup moves on to the second.
  Process p("hello", Sh("/usr/bin/tr '\\0' ' ' < /proc/$$/cmdline"), "",
            {"PATH=/nonexistent:" + (dir.path() / "bin").string()}, {out}, {});
  EXPECT_EQ(p.Run(), Error());
  // The child's argv[0] is the name as given, not the resolved path.
  EXPECT_EQ(out->String(), "hello -c /usr/bin/tr '\\0' ' ' < /proc/$$/cmdline ");
}

TEST(ProcessTest, EmptyWriterListsDiscardAStream) {
  auto err = std::make_shared<Buffer>();
  // The stdout list is empty, so "lost" goes nowhere while stderr still reaches err.
  Process p("sh", Sh("echo lost; echo kept >&2"), "", Environ(), {}, {err});
  EXPECT_EQ(p.Run(), Error());
  EXPECT_EQ(err->String(), "kept\n");
}

TEST(ProcessTest, SharedDestinationReceivesEveryChunkWhole) {
  // Both streams write many lines into one buffer; every line must arrive intact.
  auto both = std::make_shared<Buffer>();
  Process p("sh",
            Sh("i=0; while [ $i -lt 2000 ]; do echo \"out-line-$i\"; echo \"err-line-$i\" >&2; "
               "i=$((i+1)); done"),
            "", Environ(), {both}, {both});
  EXPECT_EQ(p.Run(), Error());
  std::string text = both->String();
  // Splits the text on newlines and sorts each line by its prefix. Any other line means a chunk
  // arrived torn.
  size_t outs = 0, errs = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    std::string_view line(text.data() + start, nl - start);
    if (line.rfind("out-line-", 0) == 0)
      ++outs;
    else if (line.rfind("err-line-", 0) == 0)
      ++errs;
    else
      ADD_FAILURE() << "torn line: " << line;
    start = nl + 1;
  }
  EXPECT_EQ(outs, 2000u);
  EXPECT_EQ(errs, 2000u);
}

TEST(ProcessTest, StreamsWithTheSameDestinationsKeepTheOrderTheChildWroteThem) {
  // Alternating single-line writes: two pipes read by two copiers would deliver runs of one
  // stream before the other, so the exact interleaving only survives a shared pipe.
  constexpr int kLines = 2000;
  auto both = std::make_shared<Buffer>();
  auto log = std::make_shared<Buffer>();
  Process p("sh",
            Sh("i=0; while [ $i -lt " + std::to_string(kLines) +
               " ]; do echo \"out-$i\"; echo \"err-$i\" >&2; i=$((i+1)); done"),
            "", Environ(), {both, log}, {both, log});
  EXPECT_EQ(p.Run(), Error());
  std::string expected;
  for (int i = 0; i < kLines; ++i) {
    expected += "out-" + std::to_string(i) + "\nerr-" + std::to_string(i) + "\n";
  }
  // Each of the two destinations must get the same complete, interleaved sequence.
  EXPECT_EQ(both->String(), expected);
  EXPECT_EQ(log->String(), expected);
}

TEST(ProcessTest, FailingDestinationIsReportedButOthersGetEverything) {
  auto good = std::make_shared<Buffer>();
  auto bad = std::make_shared<FailingWriter>();
  // More than a pipe's capacity, so a copier that stopped draining would hang the child.
  Process p("sh", Sh("head -c 300000 /dev/zero"), "", Environ(), {bad, good}, {});
  Error err = p.Run();
  ASSERT_TRUE(err);
  // The writer's failure becomes the result of Run, even though the child exited with 0.
  EXPECT_EQ(err.Message(), "disk full");
  // good still gets all 300000 bytes, so the failure of one writer did not stop the copying for
  // the others.
  EXPECT_EQ(good->String().size(), 300000u);
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST(ProcessTest, InterruptReachesTheWholeProcessGroupExactlyOnce) {
  TempDir dir;
  std::string log = (dir.path() / "signals").string();
  // The parent shell runs a grandchild in the foreground; both record each SIGINT they receive.
  std::string script =
      "trap 'echo parent >> \"$LOG\"' INT; "
      "sh -c 'trap \"echo child >> \\\"$LOG\\\"; exit 0\" INT; echo ready; "
      "while :; do sleep 1; done'; "
      "echo done";
  auto out = std::make_shared<WatchWriter>();
  // LOG passes the log file path to both shells.
  std::vector<std::string> env = MergeEnvironment(Environ(), {"LOG=" + log});
  auto p = std::make_shared<Process>("sh", Sh(script), "", env, Process::Writers{out},
                                     Process::Writers{});
  ASSERT_EQ(p->Start(), Error());
  // If the shells fail to end, the watchdog kills the whole group, which keeps the test from
  // hanging.
  Watchdog watchdog("end of the interrupted shells", [&] { ::kill(-p->Pid(), SIGKILL); });
  // Waiting for "ready" makes sure both traps are installed before SIGINT is sent.
  ASSERT_TRUE(out->WaitFor("ready")) << out->String();
  EXPECT_EQ(p->Interrupt(), Error());
  EXPECT_EQ(p->Interrupt(), Error());  // a second call sends nothing
  EXPECT_EQ(p->Wait(), Error());
  watchdog.Disarm();
  // The outer shell goes on after its child exits, so "done" shows that the interrupt did not kill
  // it.
  EXPECT_EQ(out->String(), "ready\ndone\n");
  std::string seen = TempDir::Read(log);
  // Two lines mean each shell saw exactly one SIGINT, even though Interrupt was called twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;
  EXPECT_THAT(seen, HasSubstr("parent\n"));
  EXPECT_THAT(seen, HasSubstr("child\n"));
  // Once reaped, the pid may belong to someone else: no more signals.
  Error late = p->Interrupt();
  ASSERT_TRUE(late);
  EXPECT_THAT(late.Message(), HasSubstr("already finished"));
}

TEST(ProcessTest, InterruptWhileAnotherThreadWaits) {
  auto out = std::make_shared<WatchWriter>();
  // exec puts sleep in the shell's place, so SIGINT ends it by the default action and no trap is
  // involved.
  auto p = std::make_shared<Process>("sh", Sh("echo ready; exec sleep 1000"), "", Environ(),
                                     Process::Writers{out}, Process::Writers{});
  ASSERT_EQ(p->Start(), Error());
  Watchdog watchdog("end of the interrupted sleep", [&] { ::kill(-p->Pid(), SIGKILL); });
  Error wait_err;
  // Wait blocks on another thread while Interrupt is called from this one.
  std::thread waiter([&] { wait_err = p->Wait(); });
  EXPECT_TRUE(out->WaitFor("ready")) << out->String();
  EXPECT_EQ(p->Interrupt(), Error());
  waiter.join();
  watchdog.Disarm();
  ASSERT_TRUE(wait_err);
  EXPECT_EQ(wait_err.Message(), "signal: interrupt");
  EXPECT_EQ(p->ExitCode(), -1);
}

TEST(ProcessTest, NoLeakedDescriptorsAndNoZombies) {
  // A descriptor opened without close-on-exec by someone else must not reach the child either.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  int before = CountOpenFds();
  std::vector<pid_t> pids;
  for (int i = 0; i < 5; ++i) {
    auto out = std::make_shared<Buffer>();
    // ls lists its own descriptors; out is shared by both streams.
    Process p("ls", {"/proc/self/fd"}, "", Environ(), {out}, {out});
    ASSERT_EQ(p.Run(), Error());
    // 0, 1, 2 and the directory ls itself opened.
    EXPECT_EQ(out->String(), "0\n1\n2\n3\n");
    pids.push_back(p.Pid());
  }
  {
    // Dropped without Wait: the destructor still reaps it.
    Process p("true", {}, "", Environ(), {std::make_shared<Buffer>()}, {});
    ASSERT_EQ(p.Start(), Error());
    pids.push_back(p.Pid());
  }
  {
    // A Start that failed also has to release its descriptors.
    Process p("no-such-program-anywhere", {}, "", Environ(), {}, {});
    EXPECT_TRUE(p.Start());
  }
  // An unchanged count means that no pipe survived any of the runs, the dropped process or the
  // failed start.
  EXPECT_EQ(CountOpenFds(), before);
  close(stray);
  for (pid_t pid : pids) {
    errno = 0;
    // ECHILD means the pid is no longer a child of this process that can be waited on, so it was
    // already reaped.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ProcessTest, LifecycleMisuseIsAnError) {
  Process p("true", {}, "", Environ(), {}, {});
  // Wait and Interrupt fail before Start, and a second Start or a second Wait fails as well.
  EXPECT_TRUE(p.Wait());
  EXPECT_TRUE(p.Interrupt());
  ASSERT_EQ(p.Start(), Error());
  EXPECT_TRUE(p.Start());
  EXPECT_EQ(p.Wait(), Error());
  EXPECT_TRUE(p.Wait());
  EXPECT_TRUE(p.Exited());
  EXPECT_EQ(p.ExitCode(), 0);
}

}  // namespace
}  // namespace stratoweft::execute
