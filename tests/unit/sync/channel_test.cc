/*
 * Tests Channel in rendezvous form (capacity 0) and buffered form, alone and through WaitAny with
 * OnSend, OnReceive and OnDeadline cases. Blocking is proved by reading the sender thread's state
 * from /proc rather than by sleeping, and Eventually polls until a condition holds. Watchdog
 * guards the tight exchanges, so a lost wake-up aborts the test instead of hanging it. A
 * parameterised stress test checks that several producers and consumers see every value once and
 * each producer's values in order.
 */
#include "sync/channel.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/signal.h"
#include "support/deadline.h"
#include "sync/thread.h"

namespace stratoweft::sync {
namespace {

using std::chrono::milliseconds;
using stratoweft::testing::AbortHungTest;
using stratoweft::testing::Eventually;
using stratoweft::testing::kEventDeadline;
using stratoweft::testing::Watchdog;

// True when the thread `tid` of this process is asleep (blocked in the kernel), read from its
// state in /proc.
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name inside the parentheses may itself contain ')' or spaces. The state letter
  // sits two bytes after the last ')'.
  const auto paren = text.rfind(')');
  // 'S' is the kernel's interruptible sleep. An unreadable or short file yields false.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// True when a send of `value` would complete right now.
template <typename T>
bool SendsAtOnce(Channel<T>& channel, T value) {
  // WaitAny returns the index of the case that completes. A deadline of now has already passed, so
  // index 0 (the send) wins only if it can complete without waiting.
  return WaitAny(OnSend(channel, value), OnDeadline(std::chrono::steady_clock::now())) == 0;
}

TEST(ChannelTest, RendezvousSendWaitsForAReceiver) {
  Channel<int> channel;
  // A rendezvous channel holds nothing, so with no receiver the deadline wins and Size stays 0.
  EXPECT_FALSE(SendsAtOnce(channel, 1));  // nobody receives
  EXPECT_EQ(channel.Size(), 0u);

  auto returned = NewSignal();
  bool sent = false;
  // Atomic because the sender writes it while the main thread polls it.
  std::atomic<pid_t> sender_tid = 0;
  Thread sender = StartThread([&] {
    sender_tid = gettid();
    sent = channel.Send(7);
    returned->Set();
  });
  // Nothing else puts the sender to sleep: once it sleeps, it waits inside Send. A Send that
  // returned without a receiver sets `returned` instead.
  ASSERT_TRUE(Eventually([&] {
    return returned->WaitFor(milliseconds(0)) || (sender_tid != 0 && Asleep(sender_tid));
  })) << "the sender neither returned nor blocked";
  EXPECT_FALSE(returned->WaitFor(milliseconds(0))) << "Send returned without a receiver";
  EXPECT_EQ(channel.Receive(), 7);
  // The wait is bounded by kEventDeadline, so a missing wake-up fails the test instead of hanging
  // it.
  EXPECT_TRUE(returned->WaitFor(kEventDeadline)) << "Send did not return after the receive";
  sender.Join();
  // sent is read only after Join, so this read does not race the sender's write.
  EXPECT_TRUE(sent);
}

// On a rendezvous channel TryReceive returns a value only while a sender is waiting, and nullopt
// when none is or once the channel is closed.
TEST(ChannelTest, TryReceiveTakesOnlyWhatIsOfferedNow) {
  Channel<std::string> channel;
  EXPECT_EQ(channel.TryReceive(), std::nullopt);
  Thread sender = StartThread([&] { channel.Send("offered"); });
  // Spins until the sender is blocked in Send: only then is there something to take.
  std::optional<std::string> got;
  // The assignment inside the lambda keeps the value from the call that succeeded.
  ASSERT_TRUE(Eventually([&] { return (got = channel.TryReceive()).has_value(); }))
      << "the sender never offered its value";
  sender.Join();
  EXPECT_EQ(got, "offered");
  channel.Close();
  EXPECT_EQ(channel.TryReceive(), std::nullopt);
}

TEST(ChannelTest, BufferedChannelKeepsOrderAndBlocksWhenFull) {
  // Capacity 2: two sends return at once, and the third must wait for room.
  Channel<int> channel(2);
  EXPECT_EQ(channel.Capacity(), 2u);
  EXPECT_TRUE(channel.Send(1));
  EXPECT_TRUE(channel.Send(2));
  EXPECT_EQ(channel.Size(), 2u);
  EXPECT_FALSE(SendsAtOnce(channel, 3));

  Thread sender = StartThread([&] { channel.Send(3); });
  EXPECT_EQ(channel.Receive(), 1);  // makes room: the blocked value queues up behind 2
  // Join comes after the receive because the sender can finish only once a slot frees.
  sender.Join();
  EXPECT_EQ(channel.Receive(), 2);
  EXPECT_EQ(channel.Receive(), 3);
  EXPECT_EQ(channel.TryReceive(), std::nullopt);
}

// Close is idempotent. Send afterwards returns false, buffered values are still received in order,
// and then every Receive gives nullopt.
TEST(ChannelTest, CloseDrainsBufferThenReportsEnd) {
  Channel<int> channel(3);
  channel.Send(1);
  channel.Send(2);
  channel.Close();
  channel.Close();
  EXPECT_TRUE(channel.Closed());
  EXPECT_FALSE(channel.Send(3));
  EXPECT_EQ(channel.Receive(), 1);
  EXPECT_EQ(channel.Receive(), 2);
  EXPECT_EQ(channel.Receive(), std::nullopt);
  EXPECT_EQ(channel.Receive(), std::nullopt);

  // Starting at 42 shows that the select writes nullopt into out. It completes at once because the
  // channel is closed and drained.
  std::optional<int> out = 42;
  EXPECT_EQ(WaitAny(OnReceive(channel, out)), 0);
  EXPECT_EQ(out, std::nullopt);
}

TEST(ChannelTest, CloseReleasesBlockedReceiversAndSenders) {
  struct Case {
    std::size_t capacity;
    bool receiver;  // which side blocks
  };
  for (const Case c : {Case{0, true}, Case{0, false}, Case{1, true}, Case{1, false}}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " receiver " << c.receiver);
    auto channel = MakeChannel<std::string>(c.capacity);
    // A sender blocks on capacity 1 only when the buffer is already full.
    if (!c.receiver && c.capacity > 0) channel->Send("buffered");
    // These start values make each outcome visible: received must be reset to nullopt, sent set to
    // false, and value left unchanged by the failed send.
    std::optional<std::string> received = "stale";
    std::string value = "kept";
    bool sent = true;
    Thread blocked = StartThread([&] {
      if (c.receiver) {
        WaitAny(OnReceive(channel, received));
      } else {
        WaitAny(OnSend(channel, value, &sent));
      }
    });
    // The thread may not be waiting yet when Close runs; the expectations below are the same in
    // either order.
    channel->Close();
    blocked.Join();
    if (c.receiver) {
      EXPECT_EQ(received, std::nullopt);
    } else {
      EXPECT_FALSE(sent);
      EXPECT_EQ(value, "kept");
      if (c.capacity > 0) {
        // A value buffered before Close is still delivered after it.
        EXPECT_EQ(channel->Receive(), "buffered");
      }
      EXPECT_EQ(channel->Receive(), std::nullopt);
    }
  }
}

TEST(ChannelTest, MoveOnlyValues) {
  // unique_ptr cannot be copied, so Send and Receive must move the value.
  Channel<std::unique_ptr<int>> channel(1);
  EXPECT_TRUE(channel.Send(std::make_unique<int>(5)));
  auto got = channel.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 5);
}

TEST(ChannelTest, PingPongHandsOverEveryValue) {
  // Two rendezvous channels in a tight exchange: a lost wake-up would hang here.
  Channel<int> ping;
  Channel<int> pong;
  constexpr int kRounds = 5000;
  Watchdog watchdog("end of the ping-pong", AbortHungTest);
  Thread echo = StartThread([&] {
    while (auto v = ping.Receive()) pong.Send(*v + 1);
    // Closing pong lets the main thread's final Receive end with nullopt.
    pong.Close();
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(ping.Send(i));
    ASSERT_EQ(pong.Receive(), i + 1);
  }
  ping.Close();
  EXPECT_EQ(pong.Receive(), std::nullopt);
  echo.Join();
}

// Buffer size and the counts of producer and consumer threads for one stress run.
struct StressCase {
  std::size_t capacity;
  int producers;
  int consumers;
};

class ChannelStressTest : public ::testing::TestWithParam<StressCase> {};

TEST_P(ChannelStressTest, EveryValueIsReceivedExactlyOnce) {
  const StressCase c = GetParam();
  constexpr int kPerProducer = 400;
  Watchdog watchdog("end of the exchange", AbortHungTest);
  Channel<int> channel(c.capacity);
  // One counter per value sent; values run from 0 to producers × 400 − 1. The counters are atomic
  // because consumers update them concurrently.
  std::vector<std::atomic<int>> seen(c.producers * kPerProducer);
  std::vector<Thread> producers;
  std::vector<Thread> consumers;
  for (int p = 0; p < c.producers; ++p) {
    producers.push_back(StartThread([&, p] {
      for (int i = 0; i < kPerProducer; ++i) channel.Send(p * kPerProducer + i);
    }));
  }
  for (int k = 0; k < c.consumers; ++k) {
    consumers.push_back(StartThread([&] {
      // Indexed by producer (value / 400). 16 slots cover every case below, which has at most 4
      // producers.
      int last_per_producer[16];
      std::fill(std::begin(last_per_producer), std::end(last_per_producer), -1);
      while (auto v = channel.Receive()) {
        seen[*v].fetch_add(1);
        // Values of one producer arrive in the order sent.
        int& last = last_per_producer[*v / kPerProducer];
        EXPECT_LT(last, *v);
        last = *v;
      }
    }));
  }
  // Producers are joined before Close, so no Send meets a closed channel. Consumers then drain
  // what is left and leave on nullopt.
  for (auto& t : producers) t.Join();
  channel.Close();
  for (auto& t : consumers) t.Join();
  // A count of 0 means a value was lost; 2 means it was delivered twice.
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "value " << i;
}

// The cases cover rendezvous with many threads per side, a one-slot buffer, a buffer larger than
// the consumer count, and a single producer feeding six consumers.
INSTANTIATE_TEST_SUITE_P(Capacities, ChannelStressTest,
                         ::testing::Values(StressCase{0, 4, 4}, StressCase{1, 4, 2},
                                           StressCase{8, 2, 4}, StressCase{0, 1, 6}));

}  // namespace
}  // namespace stratoweft::sync
