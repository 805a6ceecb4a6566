// Bounded shutdown of the real server start-up with query sockets open.
#include <gtest/gtest.h>

#include <future>

#include "support/run_time.hpp"
#include "support/scoped_env.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/startup.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::WsClient;

TEST(WebSocketShutdown, OpenSocketsAreClosedWithGoingAwayWithinTheBudget) {
  // Declared first and so destroyed last, after the environment settings and the server handle
  // that refer to paths inside it.
  zevrindb::testing::TempDir data;
  // These variables have to be in place before the server starts, so that it works in the
  // temporary directory.
  ScopedEnv data_dir{"ZEVRINDB_DATA_DIR", (data.path() / "data").string()};
  ScopedEnv session_file{"ZEVRINDB_SESSION_FILE", (data.path() / "sessions.json").string()};
  ScopedEnv storage_kind{"ZEVRINDB_STORAGE", std::nullopt};
  core::logging::LogCapture capture;
  testing::RunTime run_time;

  ServerConfig config;
  config.standalone = true;
  config.desktop_app = true;
  auto started = run_time.run(start_server(std::move(config)));
  ASSERT_TRUE(started) << started.error();
  ServerHandle handle = std::move(*started);
  // The session is created directly in the running server's engine, so no sign-in request is
  // needed; its token then goes into the cookie of both sockets.
  auto token = run_time.run(handle.engine->session_manager()->create_session_with_ttl(
      core::json::JsonValue(core::json::JsonObject{}), 120));
  ASSERT_TRUE(token);

  const std::vector<testing::Header> cookie = {{"cookie", "zevrindb_session=" + token->value()}};
  auto first = WsClient::open(handle.local_addr.port, "/api/ws/query", cookie);
  auto second = WsClient::open(handle.local_addr.port, "/api/ws/query", cookie);
  ASSERT_TRUE(first && second);

  // Shutdown runs on another thread because this one has to keep reading: the clients take part in
  // the closing handshake during their reads. The handle is moved from and must not be used
  // afterwards.
  auto stopped = std::async(std::launch::async, [&] { run_time.run(std::move(handle).shutdown_within(3s)); });
  for (auto* socket : {first.get(), second.get()}) {
    testing::WsRead end = socket->read();
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.close_code, std::optional<std::uint16_t>(1001));
  }
  // run() throws when the shutdown hangs.
  EXPECT_NO_THROW(stopped.get());
  // A shutdown that finished but logged a message containing "exceeded" fails here as well.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("exceeded"), std::string::npos) << event.message;
  }
}

}  // namespace
}  // namespace zevrindb::server
