#include "execute/runner.h"

#include <exception>
#include <utility>

#include "sync/channel.h"
#include "sync/thread.h"

namespace stratoweft::execute {

std::vector<Error> Runner(const sync::Context& ctx, std::vector<RunnerFunc> jobs) {
  std::vector<Error> failures;
  if (jobs.empty()) return failures;

  auto [child, cancel] = sync::WithCancel(ctx);
  // Unbuffered: every task hands its result straight to this thread, which takes them all.
  auto results = sync::MakeChannel<Error>(0);
  std::vector<sync::Thread> tasks;
  tasks.reserve(jobs.size());
  size_t pending = 0;

  auto collect = [&](Error err) {
    // Compared with the context's error as it is now: a job that merely noticed the cancellation
    // reports nothing new.
    if (err && !(err == child.Err())) {
      cancel();
      failures.push_back(std::move(err));
    }
  };

  for (RunnerFunc& job : jobs) {
    auto [thread, err] = sync::TryStartThread([job = std::move(job), ctx = child, results] {
      Error result;
      try {
        result = job(ctx);
      } catch (const std::exception& e) {
        result = Error::New(fmt::format("job failed: {}", e.what()));
      } catch (...) {
        result = Error::New("job failed with an unknown exception");
      }
      results->Send(std::move(result));
    });
    if (err) {
      collect(Errorf("cannot start job: {}", err));
      continue;
    }
    tasks.push_back(std::move(thread));
    ++pending;
  }

  for (; pending > 0; --pending) {
    std::optional<Error> result = results->Receive();
    if (result) collect(std::move(*result));
  }
  cancel();
  for (sync::Thread& t : tasks) t.Join();
  return failures;
}

}  // namespace stratoweft::execute
