/*
 * Exercises bounded, unbounded and rendezvous channels for order, refusal, closure and timeouts.
 * Cases that expect a timeout run on a VirtualClock, so the wait takes no real time and its length
 * can be compared exactly. Several cases with a second thread sleep 5 ms there, which gives the
 * main thread time to block first. An end is closed by moving it into a local that dies at once.
 */
#include "tambrelo/concurrency/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, KeepsOrderAndRefusesWhenFullWithoutTakingTheValue) {
  auto [tx, rx] = bounded_channel<std::string>(2);
  std::string a = "a", b = "b", c = "c";
  EXPECT_EQ(tx.try_send(std::move(a)), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(std::move(b)), SendStatus::Sent);
  // std::move is only a cast, so a refused send can leave the string untouched; that is what lets
  // the same c be sent again below.
  EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::Full);
  EXPECT_EQ(c, "c");  // still the caller's
  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::Sent);
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().value(), "c");
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(BoundedChannel, DroppedReceiverClosesSendersAndReleasesQueuedValues) {
  auto ends = bounded_channel<std::shared_ptr<int>>(4);
  auto tracked = std::make_shared<int>(7);
  ends.sender.try_send(std::shared_ptr<int>(tracked));
  // One reference is held here and one by the queue. Dropping the receiver must bring the count
  // back to 1 although the sender is still alive.
  EXPECT_EQ(tracked.use_count(), 2);
  { auto gone = std::move(ends.receiver); }
  EXPECT_EQ(tracked.use_count(), 1);
  auto again = tracked;
  EXPECT_EQ(ends.sender.try_send(std::move(again)), SendStatus::Closed);
  EXPECT_EQ(again, tracked);
  EXPECT_FALSE(ends.sender.receiver_alive());
  EXPECT_FALSE(ends.sender.send(std::move(again)));
}

TEST(BoundedChannel, ClosesForTheReceiverOnlyAfterTheLastSenderAndTheLastValue) {
  auto ends = bounded_channel<int>(4);
  // A copied sender is a second owner, so the channel has to stay open until both copies are gone.
  auto second = ends.sender;
  ends.sender.try_send(1);
  { auto gone = std::move(ends.sender); }
  EXPECT_EQ(ends.receiver.try_recv().value(), 1);
  EXPECT_EQ(ends.receiver.try_recv().error(), RecvError::Empty);  // one sender is left
  second.try_send(2);
  { auto gone = std::move(second); }
  EXPECT_EQ(ends.receiver.try_recv().value(), 2);
  EXPECT_EQ(ends.receiver.try_recv().error(), RecvError::Closed);
  // Closure is reported as such even by a timed receive, not as TimedOut.
  EXPECT_EQ(ends.receiver.recv_for(1s).error(), RecvError::Closed);
}

TEST(BoundedChannel, TimedReceiveWaitsExactlyItsTimeOnTheInjectedClock) {
  auto clock = std::make_shared<VirtualClock>();
  auto [tx, rx] = bounded_channel<int>(1, clock);
  const Instant start = clock->now();
  // Nothing is queued and no other thread exists, so only the virtual clock's own jump to the
  // deadline can end this wait.
  EXPECT_EQ(rx.recv_for(750us).error(), RecvError::TimedOut);
  EXPECT_EQ(clock->now() - start, 750us);

  tx.try_send(5);
  EXPECT_EQ(rx.recv_for(750us).value(), 5);
  EXPECT_EQ(clock->now() - start, 750us);  // a waiting value costs no time
}

TEST(BoundedChannel, BlockingSendWaitsForRoomAndBlockedReceiveWakesOnClosure) {
  // With a capacity of 1 the first value fills the channel, so the second send has to wait for the
  // consumer.
  auto [tx, rx] = bounded_channel<int>(1);
  tx.try_send(1);
  std::thread consumer([&rx] {
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rx.recv().value(), 1);
  });
  EXPECT_TRUE(tx.send(2));  // returns once the consumer made room
  consumer.join();
  EXPECT_EQ(rx.try_recv().value(), 2);

  std::thread closer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    auto gone = std::move(sender);
  });
  // The closer thread owns the only sender, so its release is what ends this receive.
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
  closer.join();
}

TEST(BoundedChannel, TimedSendGivesUpWhenNoRoomAppears) {
  auto clock = std::make_shared<VirtualClock>();
  auto [tx, rx] = bounded_channel<int>(1, clock);
  tx.try_send(1);
  int value = 2;
  EXPECT_EQ(tx.send_for(std::move(value), 3ms), SendStatus::TimedOut);
  // The clock started at origin(), so the difference is the whole time spent waiting.
  EXPECT_EQ(clock->now() - VirtualClock::origin(), 3ms);
  // Only the first value is queued; the one that timed out left nothing behind.
  EXPECT_EQ(rx.size(), 1u);
}

TEST(UnboundedChannel, NeverRefuses) {
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(tx.try_send(int{i}), SendStatus::Sent);
  }
  EXPECT_EQ(rx.size(), 10000u);
  EXPECT_EQ(rx.try_recv().value(), 0);
}

TEST(RendezvousChannel, SendReturnsOnceTheReceiverTookTheValue) {
  auto [tx, rx] = rendezvous_channel<std::string>();
  std::string taken;
  std::thread consumer([&] {
    std::this_thread::sleep_for(5ms);
    taken = rx.recv().value();
  });
  EXPECT_TRUE(tx.send(std::string("ready")));
  // The join must come before taken is read: send may return before the consumer has finished the
  // assignment.
  consumer.join();
  EXPECT_EQ(taken, "ready");
}

TEST(RendezvousChannel, AnOfferNobodyTakesIsWithdrawnAndGivenBack) {
  auto clock = std::make_shared<VirtualClock>();
  auto [tx, rx] = rendezvous_channel<std::string>(clock);
  std::string message = "ready";
  EXPECT_EQ(tx.send_for(std::move(message), 5ms), SendStatus::TimedOut);
  EXPECT_EQ(message, "ready");
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);            // nothing left behind
  // A rendezvous channel has no buffer, so without a waiting receiver even an empty one answers
  // Full.
  EXPECT_EQ(tx.try_send(std::move(message)), SendStatus::Full);  // nobody waits
}

TEST(RendezvousChannel, DroppingTheReceiverFailsAWaitingSender) {
  auto ends = rendezvous_channel<std::string>();
  std::thread dropper([receiver = std::move(ends.receiver)]() mutable {
    std::this_thread::sleep_for(5ms);
    auto gone = std::move(receiver);
  });
  std::string message = "ready";
  // Instant::max() rules out a timeout, so the result has to come from the receiver being dropped.
  EXPECT_EQ(ends.sender.send_until(std::move(message), Instant::max()), SendStatus::Closed);
  EXPECT_EQ(message, "ready");
  dropper.join();
}

TEST(RendezvousChannel, TrySendHandsOverToAWaitingReceiver) {
  auto [tx, rx] = rendezvous_channel<int>();
  std::thread consumer([&rx] { EXPECT_EQ(rx.recv_for(5s).value(), 9); });
  SendStatus status = SendStatus::Full;
  // Full only means that the consumer is not waiting yet, so the offer is repeated until it
  // arrives. Any other status ends the loop and is checked below.
  while (status == SendStatus::Full) {
    status = tx.try_send(9);
    std::this_thread::yield();
  }
  EXPECT_EQ(status, SendStatus::Sent);
  consumer.join();
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = bounded_channel<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([sender = tx, p]() mutable {
      for (int i = 0; i < 1000; ++i) {
        // The value encodes its producer and position: producer 2 at step 17 sends 2017, which the
        // reader splits into 2017 / 1000 = 2 and 2017 % 1000 = 17.
        ASSERT_TRUE(sender.send(p * 1000 + i));
      }
    });
  }
  { auto gone = std::move(tx); }
  // Starting at -1 lets each producer's first position, 0, pass the strictly greater check.
  std::vector<int> last(4, -1);
  int count = 0;
  // The loop ends when every sender is gone and the queue is empty. The original tx had to be
  // dropped above, since it would otherwise keep the channel open and this receive waiting.
  while (auto value = rx.recv()) {
    int producer = *value / 1000;
    EXPECT_GT(*value % 1000, last[producer]);  // each producer's order holds
    last[producer] = *value % 1000;
    ++count;
  }
  for (auto& t : producers) {
    t.join();
  }
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace tambrelo
