// The options the SQL Server driver uses: an error sink, a minimum of idle
// connections, retried connects and lending the connection idle longest.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/pool/pool.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::pool {
namespace {

using namespace std::chrono_literals;

struct Server {
  std::atomic<int> open{0};
  std::atomic<int> next_id{1};
  std::atomic<int> refuse_next{0};  // connects to refuse before accepting again; -1: all
  std::atomic<int> connects{0};
  std::mutex mutex;
  std::vector<std::string> sunk;

  std::vector<std::string> errors() {
    std::lock_guard lock(mutex);
    return sunk;
  }
};

struct FakeServerConn {
  explicit FakeServerConn(Server* s) : server(s), id(s->next_id++) { ++server->open; }
  ~FakeServerConn() { --server->open; }
  Server* server;
  int id;
  bool broken = false;
};

using ServerConn = std::unique_ptr<FakeServerConn>;
using TestPool = Pool<ServerConn, std::string>;

FakeServerConn& server_conn(TestPool::Lease& lease) { return **lease; }

PoolHooks<ServerConn, std::string> hooks(Server& server) {
  PoolHooks<ServerConn, std::string> h;
  h.connect = [&server](Clock::time_point) -> std::expected<ServerConn, std::string> {
    ++server.connects;
    const int refuse = server.refuse_next.load();
    if (refuse < 0) return std::unexpected(std::string("refused"));
    if (refuse > 0) {
      --server.refuse_next;
      return std::unexpected(std::string("refused"));
    }
    return std::make_unique<FakeServerConn>(&server);
  };
  h.validate = [](ServerConn& c) -> std::expected<void, std::string> {
    if (c->broken) return std::unexpected("broken " + std::to_string(c->id));
    return {};
  };
  h.error_sink = [&server](const std::string& e) {
    std::lock_guard lock(server.mutex);
    server.sunk.push_back(e);
  };
  return h;
}

PoolOptions options(Clock::duration acquire_timeout = 2s) {
  PoolOptions o;
  o.max_connections = 3;
  o.min_connections = 0;
  o.min_idle = 1;
  o.acquire_timeout = acquire_timeout;
  o.connect_retry_pause = 20ms;
  o.failed_open_pause = 60s;
  o.maintenance_interval = 20ms;
  return o;
}

template <typename Pred>
bool eventually_within_10s(Pred pred) {
  return zevrindb::testing::wait_until([&] { return static_cast<bool>(pred()); }, 10s);
}

TEST(PoolOptions, KeepsOneConnectionIdleBesideTheLentOnes) {
  Server server;
  auto pool = *TestPool::create(options(), hooks(server));
  EXPECT_EQ(server.open, 1);
  auto a = pool->acquire();
  ASSERT_TRUE(a);
  ASSERT_TRUE(eventually_within_10s([&] { return server.open == 2 && pool->idle_count() == 1u; }));
  auto b = pool->acquire();
  auto c = pool->acquire();
  ASSERT_TRUE(b && c);
  EXPECT_TRUE(eventually_within_10s([&] { return server.open == 3; }));
  // Closing one makes the maintenance thread open its replacement: once it
  // has, its earlier passes are over, and none opened a fourth.
  c->detach();
  ASSERT_TRUE(eventually_within_10s([&] { return server.connects == 4 && server.open == 3; }));
  EXPECT_EQ(server.connects, 4) << "the maximum bounds the idle minimum";
  EXPECT_EQ(pool->size(), 3u);
}

TEST(PoolOptions, LendsTheConnectionIdleLongestWhenAsked) {
  for (const bool oldest : {true, false}) {
    Server server;
    PoolOptions o = options();
    o.lend_oldest_idle = oldest;
    o.min_idle = 0;
    auto pool = *TestPool::create(o, hooks(server));
    auto a = pool->acquire();
    auto b = pool->acquire();
    const int first = server_conn(*a).id;
    const int second = server_conn(*b).id;
    a = {};
    b = {};
    auto next = pool->acquire();
    EXPECT_EQ(server_conn(*next).id, oldest ? first : second) << oldest;
  }
}

TEST(PoolOptions, RetriedConnectsLetCreateSucceedAndReportNothing) {
  Server server;
  server.refuse_next = 3;
  PoolOptions o = options();
  o.retry_connect = true;
  auto pool = TestPool::create(o, hooks(server));
  ASSERT_TRUE(pool);
  EXPECT_EQ(server.connects, 4);
  EXPECT_TRUE(server.errors().empty()) << "errors while the pool is built go back to its creator";

  Server never;
  never.refuse_next = -1;
  o.acquire_timeout = 300ms;
  auto failed = TestPool::create(o, hooks(never));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PoolErrorKind::Connect);
  EXPECT_EQ(failed.error().cause, "refused");
  EXPECT_GT(never.connects, 1);
}

TEST(PoolOptions, WithASinkAFailedConnectWaitsOutTheAcquireTimeOut) {
  for (const bool retry : {false, true}) {
    Server server;
    PoolOptions o = options(500ms);
    o.min_idle = 0;
    o.retry_connect = retry;
    auto pool = *TestPool::create(o, hooks(server));
    {
      auto lease = pool->acquire();
      server_conn(*lease).broken = true;
    }  // fails its validation at the next check-out
    server.refuse_next = -1;
    const int before = server.connects;
    auto lease = pool->acquire();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().kind, PoolErrorKind::TimedOut) << retry;
    const auto errors = server.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "broken 1");
    if (retry) {
      EXPECT_GT(server.connects - before, 1);
    } else {
      EXPECT_EQ(server.connects - before, 1) << "a refused connect is not tried again";
      EXPECT_EQ(errors, (std::vector<std::string>{"broken 1", "refused"}));
    }
  }
}

TEST(PoolOptions, AWaiterThatCouldNotConnectTakesAConnectionGivenBack) {
  Server server;
  PoolOptions o = options(5s);
  o.min_idle = 0;
  o.max_connections = 2;
  auto pool = *TestPool::create(o, hooks(server));
  auto held = pool->acquire();
  ASSERT_TRUE(held);
  const int held_id = server_conn(*held).id;
  server.refuse_next = -1;
  std::thread giver([&] {
    eventually_within_10s([&] { return pool->waiting() == 1u; });
    held = {};
  });
  auto lease = pool->acquire();
  giver.join();
  ASSERT_TRUE(lease);
  EXPECT_EQ(server_conn(*lease).id, held_id);
}

}  // namespace
}  // namespace zevrindb::pool
