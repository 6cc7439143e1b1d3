/*
 * Runs one git process whose output goes into buffers, with a waiter thread that reaps it and then
 * sets a signal. This lets a caller start several runs and wait for each under a cancellable
 * context. Start must come before Wait, and the destructor interrupts and joins a run that was not
 * waited for.
 */
#include "changes/git.h"

#include "execute/process.h"
#include "execute/template.h"
#include "execute/writer.h"
#include "sync/signal.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::changes {

const Error ErrInterrupted = Error::New("change detection was interrupted");

GitRun::GitRun() = default;

Result<std::unique_ptr<GitRun>> GitRun::Start(const std::vector<std::string>& args,
                                              const std::string& dir) {
  std::unique_ptr<GitRun> run(new GitRun());
  run->out_ = std::make_shared<execute::Buffer>();
  run->err_ = std::make_shared<execute::Buffer>();
  // Reading commands need not take the index lock; without this a diff could refresh the index
  // and race with the user's own git.
  auto env = execute::MergeEnvironment(execute::Environ(), {"GIT_OPTIONAL_LOCKS=0"});
  run->git_ = std::make_shared<execute::Process>("git", args, dir, std::move(env),
                                                 execute::Process::Writers{run->out_},
                                                 execute::Process::Writers{run->err_});
  // When git does not start, no waiter exists, so the destructor has nothing to join.
  if (Error e = run->git_->Start()) return {nullptr, e};
  run->done_ = sync::NewSignal();
  run->waited_ = std::make_shared<Error>();
  // The waiter captures shared copies of the process, signal and error slot rather than the run
  // itself.
  run->waiter_ = std::make_unique<sync::Thread>(
      sync::StartThread([git = run->git_, done = run->done_, waited = run->waited_] {
        *waited = git->Wait();
        done->Set();
      }));
  return {std::move(run), {}};
}

GitRun::~GitRun() {
  if (waiter_ && waiter_->Joinable()) {
    (void)git_->Interrupt();
    waiter_->Join();
  }
}

Result<GitOutput> GitRun::Wait(const sync::Context& ctx) {
  enum class Woke { kEnded, kCancelled };
  // Wakes for whichever comes first: git ending or the context being done.
  const bool cancelled =
      sync::WaitAny<Woke>(sync::OnSignal(done_), sync::OnDone(ctx)) == Woke::kCancelled;
  // Git is interrupted and joined before ErrInterrupted is returned, so no process outlives the
  // call.
  if (cancelled) (void)git_->Interrupt();
  waiter_->Join();
  if (cancelled) return {{}, ErrInterrupted};
  GitOutput result;
  result.Out = out_->String();
  result.Err = err_->String();
  result.Code = git_->ExitCode();
  // An ExitStatus error only means git exited non-zero, which Code already reports. Any other wait
  // error fails the call.
  if (*waited_ && !waited_->As<execute::ExitStatus>()) return {{}, *waited_};
  return {std::move(result), {}};
}

Result<GitOutput> RunGit(const std::vector<std::string>& args, const std::string& dir,
                         const sync::Context& ctx) {
  // A context that is already cancelled starts no process.
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto [run, err] = GitRun::Start(args, dir);
  if (err) return {{}, err};
  return run->Wait(ctx);
}

}  // namespace stratoweft::changes
