/*
 * Checks Semaphore and WaitAny, which blocks until one of its alternatives can complete, completes
 * only that one and returns its index. Among alternatives ready at once, the earliest in argument
 * order wins, and a deadline already passed counts as ready. The stress tests race WaitAny against
 * stops, cancellation and short timeouts to show that a losing alternative takes no slot and moves
 * no value.
 */
#include "sync/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sync/channel.h"
#include "sync/context.h"
#include "sync/semaphore.h"
#include "sync/signal.h"
#include "sync/stop.h"
#include "sync/thread.h"

namespace stratoweft::sync {
namespace {

using std::chrono::steady_clock;

TEST(SemaphoreTest, CapacityIsAtLeastOne) {
  for (long count : {-3L, 0L, 1L, 4L}) {
    Semaphore sem(count);
    // Counts below one are raised to one: -3 and 0 give a capacity of 1, while 4 stays 4.
    const long expected = count < 1 ? 1 : count;
    EXPECT_EQ(sem.Capacity(), expected);
    for (long i = 0; i < expected; ++i) EXPECT_TRUE(sem.TryAcquire());
    EXPECT_FALSE(sem.TryAcquire());
    EXPECT_EQ(sem.Available(), 0);
    sem.Release();
    EXPECT_EQ(sem.Available(), 1);
  }
}

TEST(WaitAnyTest, EmptyListReturnsAtOnce) {
  EXPECT_EQ(WaitAny(std::span<const Alternative>()), -1);
}

TEST(WaitAnyTest, EarliestReadyAlternativeInArgumentOrderWins) {
  auto set = NewSetSignal();
  auto unset = NewSignal();
  Semaphore sem(1);
  // The set signal at index 1 wins over the free slot at index 2, so the slot is not taken.
  EXPECT_EQ(WaitAny(OnSignal(unset), OnSignal(set), OnAcquire(sem)), 1);
  EXPECT_EQ(sem.Available(), 1);
  EXPECT_EQ(WaitAny(OnSignal(unset), OnAcquire(sem), OnSignal(set)), 1);
  EXPECT_EQ(sem.Available(), 0);
  // A deadline of now has already passed, so it counts as ready and wins from index 0.
  EXPECT_EQ(WaitAny(OnDeadline(steady_clock::now()), OnSignal(set)), 0);
  EXPECT_EQ(WaitAny(OnTimeout(std::chrono::hours(1)), OnSignal(set)), 1);
}

TEST(WaitAnyTest, LosingAlternativesLeaveEverythingUntouched) {
  auto winner = NewSetSignal();
  Semaphore sem(1);
  Channel<std::string> buffered(1);
  buffered.Send("waiting");
  Channel<std::string> roomy(1);
  std::optional<std::string> out = "untouched";
  std::string to_send = "mine";
  bool sent = false;

  // Only index 0 completes. The slot stays free, the buffered value stays in its channel, to_send
  // is not moved and sent stays false.
  EXPECT_EQ(WaitAny(OnSignal(winner), OnAcquire(sem), OnReceive(buffered, out),
                    OnSend(roomy, to_send, &sent)),
            0);
  EXPECT_EQ(sem.Available(), 1);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(buffered.Size(), 1u);
  EXPECT_EQ(to_send, "mine");
  EXPECT_FALSE(sent);
  EXPECT_EQ(roomy.Size(), 0u);

  // Each alternative on its own does fire.
  EXPECT_EQ(WaitAny(OnReceive(buffered, out), OnSend(roomy, to_send, &sent)), 0);
  EXPECT_EQ(out, "waiting");
  EXPECT_EQ(WaitAny(OnSend(roomy, to_send, &sent)), 0);
  EXPECT_TRUE(sent);
  EXPECT_EQ(roomy.Receive(), "mine");
}

TEST(WaitAnyTest, DeadlineFiresWhenNothingElseDoes) {
  auto never = NewSignal();
  Channel<int> channel;
  std::optional<int> out;
  EXPECT_EQ(
      WaitAny(OnSignal(never), OnReceive(channel, out), OnTimeout(std::chrono::milliseconds(2))),
      2);
  EXPECT_EQ(out, std::nullopt);
  // The earlier of two deadlines wins, wherever it stands.
  EXPECT_EQ(WaitAny(OnTimeout(std::chrono::hours(1)), OnTimeout(std::chrono::milliseconds(1))), 1);
}

TEST(WaitAnyTest, BlockedWaitIsCompletedByWhicheverAlternativeComesFirst) {
  struct Case {
    const char* name;
    int expected;
  };
  // In each case the main thread makes just one alternative ready after the waiter has started,
  // and the expected index is that alternative's position.
  for (const Case c : {Case{"signal", 0}, Case{"slot", 1}, Case{"value", 2}, Case{"receiver", 3}}) {
    SCOPED_TRACE(c.name);
    auto signal = NewSignal();
    Semaphore sem(1);
    ASSERT_TRUE(sem.TryAcquire());
    Channel<int> in;
    Channel<int> out;
    std::optional<int> received;
    int to_send = 9;
    int fired = -1;
    Thread waiter = StartThread([&] {
      fired =
          WaitAny(OnSignal(signal), OnAcquire(sem), OnReceive(in, received), OnSend(out, to_send));
    });
    switch (c.expected) {
      case 0:
        signal->Set();
        break;
      case 1:
        sem.Release();
        break;
      case 2:
        in.Send(4);
        break;
      case 3:
        EXPECT_EQ(out.Receive(), 9);
        break;
    }
    waiter.Join();
    EXPECT_EQ(fired, c.expected);
    EXPECT_EQ(sem.Available(), 0);  // released and retaken by the waiter, or never released
    EXPECT_EQ(received, c.expected == 2 ? std::optional<int>(4) : std::nullopt);
  }
}

TEST(WaitAnyTest, SameChannelForSendAndReceive) {
  Channel<int> channel(1);
  int value = 1;
  std::optional<int> out;
  // In the capacity-1 channel, an empty channel lets only the send complete. Once it is full, only
  // the receive can complete, taking back the 1.
  EXPECT_EQ(WaitAny(OnReceive(channel, out), OnSend(channel, value)), 1);  // empty: room to send
  EXPECT_EQ(WaitAny(OnSend(channel, value), OnReceive(channel, out)), 1);  // full: can receive
  EXPECT_EQ(out, 1);
}

TEST(WaitAnyStressTest, SemaphoreSlotsAreNeitherLostNorDoubled) {
  // Workers race for slots against a stop raised in the middle; acquisitions that lose to the
  // stop must not keep a slot, and no more than the capacity may ever be held.
  constexpr int kCapacity = 3;
  constexpr int kWorkers = 8;
  for (int round = 0; round < 5; ++round) {
    auto sem = NewSemaphore(kCapacity);
    auto stop = NewStop();
    std::atomic<int> held{0};
    std::atomic<int> max_held{0};
    std::atomic<int> acquisitions{0};
    std::vector<Thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.push_back(StartThread([&] {
        for (int i = 0; i < 300; ++i) {
          // A worker that loses to the stop returns without holding a slot.
          if (WaitAny(OnSignal(stop->Chan()), OnAcquire(sem)) == 0) return;
          int now = held.fetch_add(1) + 1;
          int prev = max_held.load();
          // Raises max_held to now unless another thread already stored a higher value; a failed
          // exchange reloads prev.
          while (now > prev && !max_held.compare_exchange_weak(prev, now)) {
          }
          // The 601st acquisition raises the stop while other workers may be blocked on the
          // semaphore.
          if (acquisitions.fetch_add(1) == 600) stop->Do();
          held.fetch_sub(1);
          sem->Release();
        }
      }));
    }
    for (auto& t : threads) t.Join();
    EXPECT_LE(max_held.load(), kCapacity);
    // A slot kept by an acquisition that lost to the stop would leave Available short of the
    // capacity.
    EXPECT_EQ(sem->Available(), kCapacity);
  }
}

TEST(WaitAnyStressTest, CancelledSendersAndReceiversLoseNoValue) {
  // Producers send with a way out on cancellation, consumers receive with one; a consumer cancels
  // part-way. Every value a producer saw as sent was received once, or is still buffered.
  for (std::size_t capacity : {0u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
    for (int round = 0; round < 5; ++round) {
      auto [ctx, cancel] = WithCancel(Background());
      Channel<int> channel(capacity);
      constexpr int kProducers = 4;
      constexpr int kPerProducer = 300;
      // There is one counter per value, and value p * 300 + i indexes both vectors.
      std::vector<std::atomic<int>> sent(kProducers * kPerProducer);
      std::vector<std::atomic<int>> received(kProducers * kPerProducer);
      std::atomic<int> receipts{0};
      std::vector<Thread> threads;
      for (int p = 0; p < kProducers; ++p) {
        threads.push_back(StartThread([&, p, ctx = ctx] {
          for (int i = 0; i < kPerProducer; ++i) {
            int v = p * kPerProducer + i;
            bool ok = false;
            // Index 1 means the context ended first; ok tells whether the send itself completed.
            if (WaitAny(OnSend(channel, v, &ok), OnDone(ctx)) == 1) return;
            if (ok) sent[p * kPerProducer + i].fetch_add(1);
          }
        }));
      }
      for (int k = 0; k < 3; ++k) {
        threads.push_back(StartThread([&, ctx = ctx, cancel = cancel] {
          for (;;) {
            std::optional<int> out;
            if (WaitAny(OnDone(ctx), OnReceive(channel, out)) == 0 || !out) return;
            received[*out].fetch_add(1);
            // The 501st receipt cancels the shared context part-way through.
            if (receipts.fetch_add(1) == 500) cancel();
          }
        }));
      }
      for (auto& t : threads) t.Join();
      while (auto v = channel.TryReceive()) received[*v].fetch_add(1);
      for (std::size_t i = 0; i < sent.size(); ++i) {
        // Each value is sent at most once and received exactly as often as sent. A value that lost
        // to cancellation has zero on both sides.
        ASSERT_EQ(sent[i].load(), received[i].load()) << "value " << i;
        ASSERT_LE(sent[i].load(), 1);
      }
      // Called again so the context is cancelled whatever the consumers did; a repeated call
      // leaves the first result in place.
      cancel();
    }
  }
}

TEST(WaitAnyStressTest, DeadlinesRacingHandOversLoseNoValue) {
  // Both sides give up after a very short time, so deadlines and hand-overs keep colliding: a
  // value counts as sent exactly when a receiver got it.
  Channel<int> channel;
  constexpr int kAttempts = 2000;
  std::atomic<long> sent_sum{0};
  std::atomic<long> received_sum{0};
  auto senders_done = NewSignal();
  Thread sender = StartThread([&] {
    for (int i = 1; i <= kAttempts; ++i) {
      int v = i;
      if (WaitAny(OnSend(channel, v), OnTimeout(std::chrono::microseconds(20))) == 0) {
        sent_sum.fetch_add(i);
      }
    }
    senders_done->Set();
  });
  Thread receiver = StartThread([&] {
    for (;;) {
      std::optional<int> out;
      // Index 0 adds the received value, index 2 is a timeout and loops, and index 1 ends the loop
      // once the sender is finished.
      int fired = WaitAny(OnReceive(channel, out), OnSignal(senders_done),
                          OnTimeout(std::chrono::microseconds(20)));
      if (fired == 0) received_sum.fetch_add(*out);
      if (fired == 1) return;
    }
  });
  sender.Join();
  receiver.Join();
  EXPECT_EQ(sent_sum.load(), received_sum.load());
}

TEST(WaitAnyStressTest, ManyWaitersOnSharedSignalsAndDeadlines) {
  // Waiters register with overlapping sets of signals (in different orders) while setters run.
  constexpr int kSignals = 8;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<Signal>> signals;
    for (int i = 0; i < kSignals; ++i) signals.push_back(NewSignal());
    std::atomic<int> woken{0};
    std::vector<Thread> threads;
    for (int w = 0; w < 12; ++w) {
      threads.push_back(StartThread([&, w] {
        // b - a is 2w + 1, which is odd and so never a multiple of 8, so each waiter watches two
        // different signals. For w = 2 they are 2 and 7.
        int a = w % kSignals;
        int b = (w * 3 + 1) % kSignals;
        int fired =
            WaitAny(OnSignal(signals[a]), OnSignal(signals[b]), OnTimeout(std::chrono::hours(1)));
        if (fired == 0 || fired == 1) woken.fetch_add(1);
      }));
    }
    threads.push_back(StartThread([&] {
      // One setter walks the odd indices downward and the other the even indices upward, so every
      // signal is set and waiters see the sets in varying order.
      for (int i = kSignals - 1; i >= 0; i -= 2) signals[i]->Set();
    }));
    threads.push_back(StartThread([&] {
      for (int i = 0; i < kSignals; i += 2) signals[i]->Set();
    }));
    for (auto& t : threads) t.Join();
    // All twelve waiters were woken by a signal, none by the hour-long timeout.
    EXPECT_EQ(woken.load(), 12);
  }
}

}  // namespace
}  // namespace stratoweft::sync
