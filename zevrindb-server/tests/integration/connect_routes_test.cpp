// POST /api/connect and /api/connect/test over loopback against the test
// PostgreSQL server: cookies and connection groups in the desktop program and
// in server mode, connection tests, and what reaches the log.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/sign_in_answers.hpp"
#include "support/scoped_env.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using zevrindb::testing::require_env;

// Drives the two connect routes by HTTP through a SettingsWorld and then checks the result from
// the engine's side: its session count, its connection groups, its teardown and direct query
// execution. The fixtures differ in one flag, standalone or server mode, which decides whether
// connection ids and groups appear in the answers. The tests share a pattern: a first plain
// connect yields the anchor token from its cookie, and later requests send that token back to
// join, replace or fail against that session. Request bodies are built from one PostgreSQL body
// with single fields changed, so a refusal can be traced to the changed field. The last tests
// cover the connection test route, which must leave no session, cookie or file behind.
json additive_body() {
  json body = postgres_body();
  body["additive"] = true;
  return body;
}

// Throws if the body is not JSON or has no "data", so an error answer ends the test with an
// exception; hence the tests mostly assert the status first.
json data_of(const ClientResponse& answer) { return json::parse(answer.body).at("data"); }

class ConnectRoutes : public ::testing::Test {
 protected:
  // The default argument lets GoogleTest construct the fixture without arguments for TEST_F;
  // ServerModeConnect passes false instead.
  explicit ConnectRoutes(bool standalone = true) : world(options(standalone)) {}
  // Filling a group takes more connects than the desktop limit allows a minute.
  ScopedEnv connect_limit{"ZEVRINDB_CONNECT_RATE_LIMIT_MAX", "1000"};
  static WorldOptions options(bool standalone) {
    WorldOptions options;
    options.standalone = standalone;
    return options;
  }

  // Must stay declared after connect_limit: members are initialized in declaration order, so the
  // raised limit is in the environment before the world is built.
  SettingsWorld world;

  // Without a token no cookie header is sent, so the request comes from a browser with no session.
  // The headers pass through approved() before sending.
  ClientResponse post(std::string_view path, const json& body, std::optional<std::string> token = std::nullopt) {
    std::vector<Header> headers = {{"content-type", "application/json"}};
    if (token) headers.push_back({"cookie", "zevrindb_session=" + *token});
    return world.send("POST", path, world.approved(std::move(headers)), body.dump());
  }
  ClientResponse connect(json body, std::optional<std::string> token = std::nullopt) {
    return post("/api/connect", body, std::move(token));
  }
  // Asks the engine directly instead of going through a route, so it also works for group members,
  // whose tokens never reach the browser as a cookie.
  bool runs_queries(const std::string& token) {
    auto result = world.run(world.engine().query_execution().execute_query(token, "select 1 as one"));
    return result.has_value();
  }
  // A session route answers the token as a live session or 401.
  unsigned databases_status(const std::string& token) {
    return world.send("GET", "/api/databases", world.as(token)).status;
  }
};

class ServerModeConnect : public ConnectRoutes {
 protected:
  ServerModeConnect() : ConnectRoutes(false) {}
};

// Follows one browser through three connects: the first sets the anchor cookie, the additive one
// joins under it, and the plain one ends it.
TEST_F(ConnectRoutes, AdditiveConnectsJoinTheGroupAndPlainOnesReplaceTheSession) {
  const auto first = connect(postgres_body());
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(data_of(first).at("database_type"), "postgres");
  const std::string first_id = data_of(first).at("connection_id");
  EXPECT_TRUE(first_id.starts_with("c_")) << first_id;
  const auto anchor = cookie_token(first);
  ASSERT_TRUE(anchor);

  const json additive = additive_body();
  const auto joined = connect(additive, anchor);
  ASSERT_EQ(joined.status, 200u) << joined.body;
  // The browser keeps using the anchor's cookie; a new cookie here would move it off the group it
  // just joined.
  EXPECT_FALSE(joined.header("set-cookie"));
  const std::string joined_id = data_of(joined).at("connection_id");
  EXPECT_TRUE(joined_id.starts_with("c_"));
  EXPECT_NE(joined_id, first_id);
  // The answer carries only the public connection id. The group turns the anchor token and that id
  // into the member's own session token, which is what query execution takes.
  const auto member = world.engine().connection_groups().resolve_connection(*anchor, joined_id);
  ASSERT_TRUE(member);
  EXPECT_TRUE(runs_queries(*anchor));
  EXPECT_TRUE(runs_queries(*member));

  // Without `additive` the new connection replaces the browser's session.
  const auto replaced = connect(postgres_body(), anchor);
  ASSERT_EQ(replaced.status, 200u) << replaced.body;
  const auto second = cookie_token(replaced);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *anchor);
  // Both directions matter: the old token must be dead and the new one live, otherwise a
  // replacement could leak a session or hand out a useless cookie.
  EXPECT_EQ(databases_status(*anchor), 401u);
  EXPECT_EQ(databases_status(*second), 200u);
}

TEST_F(ConnectRoutes, TheSeventeenthAdditiveConnectIsRefusedAndClosed) {
  const auto anchor = cookie_token(connect(postgres_body()));
  ASSERT_TRUE(anchor);
  const json additive = additive_body();
  // The anchor is connection 1 and the loop adds 15 more, numbers 2 to 16, which fills the group
  // exactly.
  for (int member = 2; member <= 16; ++member) ASSERT_EQ(connect(additive, anchor).status, 200u) << member;
  // Counted once the group is full, so that an equal count after the refusal shows the extra
  // connection was not left open as a session.
  const std::size_t open = world.engine().sessions().size();

  const auto refused = connect(additive, anchor);
  EXPECT_EQ(refused.status, 409u);
  const json error = json::parse(refused.body).at("error");
  EXPECT_EQ(error.at("code"), "CONNECTION_LIMIT_REACHED");
  EXPECT_EQ(error.at("message"),
            "Connection group limit reached (16 open). Close a connection before opening another.");
  EXPECT_FALSE(refused.header("set-cookie"));
  EXPECT_EQ(world.engine().sessions().size(), open);
  // The refusal must not push out an existing member either: the group still lists 16.
  EXPECT_EQ(world.engine().connection_groups().list_group_connections(*anchor).size(), 16u);
}

// A connect that fails at any step leaves the caller's session and cookie.
TEST_F(ConnectRoutes, AFailedConnectKeepsTheCallersSession) {
  const auto anchor = cookie_token(connect(postgres_body()));
  ASSERT_TRUE(anchor);
  json wrong_password = postgres_body();
  wrong_password["password"] = "not-the-password";
  json refused_host = postgres_body();
  refused_host["host"] = "/var/run/postgresql";
  json unknown_type = postgres_body();
  unknown_type["type"] = "Cassandra";
  // The three bodies differ from a working one in a single field, and the expected status depends
  // on which field is wrong.
  struct Case {
    const char* name;
    json body;
    unsigned status;
  };
  // An unknown database type is answered with 401, like a wrong password, while a host given as a
  // socket path gives 502.
  const Case cases[] = {
      {"wrong password", wrong_password, 401u},
      {"unix socket host", refused_host, 502u},
      {"unknown kind", unknown_type, 401u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs both forms because they treat the caller's session differently: a plain connect would
    // replace it on success, so it must not be dropped before the new connection has succeeded.
    for (const bool additive : {false, true}) {
      json body = c.body;
      body["additive"] = additive;
      const auto answer = connect(body, anchor);
      EXPECT_EQ(answer.status, c.status) << answer.body;
      EXPECT_FALSE(answer.header("set-cookie"));
      // Asked after each attempt, so a lost session is reported under the case that lost it.
      EXPECT_EQ(databases_status(*anchor), 200u);
    }
  }
  // Sent without a token this time. The type went out as "Cassandra" and comes back in lower case.
  EXPECT_EQ(json::parse(connect(unknown_type).body).at("error").at("message"),
            "Authentication failed: Unknown database type: cassandra");
}

TEST_F(ServerModeConnect, NoConnectionIdAndEveryConnectReplacesTheSession) {
  const auto first = connect(postgres_body());
  ASSERT_EQ(first.status, 200u) << first.body;
  // Compares the whole object, so an added connection_id or other field would fail here.
  EXPECT_EQ(data_of(first), json({{"database_type", "postgres"}}));
  const auto anchor = cookie_token(first);
  ASSERT_TRUE(anchor);

  const json additive = additive_body();
  // The additive flag is sent on purpose: in server mode it must have no effect, so the answer
  // sets a new cookie and the anchor's session ends.
  const auto second = connect(additive, anchor);
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_FALSE(data_of(second).contains("connection_id"));
  const auto token = cookie_token(second);
  ASSERT_TRUE(token);
  EXPECT_EQ(world.run(world.engine().teardown().session_exists(*anchor)), false);
  EXPECT_TRUE(runs_queries(*token));
}

// The client's user_id is only logged, as a fingerprint; no secret of the
// body reaches the log on either route.
TEST_F(ConnectRoutes, UserIdIsLoggedOnlyAsAFingerprint) {
  const std::string user_id = "alice@example.com";
  json body = postgres_body();
  body["user_id"] = user_id;
  // Has to exist before the connect whose log events are examined.
  core::logging::LogCapture capture;

  ASSERT_EQ(connect(body).status, 200u);
  const auto warnings = capture.events("zevrindb_server::routes::connection");
  // Exactly one event under this target, so neither a repeated warning nor another message from
  // the route goes unnoticed.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, core::logging::Level::Warn);
  EXPECT_TRUE(warnings[0].message.starts_with("Ignoring client-supplied user_id on /api/connect"));
  // sha256("alice@example.com") begins ff8d9819.
  EXPECT_EQ(warnings[0].field("user_id_fp"), "ff8d9819");

  // Drops the warning from the connect, so that the empty list below speaks for the test route
  // alone.
  capture.clear();
  EXPECT_EQ(post("/api/connect/test", body).status, 200u);
  EXPECT_TRUE(capture.events("zevrindb_server::routes::connection").empty());

  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  // Connects again because the capture was cleared; the scan below then covers events from both
  // routes.
  ASSERT_TRUE(connect(body).status == 200u);
  for (const auto& event : capture.events()) {
    // Looks at the message and at each field's value, over events of all targets. The password
    // must not be empty, since an empty string is found in any text and would fail the check.
    for (const std::string& secret : {password, user_id}) {
      EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
      for (const auto& field : event.fields) EXPECT_EQ(field.value.find(secret), std::string::npos) << field.name;
    }
  }
}

TEST_F(ConnectRoutes, ConnectionTestReportsTheOutcomeInsideA200) {
  const std::size_t sessions = world.engine().sessions().size();
  const auto good = post("/api/connect/test", postgres_body());
  ASSERT_EQ(good.status, 200u) << good.body;
  // Parsed as ordered_json because plain json sorts its keys, which would hide the order that is
  // compared below.
  const auto ok = nlohmann::ordered_json::parse(good.body).at("data");
  EXPECT_EQ(ok.at("ok"), true);
  EXPECT_TRUE(ok.at("latency_ms").is_number_unsigned());
  EXPECT_TRUE(ok.at("server_version").is_string());
  // Ties the test to a server whose version text contains "15"; another major version would need
  // this changed.
  EXPECT_NE(ok.at("server_version").get<std::string>().find("15"), std::string::npos) << ok;
  EXPECT_TRUE(ok.at("driver_mode").is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : ok.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "latency_ms", "server_version", "driver_mode"}));
  EXPECT_FALSE(good.header("set-cookie"));

  json wrong = postgres_body();
  wrong["password"] = "not-the-password";
  const auto bad = post("/api/connect/test", wrong);
  ASSERT_EQ(bad.status, 200u) << bad.body;
  const json failed = data_of(bad);
  EXPECT_EQ(failed.at("ok"), false);
  EXPECT_EQ(failed.at("error"), "Invalid username or password");
  // Two fields, ok and error: a failed test must not carry the latency or version fields of a good
  // one.
  EXPECT_EQ(failed.size(), 2u);
  // Nothing is left behind: no session, no cookie.
  EXPECT_EQ(world.engine().sessions().size(), sessions);
}

// For SQLite the file's path travels in the host field, and the remaining fields are sent empty.
json sqlite_body(const std::filesystem::path& file) {
  return {{"type", "sqlite"}, {"host", file.string()}, {"username", ""}, {"password", ""}, {"database", ""}};
}

TEST_F(ConnectRoutes, SqliteTestOpensTheFileAsItIsAndNeverCreatesIt) {
  const zevrindb::testing::TempDir dir;
  const std::filesystem::path missing = dir.path() / "mistyped.db";
  const auto answer = post("/api/connect/test", sqlite_body(missing));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json failed = data_of(answer);
  EXPECT_EQ(failed.at("ok"), false);
  EXPECT_NE(failed.at("error").get<std::string>().find("does not exist"), std::string::npos) << failed;
  EXPECT_FALSE(std::filesystem::exists(missing));

  // An existing database tests fine, and the test changes nothing in it.
  const std::filesystem::path present = dir.path() / "present.db";
  // A plain connect creates the missing file, unlike the connection test above, and so supplies
  // the existing database for the second half.
  ASSERT_EQ(post("/api/connect", sqlite_body(present)).status, 200u);
  ASSERT_TRUE(std::filesystem::exists(present));
  const auto size = std::filesystem::file_size(present);
  const auto tested = post("/api/connect/test", sqlite_body(present));
  EXPECT_EQ(data_of(tested).at("ok"), true) << tested.body;
  EXPECT_EQ(std::filesystem::file_size(present), size);
}

// A listener whose connections complete in its backlog and are never read:
// the client waits for an answer that never comes. Closing it resets them.
class SilentListener {
 public:
  // Port 0 lets the system choose a free port, which port() then reports. Nothing calls accept,
  // yet the kernel completes the handshake for a listening socket.
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared before the acceptor, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

TEST_F(ConnectRoutes, AServerThatNeverAnswersTimesTheTestOut) {
  // Shortens the wait for this engine. The 1500 ms limit appears as "2 seconds" in the message, so
  // the figure is rounded, not cut to 1.
  world.engine().connector().set_test_connection_limits_for_testing({.open = std::chrono::milliseconds(1500)});
  {
    // Lives in its own block so that the listener closes before the wait for the pool below;
    // otherwise the abandoned open could still be waiting on it.
    SilentListener silent;
    json body = postgres_body();
    body["host"] = "127.0.0.1";
    body["port"] = silent.port();
    const auto answer = post("/api/connect/test", body);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(data_of(answer),
              json({{"ok", false}, {"error", "Connection failed: Connection test timed out after 2 seconds"}}));
  }
  // The abandoned open still runs on in the driver's factory; the closed
  // listener ends it, and the engine that owns the factory waits for that.
  EXPECT_TRUE(core::BlockingPool::shared().wait_idle(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace zevrindb::server::testing
