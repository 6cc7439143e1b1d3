#include "execute/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "sync/thread.h"

namespace stratoweft::execute {

namespace {

// A copier only reads into a heap buffer and calls the writers; sanitizer builds scale this up.
constexpr size_t kCopierStack = 64 * 1024;
constexpr size_t kChunk = 32 * 1024;
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The value of `key` in an environment list; the last entry wins, as in the child's getenv.
const std::string* FindEnv(const std::vector<std::string>& env, std::string_view key) {
  const std::string* found = nullptr;
  for (const std::string& entry : env) {
    if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
        entry[key.size()] == '=') {
      found = &entry;
    }
  }
  return found;
}

// 0 when `path` is an executable regular file, else the reason.
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

std::string SignalName(int sig) {
  std::string name = ::strsignal(sig);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace

// One output copier: a small-stack thread that reads one pipe until end of file and fans every
// chunk out to the stream's writers.
struct Process::Copier {
  Process* process;
  const Writers* writers;
  int fd;
  sync::Thread thread;

  void Copy() {
    auto buf = std::make_unique<char[]>(kChunk);
    std::vector<bool> failed(writers->size(), false);
    for (;;) {
      ssize_t n = ::read(fd, buf.get(), kChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file, or the pipe broke: nothing more will come
      std::string_view chunk(buf.get(), static_cast<size_t>(n));
      std::lock_guard lock(process->fanout_mu_);
      for (size_t i = 0; i < writers->size(); ++i) {
        if (failed[i]) continue;
        // A failing destination is dropped, but the pipe keeps being drained so that the child
        // never blocks on a full pipe and the other destinations still get everything.
        if (Error err = (*writers)[i]->Write(chunk)) {
          failed[i] = true;
          if (!process->copy_error_) process->copy_error_ = err;
        }
      }
    }
  }
};

Process::Process(std::string name, std::vector<std::string> args, std::string dir,
                 std::vector<std::string> env, Writers stdout_writers, Writers stderr_writers)
    : name_(std::move(name)),
      args_(std::move(args)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      stdout_writers_(std::move(stdout_writers)),
      stderr_writers_(std::move(stderr_writers)) {}

Process::~Process() {
  bool must_wait;
  {
    std::lock_guard lock(mu_);
    must_wait = started_ && !wait_called_.load();
  }
  if (must_wait) (void)Wait();
}

Result<std::string> LookPath(const std::string& name, const std::vector<std::string>& env,
                             const std::string& dir) {
  if (name.empty()) return {"", Error::New("cannot start a program with an empty name")};
  if (name.find('/') != std::string::npos) {
    std::string path = name;
    if (path[0] != '/' && !dir.empty()) path = dir + "/" + path;
    if (int err = CheckExecutable(path)) {
      return {"", Error::New(fmt::format("cannot start \"{}\": {}", name, ::strerror(err)))};
    }
    return {name, {}};
  }
  const std::string* entry = FindEnv(env, "PATH");
  std::string_view search = entry ? std::string_view(*entry).substr(5) : kDefaultPath;
  int denied = 0;
  while (true) {
    size_t colon = search.find(':');
    std::string_view part = search.substr(0, colon);
    std::string candidate;
    // An empty entry means the current directory, as in every shell.
    std::string folder = part.empty() ? "." : std::string(part);
    if (folder[0] != '/' && !dir.empty()) folder = dir + "/" + folder;
    candidate = folder + "/" + name;
    int err = CheckExecutable(candidate);
    if (err == 0) {
      // A relative result would be looked up again after the child changes directory.
      if (candidate[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd != nullptr) {
          candidate = std::string(cwd) + "/" + candidate;
          ::free(cwd);
        }
      }
      return {candidate, {}};
    }
    if (err == EACCES && denied == 0) denied = err;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  if (denied) return {"", ErrnoError(fmt::format("cannot start \"{}\"", name), denied)};
  return {"", ErrnoError(fmt::format("cannot start \"{}\": not found on PATH", name), ENOENT)};
}

Error Process::Start() {
  Error err;
  {
    std::lock_guard lock(mu_);
    if (started_) return Error::New(fmt::format("cannot start \"{}\": already started", name_));
    err = StartLocked();
  }
  // A program that cannot start says why where its own complaints would have gone, as a shell
  // does: the capture buffer, the log body or the console then show the reason instead of
  // nothing.
  if (err) {
    const std::string line = err.Message() + "\n";
    for (const auto& w : stderr_writers_) (void)w->Write(line);
  }
  return err;
}

Error Process::StartLocked() {
  if (!dir_.empty()) {
    struct stat st;
    if (::stat(dir_.c_str(), &st) != 0) {
      return Error::New(
          fmt::format("cannot start \"{}\": directory {}: {}", name_, dir_, ::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
      return Error::New(
          fmt::format("cannot start \"{}\": directory {}: not a directory", name_, dir_));
    }
  }
  auto [path, look_err] = LookPath(name_, env_, dir_);
  if (look_err) return look_err;

  // Pipes are close-on-exec on both ends: the child gets only the ends that the file actions dup
  // onto 1 and 2, and no other child started meanwhile inherits any of them.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    CloseFd(out_pipe[0]);
    CloseFd(out_pipe[1]);
    CloseFd(err_pipe[0]);
    CloseFd(err_pipe[1]);
  };
  if (!stdout_writers_.empty() && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return ErrnoError(fmt::format("cannot start \"{}\": pipe", name_), e);
  }
  // When both streams go to the same destinations, the child gets one pipe for both: two pipes
  // read by two copiers lose the order between them, and terraform writes its error block to
  // standard error right after its standard output lines.
  const bool one_pipe = !stdout_writers_.empty() && stdout_writers_ == stderr_writers_;
  if (!one_pipe && !stderr_writers_.empty() && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return ErrnoError(fmt::format("cannot start \"{}\": pipe", name_), e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_pipe[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (one_pipe) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  } else if (err_pipe[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors some library opened without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!dir_.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(const_cast<char*>(name_.c_str()));
  for (const std::string& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env_.size() + 1);
  for (const std::string& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The copiers start before the child, so that a system out of threads fails the start
  // instead of leaving a child that may block on a pipe nobody reads.
  auto start_copier = [&](int& fd, const Writers& writers) -> Error {
    if (fd < 0) return {};
    auto copier = std::make_unique<Copier>();
    copier->process = this;
    copier->writers = &writers;
    copier->fd = fd;
    fd = -1;
    auto [thread, thread_err] =
        sync::TryStartThread([c = copier.get()] { c->Copy(); }, kCopierStack);
    if (thread_err) {
      CloseFd(copier->fd);
      return thread_err;
    }
    copier->thread = std::move(thread);
    copiers_.push_back(std::move(copier));
    return {};
  };
  Error copier_err = start_copier(out_pipe[0], stdout_writers_);
  if (!copier_err) copier_err = start_copier(err_pipe[0], stderr_writers_);

  pid_t pid = -1;
  int rc = copier_err
               ? 0
               : ::posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The write ends belong to the child now; holding them would keep the copiers from ever
  // seeing end of file. Without a child, closing them ends the copiers at once.
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (copier_err || rc != 0) {
    JoinCopiers();
    copiers_.clear();
    close_all();
    if (copier_err) return Errorf("cannot start \"{}\": {}", name_, copier_err);
    if (dir_.empty()) return ErrnoError(fmt::format("cannot start \"{}\"", name_), rc);
    return ErrnoError(fmt::format("cannot start \"{}\" in {}", name_, dir_), rc);
  }
  pid_ = pid;
  started_ = true;
  return {};
}

void Process::JoinCopiers() {
  for (auto& copier : copiers_) {
    copier->thread.Join();
    CloseFd(copier->fd);
  }
}

Error Process::Wait() {
  pid_t pid;
  {
    std::lock_guard lock(mu_);
    if (!started_) return Error::New(fmt::format("cannot wait for \"{}\": not started", name_));
    if (wait_called_.exchange(true)) {
      return Error::New(fmt::format("cannot wait for \"{}\": already waited for", name_));
    }
    pid = pid_;
  }

  // Wait for the end without reaping, then reap under the lock: until then the child is a
  // zombie whose pid (and so its process group id) cannot be reused, which is what makes
  // Interrupt safe.
  siginfo_t info;
  int rc;
  do {
    memset(&info, 0, sizeof info);
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  Error wait_err;
  {
    std::lock_guard lock(mu_);
    if (rc != 0) {
      wait_err = ErrnoError(fmt::format("cannot wait for \"{}\"", name_), errno);
    } else {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid, &status, 0);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        wait_err = ErrnoError(fmt::format("cannot wait for \"{}\"", name_), errno);
      } else {
        status_ = status;
        have_status_ = true;
      }
    }
    // Either reaped now or by someone else: in both cases the pid is no longer ours to signal.
    reaped_ = true;
  }

  JoinCopiers();
  if (wait_err) return wait_err;
  if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) {
    std::lock_guard lock(fanout_mu_);
    return copy_error_;
  }
  ExitStatus exit;
  std::string text;
  if (WIFEXITED(status_)) {
    exit.code = WEXITSTATUS(status_);
    text = fmt::format("exit status {}", exit.code);
  } else if (WIFSIGNALED(status_)) {
    exit.signal = WTERMSIG(status_);
    text = "signal: " + SignalName(exit.signal);
  } else {
    text = fmt::format("unexpected wait status {}", status_);
  }
  return Error::WithPayload(std::move(text), exit);
}

Error Process::Run() {
  if (Error err = Start()) return err;
  return Wait();
}

Error Process::Interrupt() {
  std::lock_guard lock(mu_);
  if (!started_) return Error::New(fmt::format("cannot interrupt \"{}\": not started", name_));
  if (reaped_) return Error::New(fmt::format("cannot interrupt \"{}\": already finished", name_));
  if (interrupted_) return {};
  interrupted_ = true;
  if (::kill(-pid_, SIGINT) != 0) {
    return ErrnoError(fmt::format("cannot interrupt \"{}\"", name_), errno);
  }
  return {};
}

pid_t Process::Pid() const {
  std::lock_guard lock(mu_);
  return pid_;
}

bool Process::Exited() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

int Process::ExitCode() const {
  std::lock_guard lock(mu_);
  if (!have_status_ || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

}  // namespace stratoweft::execute
