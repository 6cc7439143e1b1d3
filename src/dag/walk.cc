/*
 * Builds walk settings from option callbacks, joins several errors into one, and runs the tasks of
 * a walk on threads of their own. Each task thread posts its slot index on the exited channel as
 * its last step. Reap joins the threads whose notices are already there, Wait blocks on notices
 * until no started task is left, and each join frees its slot for a later Start.
 */
#include "dag/walk.h"

#include <utility>

namespace stratoweft::dag {

std::shared_ptr<const sync::Signal> walkOptions::stopChan() const {
  if (stopCtx) return stopCtx->Done();
  return sync::NewSignal();
}

// Options apply in order, so a later one wins: WithConcurrency(2) then WithConcurrency(4) gives 4.
// Empty functions are skipped.
walkOptions newWalkOptions(const std::vector<WalkOption>& opts) {
  walkOptions o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

WalkOption WithConcurrency(int n) {
  return [n](walkOptions& o) { o.concurrency = n; };
}

WalkOption WithStopContext(sync::Context ctx) {
  return [ctx = std::move(ctx)](walkOptions& o) { o.stopCtx = ctx; };
}

WalkOption WithContinueOnError() {
  return [](walkOptions& o) { o.continueOnError = true; };
}

Error joinErrors(const std::vector<Error>& errs) {
  std::vector<Error> present;
  std::string message;
  for (const Error& err : errs) {
    if (!err) continue;
    // A line break goes only between messages: errors a, empty, b give a and b on two lines.
    if (!present.empty()) message += '\n';
    message += err.Message();
    present.push_back(err);
  }
  if (present.empty()) return {};
  return Error::Wrap(std::move(message), std::move(present));
}

namespace internal {

TaskGroup::TaskGroup(std::size_t capacity)
    : exited_(sync::MakeChannel<std::size_t>(capacity == 0 ? 1 : capacity)) {}

Error TaskGroup::Start(std::function<void()> fn) {
  std::size_t slot;
  // A slot freed by join is reused before threads_ grows, so its size stays at the most tasks left
  // unjoined at once.
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = threads_.size();
    threads_.emplace_back();
  }
  // The channel has room for one notice per task ever started, so the send never blocks; the
  // thread ends right after it, and join() waits for that last step.
  auto started = sync::TryStartThread([fn = std::move(fn), exited = exited_, slot] {
    fn();
    exited->Send(slot);
  });
  if (started.err) {
    // running_ stays as it was, so Wait does not wait for a task that never began.
    free_slots_.push_back(slot);
    return started.err;
  }
  threads_[slot] = std::move(started.value);
  ++running_;
  return {};
}

void TaskGroup::join(std::size_t slot) {
  threads_[slot].Join();
  free_slots_.push_back(slot);
  --running_;
}

void TaskGroup::Reap() {
  while (auto slot = exited_->TryReceive()) join(*slot);
}

void TaskGroup::Wait() {
  while (running_ > 0) {
    auto slot = exited_->Receive();
    if (!slot) break;  // never closed; defensive
    join(*slot);
  }
}

}  // namespace internal

template struct WalkError<std::string>;

}  // namespace stratoweft::dag
