// The statement guard's lock: readers share it, a writer has it alone, and
// arrival order holds, so a writer is not starved by a stream of readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zevrindb/core/async_rw_lock.hpp"

namespace zevrindb::core {
namespace {

namespace asio = boost::asio;

TEST(AsyncRwLock, TryLocksFollowTheHolders) {
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());
  r1->unlock();
  EXPECT_FALSE(lock.try_write());
  r2.reset();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
  AsyncRwLock::WriteGuard moved = std::move(*w);
  w.reset();  // the moved-from guard releases nothing
  EXPECT_FALSE(lock.try_read());
  moved.unlock();
  EXPECT_TRUE(lock.try_read());
}

// Each task takes the lock, logs "+name", yields a few times so the others
// get to queue, logs "-name" and lets go.
struct Recorder {
  AsyncRwLock lock;
  std::vector<std::string> log;

  asio::awaitable<void> hold(std::string name, bool exclusive, int yields) {
    auto executor = co_await asio::this_coro::executor;
    std::optional<AsyncRwLock::ReadGuard> read;
    std::optional<AsyncRwLock::WriteGuard> write;
    if (exclusive)
      write.emplace(co_await lock.write());
    else
      read.emplace(co_await lock.read());
    log.push_back("+" + name);
    for (int i = 0; i < yields; ++i) co_await asio::post(executor, asio::use_awaitable);
    log.push_back("-" + name);
  }
};

TEST(AsyncRwLock, ArrivalOrderHoldsAndQueuedReadersEnterTogether) {
  asio::io_context io;
  Recorder r;
  // r1 holds; w queues behind it; r2 arrives after w and must wait for w;
  // r3 and r4 arrive after w too and enter with r2.
  asio::co_spawn(io, r.hold("r1", false, 5), asio::detached);
  asio::co_spawn(io, r.hold("w", true, 5), asio::detached);
  asio::co_spawn(io, r.hold("r2", false, 5), asio::detached);
  asio::co_spawn(io, r.hold("r3", false, 5), asio::detached);
  io.run();
  const std::vector<std::string> expected = {"+r1", "-r1", "+w", "-w", "+r2", "+r3", "-r2", "-r3"};
  EXPECT_EQ(r.log, expected);
}

TEST(AsyncRwLock, WritersExcludeEachOther) {
  asio::io_context io;
  Recorder r;
  for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, r.hold(name, true, 3), asio::detached);
  io.run();
  const std::vector<std::string> expected = {"+a", "-a", "+b", "-b", "+c", "-c"};
  EXPECT_EQ(r.log, expected);
}

}  // namespace
}  // namespace zevrindb::core
