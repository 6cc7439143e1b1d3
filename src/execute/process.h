#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "execute/writer.h"

namespace stratoweft::execute {

// Payload of the error Wait returns when the child did not exit with status 0.
struct ExitStatus {
  int code = -1;   // exit status, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended the child, or 0
};

// One child process, prepared and not yet started. Standard input is /dev/null; each output
// stream goes to its list of writers (an empty list sends the stream to /dev/null); when both
// lists hold the same writers in the same order, both streams share one pipe, so the writers see
// the output in the order the child wrote it. The child
// runs in its own process group with an empty signal mask and default signal dispositions, in
// `dir` (empty: ours), with exactly the environment `env`.
//
// Start, Wait and Interrupt may be called from different threads: typically a waiting task calls
// Wait while the job that owns the run calls Interrupt on cancellation.
class Process {
 public:
  using Writers = std::vector<std::shared_ptr<output::Writer>>;

  Process(std::string name, std::vector<std::string> args, std::string dir,
          std::vector<std::string> env, Writers stdout_writers, Writers stderr_writers);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A started child that nobody waited for is waited for here, so it never stays a zombie.
  ~Process();

  // Resolves the program on the child's PATH (a name with a slash is used as it is, relative to
  // the working directory) and starts it. A second call fails. When the child cannot be started,
  // the error's text and a line feed also go to the standard-error writers.
  Error Start();
  // Waits until the child has ended and both output copiers have delivered everything. Returns
  // an error carrying ExitStatus ("exit status N" or "signal: <name>") when the child did not exit
  // with status 0, or the first error of writing its output to a destination.
  Error Wait();
  // Start followed by Wait.
  Error Run();
  // Sends SIGINT to the child's process group, once: later calls do nothing. Never signals after
  // the child has been reaped, so a recycled pid is never hit.
  Error Interrupt();

  // The program as given (not the resolved path), its arguments without the program name, the
  // working directory and the environment.
  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Args() const { return args_; }
  const std::string& Dir() const { return dir_; }
  const std::vector<std::string>& Env() const { return env_; }

  // The child's pid (also its process group id) once started, else -1.
  pid_t Pid() const;
  // True once Wait has reaped the child.
  bool Exited() const;
  // The exit status after Wait; -1 when the child was not reaped or a signal ended it.
  int ExitCode() const;

 private:
  struct Copier;

  Error StartLocked();
  void JoinCopiers();

  const std::string name_;
  const std::vector<std::string> args_;
  const std::string dir_;
  const std::vector<std::string> env_;
  const Writers stdout_writers_;
  const Writers stderr_writers_;

  // Guards the lifecycle below. Interrupt checks `reaped_` under it, and Wait reaps under it.
  mutable std::mutex mu_;
  bool started_ = false;
  bool reaped_ = false;
  bool interrupted_ = false;
  pid_t pid_ = -1;
  bool have_status_ = false;
  int status_ = 0;

  std::atomic<bool> wait_called_{false};
  // Serialises the fan-out of one chunk to all its destinations, so that every destination sees
  // the chunks of both streams in the same order.
  std::mutex fanout_mu_;
  Error copy_error_;  // guarded by fanout_mu_
  std::vector<std::unique_ptr<Copier>> copiers_;
};

// Finds `name` the way the child would: a name with a slash is taken as it is; a bare name is
// searched in the PATH of `env` (the system default path when PATH is not set), relative entries
// against `dir`. The error names the program and the system's reason ("cannot start
// \"terraform\": not found on PATH: No such file or directory").
Result<std::string> LookPath(const std::string& name, const std::vector<std::string>& env,
                             const std::string& dir);

}  // namespace stratoweft::execute
