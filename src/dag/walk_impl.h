/*
 * Runs a worker over every vertex of a graph in two ways. walkAsync keeps, for each vertex, a
 * count of predecessors not yet finished and starts the vertex once that count reaches zero; this
 * thread alone dispatches, and workers hand results back over a channel. walkWaves runs the
 * vertices of each wave from wavesIndex together and waits for the whole wave before the next.
 * Both cap running workers with a semaphore and stop dispatching on the stop context. With
 * continue-on-error, both skip the descendants of failures and report failures and skips through
 * WalkError.
 */
#pragma once

// Template definitions of the walks; include only where a new vertex type is instantiated.

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "dag/graph_impl.h"
#include "dag/walk.h"
#include "sync/semaphore.h"
#include "sync/wait.h"

namespace stratoweft::dag {

namespace internal {

// Callers check that stopCtx is set first; the message joins ErrWalkStopped with the stop
// context's own error.
inline Error stoppedError(const walkOptions& o) {
  return Errorf("{}: {}", ErrWalkStopped(), o.stopCtx->Err());
}

}  // namespace internal

template <typename V>
Error Graph<V>::walkAsync(const sync::Context& ctx, const Worker& worker,
                          const std::vector<WalkOption>& opts) const {
  const std::size_t n = vertices_.size();
  if (n == 0) return {};
  const walkOptions o = newWalkOptions(opts);

  // A vertex with two in-edges starts at 2 and is queued when its second predecessor completes
  // without error.
  std::vector<std::size_t> counters(n);
  std::deque<Index> ready;
  for (Index i = 0; i < n; ++i) {
    counters[i] = inEnd(i) - inBegin(i);
    if (counters[i] == 0) ready.push_back(i);
  }

  struct Completion {
    Index v;
    Error err;
  };
  // Room for every vertex: a worker never blocks handing over its result.
  auto completed = sync::MakeChannel<Completion>(n);

  auto [worker_ctx, cancel] = sync::WithCancel(ctx);
  const auto stop = o.stopChan();
  std::shared_ptr<sync::Semaphore> sem;
  // With concurrency 0 or less, sem stays null and no dispatch waits for a slot.
  if (o.concurrency > 0) sem = sync::NewSemaphore(o.concurrency);
  // How the dispatcher's waits end, in the order their alternatives are given: cancellation
  // first, so that it wins when several are ready.
  enum class Woke { kCancelled, kStopped, kGo };

  std::mutex errs_mu;
  std::vector<Error> errs;
  auto addErr = [&](Error err) {
    std::lock_guard lock(errs_mu);
    errs.push_back(std::move(err));
  };

  // Dispatch state: touched by this thread only.
  std::unordered_map<V, Error> failed;
  // Sized only with continue-on-error; a completion carries an error only in that mode, so fail
  // and these vectors are reached only then.
  std::vector<char> skipped_set;
  std::vector<char> resolved;
  if (o.continueOnError) {
    skipped_set.assign(n, 0);
    resolved.assign(n, 0);
  }
  // Counts vertices that completed, failed or were skipped; the loop ends once it reaches n.
  std::size_t resolved_count = 0;
  bool stopped = false;

  // propagateSkips gets a test for vertices already resolved and a callback that marks a vertex
  // skipped and resolved and counts it, so skipped vertices reach n without ever being queued.
  auto fail = [&](Index v, Error err) {
    failed.emplace(vertices_[v], std::move(err));
    propagateSkips(
        v, [&](Index s) { return resolved[s] != 0; },
        [&](Index s) {
          skipped_set[s] = 1;
          resolved[s] = 1;
          ++resolved_count;
        });
  };

  {
    // Declared after everything its tasks use, so its destructor (which waits for them) runs
    // first on any way out.
    internal::TaskGroup tasks(n);

    while (true) {
      tasks.Reap();
      // worker_ctx is cancelled by the caller's ctx and by a failing worker alike.
      if (resolved_count >= n || worker_ctx.Canceled()) break;
      if (o.stopCtx && o.stopCtx->Canceled()) {
        stopped = true;
        break;
      }

      if (ready.empty()) {
        std::optional<Completion> record;
        const Woke woke = sync::WaitAny<Woke>(sync::OnDone(worker_ctx), sync::OnSignal(stop),
                                              sync::OnReceive(completed, record));
        if (woke == Woke::kCancelled) break;
        if (woke == Woke::kStopped) {
          stopped = true;
          break;
        }
        if (!record) break;  // the channel is never closed; defensive
        // Only a successful record releases successors; the descendants of a failed vertex are
        // counted through fail instead.
        ++resolved_count;
        if (o.continueOnError) resolved[record->v] = 1;
        if (record->err) {
          fail(record->v, std::move(record->err));
          continue;
        }
        for (std::size_t k = outBegin(record->v); k < outEnd(record->v); ++k) {
          if (--counters[out_edges_[k]] == 0) ready.push_back(out_edges_[k]);
        }
        continue;
      }

      const Index v = ready.front();
      ready.pop_front();
      if (worker_ctx.Canceled()) break;
      if (sem) {
        const Woke woke = sync::WaitAny<Woke>(sync::OnDone(worker_ctx), sync::OnSignal(stop),
                                              sync::OnAcquire(sem));
        if (woke == Woke::kCancelled) break;
        if (woke == Woke::kStopped) {
          stopped = true;
          break;
        }
      }
      // worker_ctx and cancel are copied; everything else is taken by reference and outlives the
      // task because tasks waits first. Without continue-on-error, a failure is kept in errs and
      // cancels the walk instead of being sent. The semaphore slot is released on every path, even
      // when the worker never ran.
      Error start_err = tasks.Start([&, v, worker_ctx = worker_ctx, cancel = cancel] {
        if (!worker_ctx.Canceled()) {
          Error err = worker(worker_ctx, vertices_[v]);
          if (!err || o.continueOnError) {
            if (!worker_ctx.Canceled()) completed->Send(Completion{v, std::move(err)});
          } else {
            addErr(std::move(err));
            cancel();
          }
        }
        if (sem) sem->Release();
      });
      if (start_err) {
        // The system refused a thread: the vertex fails as if its worker had.
        if (sem) sem->Release();
        Error err = Errorf("cannot start a task for {}: {}", vertices_[v], start_err);
        if (o.continueOnError) {
          ++resolved_count;
          resolved[v] = 1;
          fail(v, std::move(err));
        } else {
          addErr(std::move(err));
          cancel();
        }
      }
    }
    // Every task ends here, so the drain below sees every result that was sent.
    tasks.Wait();
  }

  // Results that arrived after the loop ended start nothing, but count.
  while (auto record = completed->TryReceive()) {
    ++resolved_count;
    // A late failure is recorded but skips no descendants, since nothing more is dispatched.
    if (record->err) failed.emplace(vertices_[record->v], std::move(record->err));
  }
  cancel();

  // Results are checked in this order: continue-on-error failures, then worker errors, then the
  // caller's cancellation, then a stop that left vertices unresolved, then worker_ctx's error for
  // any other early end.
  if (o.continueOnError && !failed.empty()) {
    WalkError<V> walk_err;
    walk_err.Failed = std::move(failed);
    for (Index i = 0; i < n; ++i) {
      if (skipped_set[i]) walk_err.Skipped.push_back(vertices_[i]);
    }
    return std::move(walk_err).ToError();
  }
  {
    std::lock_guard lock(errs_mu);
    if (!errs.empty()) return joinErrors(errs);
  }
  if (ctx.Canceled()) return ctx.Err();
  if (stopped && resolved_count < n) return internal::stoppedError(o);
  if (resolved_count < n) return worker_ctx.Err();
  return {};
}

// Each wave gets its own task group, semaphore and error lists, and all its tasks end before the
// next wave is looked at.
template <typename V>
Error Graph<V>::walkWaves(const sync::Context& ctx, const Worker& worker,
                          const std::vector<WalkOption>& opts) const {
  const walkOptions o = newWalkOptions(opts);
  const std::vector<std::vector<Index>> waves = wavesIndex();
  std::unordered_map<V, Error> failed;
  std::vector<char> failed_set;  // failed, by index, for the predecessor test
  std::vector<char> skipped_set;
  if (o.continueOnError) {
    failed_set.assign(vertices_.size(), 0);
    skipped_set.assign(vertices_.size(), 0);
  }
  bool aborted = false;
  bool stopped = false;

  for (const auto& wave : waves) {
    // Cancellation and stop are checked only between waves; with continue-on-error, the walk ends
    // here but still reports the failures so far.
    if (ctx.Canceled()) {
      if (!o.continueOnError) return ctx.Err();
      aborted = true;
      break;
    }
    if (o.stopCtx && o.stopCtx->Canceled()) {
      if (!o.continueOnError) return internal::stoppedError(o);
      stopped = true;
      break;
    }

    std::mutex mu;
    std::vector<Error> errs;
    std::vector<std::pair<Index, Error>> wave_failed;
    std::shared_ptr<sync::Semaphore> sem;
    if (o.concurrency > 0) sem = sync::NewSemaphore(o.concurrency);
    enum class Woke { kCancelled, kAcquired };
    bool cancelled = false;
    {
      internal::TaskGroup tasks(wave.size());
      for (Index v : wave) {
        if (o.continueOnError) {
          // A vertex is skipped when any predecessor failed or was skipped, so a skip spreads to
          // descendants in later waves.
          bool blocked = false;
          for (std::size_t k = inBegin(v); k < inEnd(v) && !blocked; ++k) {
            blocked = failed_set[in_edges_[k]] || skipped_set[in_edges_[k]];
          }
          if (blocked) {
            skipped_set[v] = 1;
            continue;
          }
        }
        tasks.Reap();
        // This wait ends on ctx only; a stop takes effect at the next wave.
        if (sem &&
            sync::WaitAny<Woke>(sync::OnDone(ctx), sync::OnAcquire(sem)) == Woke::kCancelled) {
          cancelled = true;
          break;
        }
        // Workers get the caller's ctx directly, so one failure does not cancel the rest of the
        // wave.
        Error start_err = tasks.Start([&, v] {
          Error err = worker(ctx, vertices_[v]);
          if (err) {
            std::lock_guard lock(mu);
            if (o.continueOnError) {
              wave_failed.emplace_back(v, std::move(err));
            } else {
              errs.push_back(std::move(err));
            }
          }
          if (sem) sem->Release();
        });
        if (start_err) {
          if (sem) sem->Release();
          Error err = Errorf("cannot start a task for {}: {}", vertices_[v], start_err);
          std::lock_guard lock(mu);
          if (o.continueOnError) {
            wave_failed.emplace_back(v, std::move(err));
          } else {
            errs.push_back(std::move(err));
          }
        }
      }
      tasks.Wait();
    }

    // Merged after the wave's tasks have ended, so wave_failed is read without its lock.
    if (o.continueOnError) {
      for (auto& [v, err] : wave_failed) {
        failed_set[v] = 1;
        failed.emplace(vertices_[v], std::move(err));
      }
      if (cancelled) {
        aborted = true;
        break;
      }
    } else {
      // Without continue-on-error, any failure ends the walk once its wave has finished.
      if (!errs.empty()) return joinErrors(errs);
      if (cancelled) return ctx.Err();
    }
  }

  if (o.continueOnError && !failed.empty()) {
    WalkError<V> walk_err;
    walk_err.Failed = std::move(failed);
    for (Index i = 0; i < vertices_.size(); ++i) {
      if (skipped_set[i]) walk_err.Skipped.push_back(vertices_[i]);
    }
    return std::move(walk_err).ToError();
  }
  if (aborted) return ctx.Err();
  if (stopped) return internal::stoppedError(o);
  return {};
}

}  // namespace stratoweft::dag
