#include "zevrindb/pool/pool.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/wait_until.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zevrindb::pool {
namespace {

using namespace std::chrono_literals;

// What the fake connections share with the test: how many are open, the most
// that were ever open at once, and switches to make connects or tests fail.
struct World {
  std::atomic<int> open{0};
  std::atomic<int> peak{0};
  std::atomic<int> next_id{1};
  std::atomic<bool> refuse_connect{false};
  std::atomic<bool> refuse_setup{false};
};

struct FakeConn {
  FakeConn(std::shared_ptr<World> w) : world(std::move(w)), id(world->next_id++) {
    const int now = ++world->open;
    int peak = world->peak.load();
    while (now > peak && !world->peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~FakeConn() { --world->open; }
  std::shared_ptr<World> world;
  int id;
  bool alive = true;
  bool dirty = false;
};

using Conn = std::unique_ptr<FakeConn>;
using FakePool = Pool<Conn, std::string>;

FakeConn& at(FakePool::Lease& lease) { return **lease; }

PoolHooks<Conn, std::string> hooks_for(const std::shared_ptr<World>& world) {
  PoolHooks<Conn, std::string> hooks;
  hooks.connect = [world](Clock::time_point) -> std::expected<Conn, std::string> {
    if (world->refuse_connect) return std::unexpected(std::string("refused"));
    return std::make_unique<FakeConn>(world);
  };
  hooks.after_connect = [world](Conn&) -> std::expected<void, std::string> {
    if (world->refuse_setup) return std::unexpected(std::string("setup refused"));
    return {};
  };
  hooks.is_alive = [](Conn& c) { return c->alive; };
  hooks.reusable = [](Conn& c) { return !c->dirty; };
  return hooks;
}

PoolOptions small_pool(std::size_t max, std::size_t min = 1) {
  PoolOptions options;
  options.max_connections = max;
  options.min_connections = min;
  options.acquire_timeout = 2s;
  options.maintenance_interval = 20ms;
  return options;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 2000ms) {
  return zevrindb::testing::wait_until([&] { return static_cast<bool>(pred()); }, limit);
}

TEST(Pool, CreateOpensTheMinimumAndFailsWhole) {
  auto world = std::make_shared<World>();
  auto pool = FakePool::create(small_pool(5), hooks_for(world));
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->size(), 1u);
  EXPECT_EQ(world->open, 1);

  struct Case {
    bool refuse_connect;
    bool refuse_setup;
    std::string cause;
  };
  for (const Case& c : {Case{true, false, "refused"}, Case{false, true, "setup refused"}}) {
    auto failing = std::make_shared<World>();
    failing->refuse_connect = c.refuse_connect;
    failing->refuse_setup = c.refuse_setup;
    auto refused = FakePool::create(small_pool(5), hooks_for(failing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PoolErrorKind::Connect);
    EXPECT_EQ(refused.error().cause, c.cause);
    EXPECT_EQ(failing->open, 0) << "a connection whose set-up failed must be closed";
  }
}

TEST(Pool, NeverLendsMoreThanTheMaximum) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(5), hooks_for(world));
  std::vector<std::thread> threads;
  std::atomic<int> served{0};
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease);
        std::this_thread::sleep_for(1ms);  // holds the lease so that threads contend; not a wait
        ++served;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, 100);
  EXPECT_EQ(world->peak, 5);
  EXPECT_LE(pool->size(), 5u);
}

TEST(Pool, ServesWaitersInArrivalOrder) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(1), hooks_for(world));
  auto held = pool->acquire();
  ASSERT_TRUE(held);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = pool->acquire();
      ASSERT_TRUE(lease);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Each waiter is queued before the next one starts.
    ASSERT_TRUE(eventually([&] { return pool->waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held = {};
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Pool, RoomLeftByADetachedConnectionGoesToTheWaiter) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(1), hooks_for(world));
  auto held = pool->acquire();
  const int first_id = at(*held).id;
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire(); });
  ASSERT_TRUE(eventually([&] { return pool->waiting() == 1u; }));
  held->detach();
  auto lease = waiter.get();
  ASSERT_TRUE(lease);
  EXPECT_NE(at(*lease).id, first_id);
  EXPECT_EQ(world->open, 1);
}

TEST(Pool, AcquireTimeOutEndsTheWait) {
  auto world = std::make_shared<World>();
  PoolOptions options = small_pool(1);
  options.acquire_timeout = 150ms;
  auto pool = *FakePool::create(options, hooks_for(world));
  auto held = pool->acquire();
  const auto start = Clock::now();
  auto late = pool->acquire();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, PoolErrorKind::TimedOut);
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(pool->waiting(), 0u);
}

TEST(Pool, ReplacesADeadIdleConnectionBeforeLending) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(2), hooks_for(world));
  int dead_id = 0;
  {
    auto lease = pool->acquire();
    dead_id = at(*lease).id;
    at(*lease).alive = false;
  }
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(at(*lease).id, dead_id);
  EXPECT_EQ(world->open, 1);
  EXPECT_EQ(pool->size(), 1u);
}

// try_acquire runs on threads that must not block: it lends only an idle,
// live connection and otherwise returns at once, opening nothing.
TEST(Pool, TryAcquireLendsOnlyAnIdleLiveConnection) {
  auto world = std::make_shared<World>();
  // No minimum: the maintenance thread must not reopen what the test closes.
  auto pool = *FakePool::create(small_pool(1, 0), hooks_for(world));
  int first_id = 0;
  {
    auto lease = pool->try_acquire();
    ASSERT_TRUE(lease && *lease);
    first_id = at(*lease).id;
    EXPECT_FALSE(pool->try_acquire()) << "the only connection is lent";
  }

  auto held = pool->acquire();
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire(); });
  ASSERT_TRUE(eventually([&] { return pool->waiting() == 1u; }));
  held = {};  // handed straight to the waiter, never idle
  EXPECT_FALSE(pool->try_acquire());
  ASSERT_TRUE(waiter.get());

  {
    auto lease = pool->acquire();
    at(*lease).alive = false;
  }
  EXPECT_FALSE(pool->try_acquire()) << "a dead idle connection is not lent";
  EXPECT_EQ(world->open, 0) << "and it is closed";
  EXPECT_EQ(pool->size(), 0u);
  auto fresh = pool->acquire();
  ASSERT_TRUE(fresh);
  EXPECT_NE(at(*fresh).id, first_id);
}

TEST(Pool, ClosesConnectionsThatMayNotBeReused) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(2, 0), hooks_for(world));
  {
    auto lease = pool->acquire();
    at(*lease).dirty = true;
  }
  EXPECT_EQ(world->open, 0);
  EXPECT_EQ(pool->size(), 0u);
}

TEST(Pool, RetiresOldConnectionsAndRestoresTheMinimum) {
  auto world = std::make_shared<World>();
  auto clock = std::make_shared<testing::ManualClock>();
  PoolOptions options = small_pool(3, 1);
  options.max_lifetime = 1h;
  options.clock = clock;
  auto pool = *FakePool::create(options, hooks_for(world));
  const int first_id = world->next_id - 1;
  clock->advance(1h - 1ms);
  {
    auto young = pool->acquire();
    EXPECT_EQ(at(*young).id, first_id) << "retired before its lifetime";
  }
  // Past it, the idle one is retired in the background and a new one opened.
  clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return world->next_id - 1 > first_id && world->open == 1; }));

  // A lent one past its lifetime is closed when it comes back.
  auto lease = pool->acquire();
  const int lent_id = at(*lease).id;
  clock->advance(1h);
  lease = {};
  auto next = pool->acquire();
  EXPECT_NE(at(*next).id, lent_id);
}

TEST(Pool, RetiresIdleConnections) {
  auto world = std::make_shared<World>();
  auto clock = std::make_shared<testing::ManualClock>();
  PoolOptions options = small_pool(3, 0);
  options.idle_timeout = 10min;
  options.clock = clock;
  auto pool = *FakePool::create(options, hooks_for(world));
  // Lent again after 9 minutes idle, twice: lending starts the idle span anew.
  for (int round = 0; round < 2; ++round) {
    clock->advance(9min);
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(at(*lease).id, 1) << "retired before it was idle long enough";
  }
  clock->advance(10min);
  ASSERT_TRUE(eventually([&] { return pool->size() == 0u; }));
  EXPECT_EQ(world->open, 0);
}

TEST(Pool, CloseWaitsForLentConnectionsAndWakesWaiters) {
  auto world = std::make_shared<World>();
  auto pool = *FakePool::create(small_pool(1), hooks_for(world));
  auto held = pool->acquire();
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire(); });
  ASSERT_TRUE(eventually([&] { return pool->waiting() == 1u; }));

  auto closing = std::async(std::launch::async, [&] { pool->close(); });
  auto woken = waiter.get();
  ASSERT_FALSE(woken);
  EXPECT_EQ(woken.error().kind, PoolErrorKind::Closed);
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout) << "close must wait for the lent connection";

  held = {};
  closing.get();
  EXPECT_EQ(world->open, 0);
  auto after = pool->acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, PoolErrorKind::Closed);
}

TEST(Pool, LastHolderClosesTheIdleConnections) {
  auto world = std::make_shared<World>();
  {
    auto pool = *FakePool::create(small_pool(3), hooks_for(world));
    auto lease = pool->acquire();
    pool.reset();  // the lease still holds the pool
    EXPECT_EQ(world->open, 1);
  }
  EXPECT_EQ(world->open, 0);
}

}  // namespace
}  // namespace zevrindb::pool
