/*
 * Tests the two graph walks, WalkAsync and WalkWaves, along with their options, their error types
 * and joinErrors. RunWalk sends each parameterised test to one walk or the other, so most cases
 * run against both. Recorder counts each worker call and checks, under a mutex, that every
 * predecessor had completed before a vertex started. The fixed tests cover order, concurrency
 * limits, cancellation, stop contexts and continue-on-error on small graphs. The stress tests
 * repeat those checks on seeded random layered graphs at several concurrency limits.
 */
#include "dag/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dag/builder.h"
#include "graphs.h"
#include "sync/context.h"
#include "sync/signal.h"
#include "sync/wait.h"

namespace stratoweft::dag {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using G = GraphPtr<std::string>;
using stratoweft::testing::BuildGraph;
using Worker = Graph<std::string>::Worker;

// net is the only root, app and db each depend on net, and web depends on both. So app and db can
// overlap, and web is the only vertex with two predecessors.
G Diamond() { return BuildGraph({{"net", "app"}, {"net", "db"}, {"app", "web"}, {"db", "web"}}); }

enum class Walk { kAsync, kWaves };

// Passes the same options to either walk, which lets each TEST_P case check that both walks behave
// the same way.
template <typename... Opts>
Error RunWalk(Walk walk, const G& g, const sync::Context& ctx, const Worker& worker, Opts... opts) {
  return walk == Walk::kAsync ? g->WalkAsync(ctx, worker, opts...)
                              : g->WalkWaves(ctx, worker, opts...);
}

// Records which vertices ran, and checks at every start that all predecessors had completed.
class Recorder {
 public:
  // Keeps the graph so that Start can look up each vertex's predecessors.
  explicit Recorder(G g) : g_(std::move(g)) {}

  // Called at the start of a worker.
  void Start(const std::string& v) {
    std::lock_guard lock(mu_);
    // Counts the call before the check, so a vertex whose worker fails still shows up in Calls().
    ++calls_[v];
    // Each predecessor not yet in completed_ adds one violation. A worker that calls Start but
    // never Complete makes any later start of its descendants count.
    for (const auto& p : g_->Predecessors(v).value) {
      if (!completed_.contains(p)) ++violations_;
    }
  }
  void Complete(const std::string& v) {
    std::lock_guard lock(mu_);
    completed_.insert(v);
  }
  // The lambda captures this, so the Recorder must outlive every walk that uses the worker.
  Worker Succeeding() {
    return [this](const sync::Context&, const std::string& v) {
      Start(v);
      Complete(v);
      return Error();
    };
  }
  // Returns a copy taken under the lock, so callers can read it while workers still write.
  std::map<std::string, int> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int Violations() {
    std::lock_guard lock(mu_);
    return violations_;
  }

 private:
  G g_;
  std::mutex mu_;
  // Number of Start calls per vertex; 1 for each vertex means no vertex ran twice.
  std::map<std::string, int> calls_;
  // Vertices whose worker reached Complete, meaning they succeeded.
  std::set<std::string> completed_;
  int violations_ = 0;
};

// Gives each instantiated test a readable suffix, such as WalkTest.X/Async.
std::string WalkName(const ::testing::TestParamInfo<Walk>& param) {
  return param.param == Walk::kAsync ? "Async" : "Waves";
}

class WalkTest : public ::testing::TestWithParam<Walk> {};

INSTANTIATE_TEST_SUITE_P(Both, WalkTest, ::testing::Values(Walk::kAsync, Walk::kWaves), WalkName);

TEST(WalkOptionsTest, LaterOptionsOverrideEarlierOnes) {
  // Options apply in order, so the second WithConcurrency(3→1) replaces the first while
  // WithContinueOnError stays set.
  walkOptions o = newWalkOptions({WithConcurrency(3), WithContinueOnError(), WithConcurrency(1)});
  EXPECT_EQ(o.concurrency, 1);
  EXPECT_TRUE(o.continueOnError);
  // With no stop context, stopChan() still returns a signal, and it is never set.
  EXPECT_FALSE(o.stopCtx.has_value());
  EXPECT_FALSE(o.stopChan()->IsSet());
  walkOptions d = newWalkOptions({});
  // Concurrency defaults to 0. The siblings test, which passes no limit, shows that this default
  // lets workers overlap.
  EXPECT_EQ(d.concurrency, 0);
  EXPECT_FALSE(d.continueOnError);
}

TEST(WalkErrorTest, MessageAndUnwrapping) {
  const Error disk = Error::New("disk full");
  WalkError<std::string> w;
  w.Failed.emplace("db", disk);
  w.Skipped = {"app", "web"};
  // The message gives the counts, then "vertex: error" for each failure, then the skipped vertices
  // joined with ", ".
  EXPECT_EQ(w.Message(),
            "walk failed: 1 vertices failed, 2 skipped; db: disk full; skipped: app, web");
  // Once converted, the Error still matches the inner failure through Is, and As returns the
  // WalkError with its Skipped order kept.
  Error err = std::move(w).ToError();
  EXPECT_TRUE(err.Is(disk));
  ASSERT_NE(err.As<WalkError<std::string>>(), nullptr);
  EXPECT_THAT(err.As<WalkError<std::string>>()->Skipped, ElementsAre("app", "web"));
  // With nothing failed or skipped, only the counts appear, with no trailing sections.
  EXPECT_EQ(WalkError<std::string>{}.Message(), "walk failed: 0 vertices failed, 0 skipped");
}

TEST(JoinErrorsTest, SkipsEmptyErrorsAndWrapsEachInOrder) {
  const Error a = Error::New("a");
  const Error b = Error::New("b");
  // An empty list gives an empty Error, and so does a list that holds only empty Errors.
  EXPECT_FALSE(joinErrors({}));
  EXPECT_FALSE(joinErrors({Error(), Error()}));
  // Empty entries are dropped, and the rest are joined with a newline in input order: a, then b.
  Error j = joinErrors({a, Error(), b});
  EXPECT_EQ(j.Message(), "a\nb");
  EXPECT_TRUE(j.Is(a));
  EXPECT_TRUE(j.Is(b));
}

TEST_P(WalkTest, EmptyGraphSucceedsWithoutCallingWorker) {
  auto g = BuildGraph({});
  int calls = 0;
  // An empty Error converts to false, so EXPECT_FALSE means the walk succeeded.
  EXPECT_FALSE(
      RunWalk(GetParam(), g, sync::Background(), [&](const sync::Context&, const std::string&) {
        ++calls;
        return Error();
      }));
  EXPECT_EQ(calls, 0);
}

TEST_P(WalkTest, EveryVertexRunsOnceAfterItsPredecessors) {
  auto g = Diamond();
  Recorder rec(g);
  // Every vertex succeeds, so all four must run exactly once and none may start early.
  EXPECT_FALSE(RunWalk(GetParam(), g, sync::Background(), rec.Succeeding()));
  EXPECT_EQ(rec.Calls(),
            (std::map<std::string, int>{{"net", 1}, {"app", 1}, {"db", 1}, {"web", 1}}));
  EXPECT_EQ(rec.Violations(), 0);
}

TEST_P(WalkTest, SiblingsRunConcurrentlyWithoutLimit) {
  // app and db each wait for the other to have started: this finishes only if they overlap.
  auto g = Diamond();
  auto app_started = sync::NewSignal();
  auto db_started = sync::NewSignal();
  // If the walk ran app and db one at a time, the first would wait forever on the other's signal.
  Error err =
      RunWalk(GetParam(), g, sync::Background(), [&](const sync::Context&, const std::string& v) {
        if (v == "app") {
          app_started->Set();
          db_started->Wait();
        } else if (v == "db") {
          db_started->Set();
          app_started->Wait();
        }
        return Error();
      });
  EXPECT_FALSE(err);
}

TEST_P(WalkTest, ConcurrencyLimitIsNeverExceeded) {
  // Twenty independent vertices plus a root.
  std::vector<std::pair<std::string, std::string>> edges;
  // The vertices are root plus v0..v19, so 21 worker calls are expected.
  for (int i = 0; i < 20; ++i) edges.emplace_back("root", fmt::format("v{}", i));
  auto g = BuildGraph(edges);
  for (int limit : {1, 3}) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> calls{0};
    Error err = RunWalk(
        GetParam(), g, sync::Background(),
        [&](const sync::Context&, const std::string&) {
          // The pre-increment gives the number of workers running, this call included.
          const int now = ++running;
          int seen = peak.load();
          // On failure, compare_exchange_weak reloads seen. The loop ends once peak is at least
          // now, so peak only grows.
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          ++calls;
          --running;
          return Error();
        },
        WithConcurrency(limit));
    EXPECT_FALSE(err);
    EXPECT_EQ(calls.load(), 21);
    // With limit 1 the peak must be 1. With limit 3 it can be up to 3, since the 20 leaves are
    // free to overlap.
    EXPECT_LE(peak.load(), limit);
  }
}

TEST(WalkAsyncTest, FailureCancelsRunningWorkersAndStartsNoDescendant) {
  auto g = Diamond();
  const Error boom = Error::New("app exploded");
  std::atomic<bool> web_ran{false};
  std::atomic<bool> db_saw_cancel{false};
  auto db_started = sync::NewSignal();
  Error err = g->WalkAsync(sync::Background(), [&](const sync::Context& ctx, const std::string& v) {
    if (v == "app") {
      // app fails only after db has started, so db is running when the failure arrives.
      db_started->Wait();
      return boom;
    }
    if (v == "db") {
      // Ends only once the walk cancels its context because app failed.
      db_started->Set();
      // db returns only when the context handed to workers is cancelled. Without that cancellation
      // the walk would hang.
      sync::WaitAny(sync::OnDone(ctx));
      db_saw_cancel = true;
    }
    if (v == "web") web_ran = true;
    return Error();
  });
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(boom));
  // WalkAsync returns the failing worker's own error, not a WalkError: the message is exactly the
  // worker's.
  EXPECT_EQ(err.Message(), "app exploded");
  EXPECT_TRUE(db_saw_cancel);
  EXPECT_FALSE(web_ran);
}

TEST(WalkWavesTest, FailuresOfAWaveAreJoinedAndTheWalkEndsAfterIt) {
  auto g = Diamond();
  const Error app_err = Error::New("app exploded");
  const Error db_err = Error::New("db exploded");
  std::atomic<bool> web_ran{false};
  // app and db share the wave after net, so both run and both fail before the walk stops.
  Error err = g->WalkWaves(sync::Background(), [&](const sync::Context&, const std::string& v) {
    if (v == "app") return app_err;
    if (v == "db") return db_err;
    if (v == "web") web_ran = true;
    return Error();
  });
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(app_err));
  EXPECT_TRUE(err.Is(db_err));
  EXPECT_THAT(err.Message(),
              ::testing::AnyOf("app exploded\ndb exploded", "db exploded\napp exploded"));
  // web belongs to the next wave, which never starts once a wave has failed.
  EXPECT_FALSE(web_ran);
}

TEST_P(WalkTest, ContinueOnErrorSkipsOnlyDescendantsOfFailures) {
  auto g = Diamond();
  const Error disk = Error::New("disk full");
  Recorder rec(g);
  Error err = RunWalk(
      GetParam(), g, sync::Background(),
      [&](const sync::Context&, const std::string& v) {
        rec.Start(v);
        // app returns before Complete, so the Recorder would count a violation if web started.
        if (v == "app") return disk;
        rec.Complete(v);
        return Error();
      },
      WithContinueOnError());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "walk failed: 1 vertices failed, 1 skipped; app: disk full; skipped: web");
  EXPECT_TRUE(err.Is(disk));
  const auto* w = err.As<WalkError<std::string>>();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->Failed.size(), 1u);
  EXPECT_TRUE(w->Failed.at("app") == disk);
  EXPECT_THAT(w->Skipped, ElementsAre("web"));
  // web is absent, which shows that a skipped vertex never reaches the worker.
  EXPECT_EQ(rec.Calls(), (std::map<std::string, int>{{"net", 1}, {"app", 1}, {"db", 1}}));
}

TEST_P(WalkTest, StopLetsRunningWorkersFinishAndStartsNothingElse) {
  auto g = Diamond();
  auto [stop_ctx, stop] = sync::WithCancel(sync::Background());
  const Error reason = Error::New("operator asked to stop");
  std::vector<std::string> ran;
  std::mutex mu;
  Error err = RunWalk(
      GetParam(), g, sync::Background(),
      [&](const sync::Context& ctx, const std::string& v) {
        // net raises the stop from inside its own worker, so net is the only vertex that starts.
        if (v == "net") stop(reason);
        std::lock_guard lock(mu);
        ran.push_back(v);
        return ctx.Err();  // the stop never cancels the workers' context
      },
      WithStopContext(stop_ctx));
  ASSERT_TRUE(err);
  // The stop reason is wrapped with a fixed prefix, and both ErrWalkStopped and the reason match
  // through Is.
  EXPECT_EQ(err.Message(), "walk stopped before completion: operator asked to stop");
  EXPECT_TRUE(err.Is(ErrWalkStopped()));
  EXPECT_TRUE(err.Is(reason));
  EXPECT_THAT(ran, ElementsAre("net"));
}

TEST_P(WalkTest, EarlierFailureTakesPrecedenceOverStop) {
  // a fails and b raises the stop in the first wave; c never starts.
  auto g = BuildGraph({{"b", "c"}}, {"a", "b", "c"});
  auto [stop_ctx, stop] = sync::WithCancel(sync::Background());
  const Error bad = Error::New("a is bad");
  // b raises the stop only after a has failed, so both walks have started a first.
  auto a_done = sync::NewSignal();
  Error err = RunWalk(
      GetParam(), g, sync::Background(),
      [&](const sync::Context&, const std::string& v) {
        if (v == "a") {
          a_done->Set();
          return bad;
        }
        if (v == "b") {
          a_done->Wait();
          stop();
        }
        if (v == "c") ADD_FAILURE() << "c started after the stop";
        return Error();
      },
      WithStopContext(stop_ctx), WithContinueOnError());
  ASSERT_TRUE(err);
  const auto* w = err.As<WalkError<std::string>>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Failed.size(), 1u);
  // Skipped stays empty because c is not below the failed vertex a. The stop only kept c from
  // starting.
  EXPECT_TRUE(w->Skipped.empty());
  EXPECT_EQ(err.Message(), "walk failed: 1 vertices failed, 0 skipped; a: a is bad");
  // The failure was recorded before the stop, so the result is the WalkError and not the stopped
  // error.
  EXPECT_FALSE(err.Is(ErrWalkStopped()));
}

TEST_P(WalkTest, CancelledParentReturnsItsReasonWithoutCallingWorker) {
  auto g = Diamond();
  // The check runs with and without continue-on-error, and both must return early in the same way.
  for (bool keep_going : {false, true}) {
    auto [ctx, cancel] = sync::WithCancel(sync::Background());
    const Error why = Error::New("interrupted");
    cancel(why);
    std::atomic<int> calls{0};
    Worker worker = [&](const sync::Context&, const std::string&) {
      ++calls;
      return Error();
    };
    Error err = keep_going ? RunWalk(GetParam(), g, ctx, worker, WithContinueOnError())
                           : RunWalk(GetParam(), g, ctx, worker);
    // The walk returns exactly the parent's cancellation reason, compared by equality, not
    // wrapped.
    EXPECT_TRUE(err == why) << err.Message();
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST_P(WalkTest, CancelDuringWalkReturnsReasonAndNoWorkerOutlivesIt) {
  // root -> 30 children; the first child cancels the parent context; all others block until
  // they see it. After the walk returns, nothing may still be running.
  std::vector<std::pair<std::string, std::string>> edges;
  for (int i = 0; i < 30; ++i) edges.emplace_back("root", fmt::format("c{}", i));
  auto g = BuildGraph(edges);
  for (int round = 0; round < 5; ++round) {
    auto [ctx, cancel] = sync::WithCancel(sync::Background());
    std::atomic<int> running{0};
    Error err = RunWalk(
        GetParam(), g, ctx,
        [&, cancel = cancel](const sync::Context& wctx, const std::string& v) {
          ++running;
          if (v == "c0") cancel();
          // Every child except root blocks until the worker context is cancelled, which shows that
          // this context follows the parent.
          if (v != "root") sync::WaitAny(sync::OnDone(wctx));
          --running;
          return Error();
        },
        WithConcurrency(8));
    // cancel() is called without a reason, so the error matches sync::ErrCanceled.
    EXPECT_TRUE(err.Is(sync::ErrCanceled)) << err.Message();
    // Zero means the walk waited for each started worker to return before it returned itself.
    EXPECT_EQ(running.load(), 0);
  }
}

// A layered random graph and a fixed set of failing vertices; every run, with any number of
// threads, must produce the same Failed and Skipped sets and respect the predecessor order.
class WalkStressTest : public ::testing::TestWithParam<Walk> {
 protected:
  // Vertices are named "layer-index". Each vertex after layer 0 gets three edges from random
  // vertices in earlier layers, so the graph has no cycle. The same seed always builds the same
  // graph.
  static G Layered(int layers, int width, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Builder<std::string> b;
    for (int l = 0; l < layers; ++l) {
      for (int i = 0; i < width; ++i) {
        const std::string v = fmt::format("{}-{}", l, i);
        b.AddVertex(v);
        if (l == 0) continue;
        for (int e = 0; e < 3; ++e) {
          const int from_layer = std::uniform_int_distribution<int>(0, l - 1)(rng);
          const int from = std::uniform_int_distribution<int>(0, width - 1)(rng);
          // Two draws can pick the same edge, and AddEdge is still expected to accept it.
          EXPECT_FALSE(b.AddEdge(fmt::format("{}-{}", from_layer, from), v));
        }
      }
    }
    return b.Resolve().value;
  }
};

INSTANTIATE_TEST_SUITE_P(Both, WalkStressTest, ::testing::Values(Walk::kAsync, Walk::kWaves),
                         WalkName);

TEST_P(WalkStressTest, ContinueOnErrorIsDeterministic) {
  // 8 layers of 12 give 96 vertices. Taking every 13th index (0, 13, …, 91) marks 8 of them as
  // failing.
  auto g = Layered(8, 12, 42);
  auto vertices = g->Vertices();
  std::set<std::string> failing;
  for (std::size_t i = 0; i < vertices.size(); i += 13) failing.insert(vertices[i]);
  // Expected: failing vertices without a failing ancestor fail; their descendants are skipped.
  std::set<std::string> want_failed, want_skipped;
  for (const auto& f : failing) {
    bool shadowed = false;
    // A failing vertex with a failing ancestor is skipped before it can run, so it never shows up
    // in Failed.
    for (const auto& a : g->Ancestors(f).value) shadowed |= failing.contains(a);
    if (!shadowed) want_failed.insert(f);
  }
  for (const auto& f : want_failed) {
    for (const auto& d : g->Descendants(f).value) want_skipped.insert(d);
  }
  std::vector<std::string> want_skipped_ordered;
  // Skipped is compared as a vector, so it must follow the order of Vertices().
  for (const auto& v : vertices) {
    if (want_skipped.contains(v)) want_skipped_ordered.push_back(v);
  }

  for (int round = 0; round < 10; ++round) {
    for (int limit : {0, 4}) {
      Recorder rec(g);
      Error err = RunWalk(
          GetParam(), g, sync::Background(),
          [&](const sync::Context&, const std::string& v) {
            rec.Start(v);
            if (failing.contains(v)) return Error::New(v + " failed");
            rec.Complete(v);
            return Error();
          },
          WithContinueOnError(), WithConcurrency(limit));
      ASSERT_TRUE(err);
      const auto* w = err.As<WalkError<std::string>>();
      ASSERT_NE(w, nullptr);
      std::set<std::string> got_failed;
      for (const auto& [v, e] : w->Failed) got_failed.insert(v);
      EXPECT_EQ(got_failed, want_failed);
      EXPECT_EQ(w->Skipped, want_skipped_ordered);
      EXPECT_EQ(rec.Violations(), 0);
      // Failing vertices still call the worker; only skipped vertices do not.
      EXPECT_EQ(rec.Calls().size(), vertices.size() - want_skipped.size());
    }
  }
}

TEST_P(WalkStressTest, AllSucceedUnderLoad) {
  // 10 layers of 20 give 200 vertices, run with no limit, a limit of 2 and a limit of 16.
  auto g = Layered(10, 20, 7);
  for (int round = 0; round < 2; ++round) {
    for (int limit : {0, 2, 16}) {
      Recorder rec(g);
      EXPECT_FALSE(
          RunWalk(GetParam(), g, sync::Background(), rec.Succeeding(), WithConcurrency(limit)));
      EXPECT_EQ(rec.Violations(), 0);
      EXPECT_EQ(rec.Calls().size(), g->NumVertices());
    }
  }
}

TEST_P(WalkStressTest, FirstFailureEndsTheWalkBeforeAnyDescendantStarts) {
  auto g = Layered(8, 12, 99);
  // This runs without continue-on-error, so the first failure ends the walk.
  const std::string bad = g->Vertices()[15];
  auto below = g->Descendants(bad).value;
  const std::set<std::string> descendants(below.begin(), below.end());
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> running{0};
    Recorder rec(g);
    Error err = RunWalk(
        GetParam(), g, sync::Background(),
        [&](const sync::Context&, const std::string& v) {
          ++running;
          rec.Start(v);
          Error e = v == bad ? Error::New("bad vertex") : Error();
          if (!e) rec.Complete(v);
          --running;
          return e;
        },
        WithConcurrency(round % 2 == 0 ? 0 : 3));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("bad vertex"));
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(rec.Violations(), 0);
    // A vertex that ran must be outside the failing vertex's descendants and must have run exactly
    // once.
    for (const auto& [v, n] : rec.Calls()) {
      EXPECT_FALSE(descendants.contains(v)) << v << " started below the failure";
      EXPECT_EQ(n, 1);
    }
  }
}

TEST(WalkAsyncStressTest, StopFromManyWorkersEndsCleanly) {
  std::vector<std::pair<std::string, std::string>> edges;
  // root fans out to m0..m39, and leaf needs all forty. Every middle worker raises the stop, often
  // at the same moment.
  for (int i = 0; i < 40; ++i) {
    edges.emplace_back("root", fmt::format("m{}", i));
    edges.emplace_back(fmt::format("m{}", i), "leaf");
  }
  auto g = BuildGraph(edges);
  for (int round = 0; round < 10; ++round) {
    auto [stop_ctx, stop] = sync::WithCancel(sync::Background());
    std::atomic<bool> leaf_ran{false};
    Error err = g->WalkAsync(
        sync::Background(),
        [&, stop = stop](const sync::Context&, const std::string& v) {
          if (v == "leaf") leaf_ran = true;
          // Many calls to stop() at once must leave one stopped result, and leaf, which needs
          // every m, never runs.
          if (v != "root") stop();
          return Error();
        },
        WithStopContext(stop_ctx), WithConcurrency(round % 2 == 0 ? 0 : 5));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(ErrWalkStopped()));
    // stop() is called without a reason, so the wrapped cause is sync::ErrCanceled.
    EXPECT_TRUE(err.Is(sync::ErrCanceled));
    EXPECT_FALSE(leaf_ran);
  }
}

}  // namespace
}  // namespace stratoweft::dag
