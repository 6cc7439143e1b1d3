#include "changes/git.h"

#include <memory>

#include "execute/process.h"
#include "execute/template.h"
#include "execute/writer.h"
#include "sync/signal.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::changes {

const Error ErrInterrupted = Error::New("change detection was interrupted");

Result<GitOutput> RunGit(const std::vector<std::string>& args, const std::string& dir,
                         const sync::Context& ctx) {
  if (ctx.Canceled()) return {{}, ErrInterrupted};
  auto out = std::make_shared<execute::Buffer>();
  auto err = std::make_shared<execute::Buffer>();
  // Reading commands need not take the index lock; without this a diff could refresh the index
  // and race with the user's own git.
  auto env = execute::MergeEnvironment(execute::Environ(), {"GIT_OPTIONAL_LOCKS=0"});
  execute::Process git("git", args, dir, std::move(env), {out}, {err});
  if (Error e = git.Start()) return {{}, e};

  auto done = sync::NewSignal();
  Error waited;
  sync::Thread waiter = sync::StartThread([&git, &waited, done] {
    waited = git.Wait();
    done->Set();
  });
  enum class Woke { kEnded, kCancelled };
  const bool cancelled =
      sync::WaitAny<Woke>(sync::OnSignal(done), sync::OnDone(ctx)) == Woke::kCancelled;
  if (cancelled) (void)git.Interrupt();
  waiter.Join();
  if (cancelled) return {{}, ErrInterrupted};

  GitOutput result;
  result.Out = out->String();
  result.Err = err->String();
  result.Code = git.ExitCode();
  if (waited && !waited.As<execute::ExitStatus>()) return {{}, waited};
  return {std::move(result), {}};
}

}  // namespace stratoweft::changes
