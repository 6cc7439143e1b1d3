/*
 * Starts a child with posix_spawn behind pipes for its standard output and error, then gathers
 * both streams with poll until they close or a fixed deadline passes. Start prepares the
 * environment, signal state, process group and argument vectors; Pump is the single reader that
 * WaitForOutput and Wait loop over, appending into result_. Wait then reaps the child and records
 * its status, and the destructor kills and reaps the group if Wait never ran. Free functions
 * locate the binary and fixtures from STRATOWEFT_BINARY_DIR, read a process state from /proc and
 * strip colour sequences.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

// The process environment, copied by ChildEnvironment unless clear_env is set.
extern char** environ;

namespace stratoweft::e2e {
namespace {

// Takes the error number as an argument, so a caller can pass one saved before other calls, or the
// one posix_spawn returns, instead of the current errno.
std::runtime_error SystemError(const std::string& what, int errnum) {
  return std::runtime_error(what + ": " + std::strerror(errnum));
}

// Applies the options in three steps: the inherited variables, then env, where nullopt removes a
// name, then path_prefix. With prefix {/a, /b} and PATH=/usr/bin, PATH becomes /a:/b:/usr/bin;
// with no PATH or an empty one it is /a:/b, so no trailing empty entry is added, which would mean
// the current directory.
std::map<std::string, std::string> ChildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (!options.clear_env) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      // Entries without '=' were skipped above; emplace keeps the first of any repeated name.
      env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  if (!options.path_prefix.empty()) {
    std::string path;
    for (const auto& folder : options.path_prefix) {
      if (!path.empty()) path += ':';
      path += folder.string();
    }
    const auto current = env.find("PATH");
    if (current != env.end() && !current->second.empty()) path += ':' + current->second;
    env["PATH"] = path;
  }
  return env;
}

// Owns the spawn attribute objects for the duration of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  // Runs on every way out of Start, including the throw after a failed spawn.
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Resetting to -1 makes a second call harmless and is how Pump and the destructor tell a closed
// pipe.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string Describe(const RunResult& result) {
  std::string text;
  if (result.timed_out) text += "timed out and was killed; ";
  if (result.term_signal != 0) {
    text += "ended by signal " + std::to_string(result.term_signal);
  } else {
    text += "exit status " + std::to_string(result.exit_code);
  }
  text += "\n--- stdout ---\n" + result.out + "\n--- stderr ---\n" + result.err;
  return text;
}

std::unique_ptr<Process> Process::Start(const std::filesystem::path& program,
                                        const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of the child and out of any other child spawned
  // meanwhile; only the dup2 copies on 1 and 2 survive, so end of file arrives once the child side
  // closes them.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw SystemError("pipe2", errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first because close may overwrite errno.
    const int errnum = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw SystemError("pipe2", errnum);
  }

  SpawnSetup setup;
  // A child that reads standard input gets end of file at once rather than the test's own input.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  }
  // A clean slate whatever the test process blocked or ignored, and a process group of its own
  // so that SignalGroup reaches the child's children as a terminal's Ctrl-C would.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigfillset(&defaults);
  // SIGKILL and SIGSTOP cannot have their disposition changed, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // Group 0 makes the child lead a new group whose id is its pid, which kill(-pid_) in SignalGroup
  // and KillAndReap relies on.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv points into argv_text's strings, which must stay alive and unmoved until posix_spawn
  // returns; envp depends on env_text the same way.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (const auto& [name, value] : ChildEnvironment(options))
    env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, so rc is what SystemError
  // receives.
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw SystemError("cannot start " + program.string(), rc);
  }

  std::unique_ptr<Process> process(new Process());
  process->pid_ = pid;
  process->out_fd_ = out_pipe[0];
  process->err_fd_ = err_pipe[0];
  // The deadline is fixed here, so time spent in on_start counts against the same timeout as Wait.
  process->deadline_ = std::chrono::steady_clock::now() + options.timeout;
  return process;
}

Process::~Process() {
  if (!reaped_) KillAndReap();
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

// Each call waits at most until the deadline for either pipe, then reads up to 64 KiB from each
// ready one. A read of 0, or an error other than EINTR, closes that pipe; a signal interrupting
// poll returns true so the caller loops and recomputes the remaining time. Reaching the deadline
// before or during poll sets timed_out and returns false, which Wait takes as the cue to kill.
bool Process::Pump() {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    result_.timed_out = true;
    return false;
  }
  const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) {
    result_.timed_out = true;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const bool is_out = fds[i].fd == out_fd_;
    char buffer[65536];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(is_out ? out_fd_ : err_fd_);
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// text refers into result_, so it grows with each Pump. The check after a false Pump is needed
// because that last call may have appended the needle before the pipes closed.
bool Process::WaitForOutput(std::string_view needle, Stream stream) {
  const std::string& text = stream == Stream::kOut ? result_.out : result_.err;
  while (text.find(needle) == std::string::npos) {
    if (!Pump()) return text.find(needle) != std::string::npos;
  }
  return true;
}

// Once reaped the pid may belong to another process, so nothing is sent after reaped_ is set.
void Process::Signal(int signal_number) {
  if (!reaped_) ::kill(pid_, signal_number);
}

void Process::SignalGroup(int signal_number) {
  if (!reaped_) ::kill(-pid_, signal_number);
}

// Kills the whole group so that grandchildren holding the pipes also end, then waits for the child
// itself and discards its status.
void Process::KillAndReap() {
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// On a timeout the record shows exit_code -1 and SIGKILL whatever the child would have reported.
// Otherwise exit_code stays -1 when a signal ended the child, and a waitpid error other than EINTR
// throws.
RunResult Process::Wait() {
  while (Pump()) {
  }
  if (result_.timed_out) {
    KillAndReap();
    result_.exit_code = -1;
    result_.term_signal = SIGKILL;
    return result_;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw SystemError("waitpid", errno);
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
  return result_;
}

RunResult Run(const std::filesystem::path& program, const RunOptions& options) {
  auto process = Process::Start(program, options);
  if (options.on_start) options.on_start(*process);
  return process->Wait();
}

std::filesystem::path StratoweftBinary() {
  const char* dir = std::getenv("STRATOWEFT_BINARY_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error("STRATOWEFT_BINARY_DIR is not set (run the e2e tests through ctest)");
  }
  return std::filesystem::path(dir) / "src" / "app" / "stratoweft";
}

// Climbs three levels from the binary: /b/src/app/stratoweft gives /b/src/app, then /b/src, then
// /b, so the result is /b/tests/fixtures/bin.
std::filesystem::path FixturesBinDir() {
  return StratoweftBinary().parent_path().parent_path().parent_path() / "tests" / "fixtures" /
         "bin";
}

RunResult RunStratoweft(const RunOptions& options) { return Run(StratoweftBinary(), options); }

RunResult RunStratoweft(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return RunStratoweft(options);
}

// kill with signal 0 only probes the pid, and ESRCH means no such process. /proc/<pid>/stat reads
// like "12 (a) b) S 1 ...", so the state is two characters after the last ')', S here; a text too
// short after it gives "?", an unreadable file "".
std::string ProcessState(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return "";
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the state follows the last parenthesis.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return text.empty() ? "" : "?";
  return std::string(1, text[close + 2]);
}

// Only ESC, '[', digits or semicolons, then 'm' are dropped: "ESC[1;31mErrorESC[0m" becomes
// "Error", while "ESC[2K" is kept whole because it does not end in 'm'.
std::string StripSgr(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
        ++j;
      }
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace stratoweft::e2e
