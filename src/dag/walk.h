#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "dag/graph.h"
#include "sync/channel.h"
#include "sync/context.h"
#include "sync/thread.h"

namespace stratoweft::dag {

// Settings of one walk, built by newWalkOptions from WalkOption values applied in order.
struct walkOptions {
  // Most workers running at once; 0 or less means no limit.
  int concurrency = 0;
  // Once cancelled, the walk starts no further vertices but lets running workers finish.
  std::optional<sync::Context> stopCtx;
  // Keep walking after a failure, skipping only the descendants of failed vertices.
  bool continueOnError = false;

  // The done signal of stopCtx, or a signal that is never set.
  std::shared_ptr<const sync::Signal> stopChan() const;
};

walkOptions newWalkOptions(const std::vector<WalkOption>& opts);

WalkOption WithConcurrency(int n);
WalkOption WithStopContext(sync::Context ctx);
WalkOption WithContinueOnError();

// The outcome of a walk with continue-on-error that had failures. Carried as the payload of the
// returned error (err.As<WalkError<V>>()); that error wraps every error in Failed.
template <typename V>
struct WalkError {
  std::unordered_map<V, Error> Failed;
  std::vector<V> Skipped;  // graph order

  std::string Message() const {
    std::string out =
        fmt::format("walk failed: {} vertices failed, {} skipped", Failed.size(), Skipped.size());
    for (const auto& [v, err] : Failed) fmt::format_to(std::back_inserter(out), "; {}: {}", v, err);
    if (!Skipped.empty())
      fmt::format_to(std::back_inserter(out), "; skipped: {}", fmt::join(Skipped, ", "));
    return out;
  }

  Error ToError() && {
    std::string message = Message();
    std::vector<Error> causes;
    causes.reserve(Failed.size());
    for (const auto& entry : Failed) causes.push_back(entry.second);
    return Error::WithPayload(std::move(message), std::move(*this), std::move(causes));
  }
};

// The non-empty errors of `errs` as one error that wraps each, its message their messages
// joined by line breaks; empty when there are none.
Error joinErrors(const std::vector<Error>& errs);

namespace internal {

// The tasks of a walk: one small-stack thread each. Finished threads are joined as the walk
// goes (Reap), so a long walk does not pile up exited threads, and Wait returns only when every
// task started has ended.
class TaskGroup {
 public:
  // `capacity`: the most tasks this group will ever start.
  explicit TaskGroup(std::size_t capacity);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts fn on a task of its own; fails only if the system refuses a thread.
  Error Start(std::function<void()> fn);
  // Joins the tasks that have ended, without waiting.
  void Reap();
  // Waits for every started task to end.
  void Wait();

 private:
  void join(std::size_t slot);

  std::vector<sync::Thread> threads_;
  std::vector<std::size_t> free_slots_;
  std::shared_ptr<sync::Channel<std::size_t>> exited_;
  std::size_t running_ = 0;
};

}  // namespace internal

extern template struct WalkError<std::string>;

}  // namespace stratoweft::dag
