// Bounded shutdown of the real server start-up while a query socket runs a
// long PostgreSQL statement and another waits for its first message.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/run_time.hpp"
#include "support/scoped_env.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/startup.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

// Shutdown is judged from both ends: each socket must read a close with code 1001 (going away),
// and no log message may contain "exceeded". The long statement sleeps 60 s while shutdown gets 3
// s, so it cannot simply finish in time.
TEST(WsShutdown, SocketsBusyOrIdleDoNotHoldUpShutdown) {
  // Declared first and so destroyed last: the directory outlives everything below that points into
  // it.
  zevrindb::testing::TempDir data;
  ScopedEnv data_dir{"ZEVRINDB_DATA_DIR", (data.path() / "data").string()};
  ScopedEnv session_file{"ZEVRINDB_SESSION_FILE", (data.path() / "sessions.json").string()};
  ScopedEnv storage_kind{"ZEVRINDB_STORAGE", std::nullopt};
  core::logging::LogCapture capture;
  RunTime run_time;

  ServerConfig config;
  config.standalone = true;
  config.desktop_app = true;
  auto started = run_time.run(start_server(std::move(config)));
  ASSERT_TRUE(started) << started.error();
  ServerHandle handle = std::move(*started);
  sdk::ZevrinDb& engine = *handle.engine;
  const auto pg = zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres);
  auto token = run_time.run(engine.connector().connect_with_context_inner(pg, {}));
  ASSERT_TRUE(token) << token.error().message();
  // A second session for counting, so the check does not depend on the session that is busy
  // sleeping.
  auto watcher = run_time.run(engine.connector().connect_with_context_inner(pg, {}));
  ASSERT_TRUE(watcher) << watcher.error().message();

  const std::vector<Header> cookie = {{"cookie", "zevrindb_session=" + *token}};
  auto idle = WsClient::open(handle.local_addr.port, "/api/ws/query", cookie);
  auto busy = WsClient::open(handle.local_addr.port, "/api/ws/query", cookie);
  ASSERT_TRUE(idle && busy);
  busy->send_text(R"({"sql":"SELECT pg_sleep(60) AS zevrindb_ws_shutdown"})");
  // The LIKE pattern is anchored at the start. The counting statement contains the same text, but
  // begins with "SELECT COUNT", so it does not count itself.
  const auto running = [&] {
    auto counted = run_time.run(engine.query_execution().execute_query(
        *watcher,
        "SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(60) AS zevrindb_ws_shutdown%'"));
    // A failed count reads as "not running yet", and the polling goes on.
    if (!counted) return false;
    const auto& rows = std::get<core::QueryResult>(counted->value).rows;
    return !rows.empty() && rows[0][0] != core::CellValue::integer(0);
  };
  // Without this wait, shutdown could begin before the statement does, and the busy socket would
  // be just another idle one.
  ASSERT_TRUE(zevrindb::testing::eventually(running)) << "the long statement never started";

  // Runs on its own thread because the reads below wait for the closes that shutdown sends. The
  // handle is moved from there, so nothing after this line may use it.
  auto stopped = std::async(std::launch::async, [&] { run_time.run(std::move(handle).shutdown_within(3s)); });
  for (auto* socket : {idle.get(), busy.get()}) {
    const WsRead end = socket->read();
    EXPECT_TRUE(end.ended) << end.data;
    EXPECT_EQ(end.close_code, std::optional<std::uint16_t>(1001));
  }
  // Waits for shutdown to finish and rethrows what it threw, so the log is complete when it is
  // searched.
  EXPECT_NO_THROW(stopped.get());
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("exceeded"), std::string::npos) << event.message;
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
