#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/spawned_call.hpp"
#include "zevrindb/core/signal.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Holds blocking work until opened.
struct Gate {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = promise->get_future().share();
  void open() const { promise->set_value(); }
};

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  io.restart();
  return future.get();
}

TEST(BlockingPoolTest, RunsOffTheCallingThreadAndHandsBackResultsAndExceptions) {
  asio::io_context io;
  BlockingPool pool(4);
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(run(io, run_blocking(pool, [] { return std::this_thread::get_id(); })), caller);

  std::atomic<int> touched = 0;
  run(io, run_blocking(pool, [&] { touched = 7; }));
  EXPECT_EQ(touched, 7);

  EXPECT_THROW(run(io, run_blocking(pool, []() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
}

TEST(BlockingPoolTest, DeadlineEndsTheWaitButNotTheCall) {
  asio::io_context io;
  BlockingPool pool(4);
  const Gate gate;
  auto call = start_blocking(pool, [opened = gate.opened] {
    opened.wait();
    return std::string("late");
  });
  const auto early = run(io, call.wait_until(std::chrono::steady_clock::now() + 20ms));
  EXPECT_FALSE(early.has_value());
  gate.open();
  ASSERT_TRUE(pool.wait_idle(10s));  // the call ends while nobody waits
  const auto later = run(io, call.wait_until(std::chrono::steady_clock::now() + 10s));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, "late");
}

TEST(BlockingPoolTest, ASecondWaitSeesACallThatEndsDuringIt) {
  asio::io_context io;
  BlockingPool pool(4);
  const Gate gate;
  auto call = start_blocking(pool, [opened = gate.opened] {
    opened.wait();
    return 5;
  });
  EXPECT_FALSE(run(io, call.wait_until(std::chrono::steady_clock::now() + 20ms)).has_value());
  const auto started = std::chrono::steady_clock::now();
  auto waiting = asio::co_spawn(io, call.wait_until(std::chrono::steady_clock::now() + 5s), asio::use_future);
  // Queued behind the wait's start on the one-thread run time, so the gate
  // opens while the second wait is parked on the call.
  asio::post(io, [gate] { gate.open(); });
  io.run();
  io.restart();
  const auto second = waiting.get();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// A coroutine spawned on the run time is waited for the same way: the
// deadline ends only the wait, and its result or exception comes later.
TEST(SpawnedCallTest, DeadlineEndsTheWaitAndTheResultOrExceptionComesLater) {
  asio::io_context io;
  const Signal go;
  auto answer = [](Signal go) -> asio::awaitable<int> {
    co_await go.wait();
    co_return 42;
  };
  auto failure = [](Signal go) -> asio::awaitable<int> {
    co_await go.wait();
    throw std::runtime_error("boom");
  };
  SpawnedCall<int> answered(io.get_executor(), answer(go));
  SpawnedCall<int> failed(io.get_executor(), failure(go));
  // The coroutines wait for `go` on the run time, so it is raised there.
  auto early = [&]() -> asio::awaitable<std::optional<int>> {
    auto waited = co_await answered.wait_until(std::chrono::steady_clock::now() + 20ms);
    go.raise();
    co_return waited;
  };
  EXPECT_FALSE(run(io, early()).has_value());
  EXPECT_EQ(run(io, answered.wait_until(std::chrono::steady_clock::now() + 10s)), 42);
  EXPECT_THROW(run(io, failed.wait_until(std::chrono::steady_clock::now() + 10s)), std::runtime_error);
}

TEST(BlockingPoolTest, ACancelledWaiterIsToldSoAndTheCallGoesOn) {
  asio::io_context io;
  BlockingPool pool(2);
  const Gate gate;
  auto call = start_blocking(pool, [opened = gate.opened] {
    opened.wait();
    return 3;
  });
  asio::cancellation_signal cancel;
  auto waited = asio::co_spawn(io, call.wait_until(std::chrono::steady_clock::now() + 10s),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  io.restart();
  EXPECT_THROW(waited.get(), boost::system::system_error);
  gate.open();
  EXPECT_EQ(run(io, call.wait()), 3);
}

TEST(BlockingPoolTest, AHungCallDoesNotHoldBackOthers) {
  asio::io_context io;
  BlockingPool pool(8);
  const Gate gate;
  auto hung = start_blocking(pool, [opened = gate.opened] {
    opened.wait();
    return 1;
  });
  EXPECT_EQ(run(io, run_blocking(pool, [] { return 2; })), 2);
  gate.open();
  EXPECT_EQ(run(io, hung.wait()), 1);
}

TEST(BlockingPoolTest, QueuesBeyondTheThreadLimitAndIdleThreadsEnd) {
  BlockingPool pool(2, 50ms);
  std::latch all_started(1);
  std::atomic<int> done = 0;
  const Gate gate;
  for (int i = 0; i < 6; ++i) {
    pool.submit([&, opened = gate.opened] {
      opened.wait();
      if (++done == 6) all_started.count_down();
    });
  }
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  all_started.wait();
  zevrindb::testing::wait_until([&] { return pool.thread_count() == 0; }, 10s);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, WaitIdleLastsUntilQueuedAndRunningCallsEnd) {
  BlockingPool pool(1);
  EXPECT_TRUE(pool.wait_idle(0ms));
  const Gate gate;
  std::atomic<int> done = 0;
  for (int i = 0; i < 2; ++i) {
    pool.submit([&, opened = gate.opened] {
      opened.wait();
      ++done;
    });
  }
  EXPECT_FALSE(pool.wait_idle(50ms));
  gate.open();
  EXPECT_TRUE(pool.wait_idle(10s));
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace zevrindb::core
