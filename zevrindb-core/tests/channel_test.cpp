#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/channel.hpp"

namespace zevrindb::core {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::vector<std::string>> drain(ChannelReceiver<std::string>& receiver) {
  std::vector<std::string> got;
  while (std::optional<std::string> item = co_await receiver.receive()) got.push_back(std::move(*item));
  co_return got;
}

TEST(ChannelTest, ItemsArriveInOrderAndTheEndComesAfterTheLastSenderLeaves) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<std::string>(8);
  std::optional<ChannelSender<std::string>> copy(sender);
  asio::co_spawn(
      io,
      [](ChannelSender<std::string> tx) -> asio::awaitable<void> {
        for (const char* text : {"a", "b", "c"}) EXPECT_TRUE(co_await tx.send(text));
      }(std::move(sender)),
      asio::detached);
  auto result = asio::co_spawn(io, drain(receiver), asio::use_future);
  io.poll();
  // One copy is still alive, so the receiver waits on after the three items.
  ASSERT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  asio::co_spawn(
      io,
      [](ChannelSender<std::string> tx) -> asio::awaitable<void> {
        EXPECT_TRUE(co_await tx.send("d"));
      }(std::move(*copy)),
      asio::detached);
  copy.reset();
  io.run();
  EXPECT_EQ(result.get(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ChannelTest, SendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<std::string>(2);
  int sent = 0;
  std::optional<bool> last;
  // Named: a coroutine lambda's captures live in the lambda object, not the frame.
  const auto produce = [&](ChannelSender<std::string> tx) -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      if (!co_await tx.send(std::to_string(i))) {
        last = false;
        co_return;
      }
      ++sent;
    }
    last = true;
  };
  asio::co_spawn(io, produce(sender), asio::detached);
  io.poll();
  EXPECT_EQ(sent, 2);  // the third send waits for room
  EXPECT_EQ(receiver.try_receive(), "0");
  io.poll();
  EXPECT_EQ(sent, 3);

  // The producer waits again; dropping the receiver wakes it with a refusal.
  {
    auto gone = std::move(receiver);
  }
  io.run();
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(last, false);
  EXPECT_TRUE(sender.closed());
  io.restart();
  auto late = asio::co_spawn(io, sender.send("late"), asio::use_future);
  io.run();
  EXPECT_FALSE(late.get());
}

TEST(ChannelTest, TrySendDropsWhenFullOrUnheardAndWakesAWaitingReceiver) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<std::string>(2);
  auto waiting = asio::co_spawn(io, receiver.receive(), asio::use_future);
  io.poll();  // the receiver now waits
  EXPECT_TRUE(sender.try_send("a"));
  io.run();
  EXPECT_EQ(waiting.get(), "a");

  EXPECT_TRUE(sender.try_send("b"));
  EXPECT_TRUE(sender.try_send("c"));
  EXPECT_FALSE(sender.try_send("d"));  // full: dropped, nothing waits
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_EQ(receiver.try_receive(), "c");
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  {
    auto gone = std::move(receiver);
  }
  EXPECT_FALSE(sender.try_send("e"));
}

TEST(ChannelTest, ZeroCapacityStillCarriesItems) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<int>(0);
  auto sent = asio::co_spawn(io, sender.send(7), asio::use_future);
  io.run();
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(receiver.try_receive(), 7);
}

TEST(ChannelTest, ProducersAndConsumerOnDifferentThreadsLoseNothing) {
  constexpr int kPerProducer = 5000;
  asio::thread_pool producers(3);
  asio::io_context io;
  auto [sender, receiver] = make_channel<std::uint64_t>(4);
  const auto produce = [](ChannelSender<std::uint64_t> tx, std::uint64_t first) -> asio::awaitable<void> {
    for (std::uint64_t i = 0; i < kPerProducer; ++i) {
      if (!co_await tx.send(first + i)) co_return;
    }
  };
  for (std::uint64_t p = 0; p < 3; ++p) asio::co_spawn(producers, produce(sender, p * kPerProducer), asio::detached);
  {
    auto dropped = std::move(sender);
  }
  const auto consume = [](ChannelReceiver<std::uint64_t>& rx) -> asio::awaitable<std::uint64_t> {
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    while (auto item = co_await rx.receive()) {
      sum += *item;
      ++count;
    }
    EXPECT_EQ(count, 3u * kPerProducer);
    co_return sum;
  };
  auto total = asio::co_spawn(io, consume(receiver), asio::use_future);
  io.run();
  producers.join();
  const std::uint64_t n = 3 * kPerProducer;
  EXPECT_EQ(total.get(), n * (n - 1) / 2);
}

}  // namespace
}  // namespace zevrindb::core
