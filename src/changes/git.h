#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync/context.h"

namespace stratoweft::execute {
class Process;
class Buffer;
}  // namespace stratoweft::execute

namespace stratoweft::sync {
class Signal;
class Thread;
}  // namespace stratoweft::sync

namespace stratoweft::changes {

// What one git command left behind.
struct GitOutput {
  std::string Out;
  std::string Err;
  // The exit status; -1 when a signal ended git.
  int Code = 0;
};

// Raised when the context was cancelled while git ran: git is interrupted and reaped first.
extern const Error ErrInterrupted;

// One git process, started and not yet waited for, so that several can run at once.
class GitRun {
 public:
  // Starts `git args...` in `dir`.
  static Result<std::unique_ptr<GitRun>> Start(const std::vector<std::string>& args,
                                               const std::string& dir);
  GitRun(const GitRun&) = delete;
  GitRun& operator=(const GitRun&) = delete;
  // A run nobody waited for is interrupted and reaped here.
  ~GitRun();

  // Waits for git under `ctx`. Fails only when the run was interrupted (ErrInterrupted, git
  // interrupted and reaped) or its output could not be collected; a git that fails is a result
  // with its code and its own text. Call once.
  Result<GitOutput> Wait(const sync::Context& ctx);

 private:
  GitRun();

  std::shared_ptr<execute::Process> git_;
  std::shared_ptr<execute::Buffer> out_;
  std::shared_ptr<execute::Buffer> err_;
  std::shared_ptr<sync::Signal> done_;
  std::shared_ptr<Error> waited_;
  std::unique_ptr<sync::Thread> waiter_;
};

// Start and Wait in one.
Result<GitOutput> RunGit(const std::vector<std::string>& args, const std::string& dir,
                         const sync::Context& ctx);

}  // namespace stratoweft::changes
