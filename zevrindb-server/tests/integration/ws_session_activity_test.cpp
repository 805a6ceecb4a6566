// Socket traffic is the page's activity: a page that works over its query
// socket alone keeps its session past the 120 s idle limit, on the sessions'
// manual clock, while a session nobody uses still ends. (Both sockets go
// through the same upgrade, which counts their messages.)

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/fixture_databases.hpp"
#include "integration/route_env.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

class WsSessionActivityTest : public ::testing::Test {
 protected:
  std::unique_ptr<WsClient> open(std::string_view target, const std::string& session) {
    auto socket = WsClient::open(env.port(), target, {{"cookie", "zevrindb_session=" + session}});
    if (!socket) throw std::runtime_error("the socket did not open");
    return socket;
  }
  // Asked without renewing it.
  bool alive(const std::string& session) { return run_sync(env.engine().teardown().session_exists(session)); }
  // After the socket's last message: the socket's session lives on and
  // answers a request, the idle one has ended.
  void expect_only_the_sockets_session_alive(const std::string& active, const std::string& idle) {
    EXPECT_TRUE(alive(active));
    EXPECT_FALSE(alive(idle));
    EXPECT_EQ(env.call("POST", "/api/heartbeat", active).status, 200u);
    EXPECT_EQ(env.call("POST", "/api/heartbeat", idle).status, 401u);
  }

  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>();
  FixtureDatabases db{Kind::Sqlite};
  RouteEnv env{clock};
  std::string token = env.connect(db.connection());
  std::string idle = env.connect(db.connection());
};

// Five statements 100 s apart: 500 s, four times the limit, without a request.
TEST_F(WsSessionActivityTest, QuerySocketStatementsKeepTheSessionAlive) {
  auto socket = open("/api/ws/query", token);
  for (int i = 0; i < 5; ++i) {
    clock->advance(100s);
    const auto frames = socket->run(R"({"sql":"SELECT 1 AS one"})");
    ASSERT_FALSE(frames.empty()) << i;
    EXPECT_EQ(nlohmann::json::parse(frames.back()).at("type"), "complete") << i << ": " << frames.back();
  }
  expect_only_the_sockets_session_alive(token, idle);
}

}  // namespace
}  // namespace zevrindb::server::testing
