/*
 * Checks how ZevrinClient turns HTTP answers and transport failures into values or McpFailure, and
 * what it sends. Most tests script an answer for one path on a local peer, send a request, and
 * compare the result or the requests the peer recorded. Reading the record also empties it, so
 * tests that count requests read it once beforehand to start from zero. One test uses a closed
 * port instead, to get a failure without any HTTP answer.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "peer_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::mcp {
namespace {

using testing::requests_seen;
using testing::script;

class ClientAgainstPeer : public ::testing::Test {
 protected:
  zevrindb::testing::ScriptedPeer peer_ = testing::start_peer();
  // Must stay below peer_, because the URL exists only once the peer has been started.
  ZevrinClient client_{testing::peer_url(peer_)};

  // Sends no query, no token and no body, for tests that look only at the answer.
  std::expected<nlohmann::json, McpFailure> get(const std::string& path) {
    return client_.request_blocking("GET", path, {}, std::nullopt, std::nullopt);
  }
};

TEST_F(ClientAgainstPeer, NonSuccessAnswersMapToTheirFailures) {
  // A null message leaves the member out altogether, so the table can tell a missing message from
  // an empty one: the first gives {"error":{"code":"X"}}, the second adds "message":"".
  const auto error_body = [](const char* code, const char* message) {
    nlohmann::json error = {{"code", code}};
    if (message != nullptr) error["message"] = message;
    return nlohmann::json{{"error", error}}.dump();
  };
  // status and body are what the peer sends; code and message are what the client must report for
  // them.
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // Status and error code count together: MCP_NOT_AUTHORIZED under 401 means a lost token, which
  // run() answers with a new pairing, but under 403 it means a setting that pairing cannot change.
  // Codes are case-sensitive, so read_only_mode in lower case falls through to the general "HTTP
  // 403: lower case". In that general form an empty, missing or non-string message gives "ZevrinDB
  // returned HTTP 500" or the like, without a colon and detail.
  const Case cases[] = {
      {401, error_body("MCP_NOT_AUTHORIZED", "x"), "token_expired_or_revoked",
       "MCP authorization expired or was revoked \u2014 re-pair with ZevrinDB"},
      {403, error_body("CLIENT_REVOKED", "x"), "client_revoked",
       "this MCP client was revoked in ZevrinDB Settings \u2014 the user must re-approve it"},
      {403, error_body("READ_ONLY_MODE", nullptr), "read_only_mode",
       "Refused: the statement is not read-only, and MCP access is read-only"},
      {403, error_body("READ_ONLY_MODE", "Refused: DELETE changes data, and this connection is read-only"),
       "read_only_mode", "Refused: DELETE changes data, and this connection is read-only"},
      {403, error_body("MCP_NO_SESSION", "x"), "no_session",
       "no database session is open \u2014 call the `connect` tool with a connection_id from `list_connections` "
       "first"},
      {403, error_body("MCP_NOT_AUTHORIZED", "tool group is disabled in Settings"), "not_authorized",
       "ZevrinDB refused this action under its current MCP settings (tool group is disabled in Settings) \u2014 "
       "re-pairing will not help; the user must change Settings \u2192 MCP"},
      {403, error_body("MCP_NOT_AUTHORIZED", ""), "not_authorized",
       "ZevrinDB refused this action under its current MCP settings \u2014 re-pairing will not help; the user must "
       "change Settings \u2192 MCP"},
      {403, error_body("MCP_ACTIVITY_LOG_FULL", "x"), "activity_log_full",
       "ZevrinDB's MCP activity log is full, so tool calls are paused. Ask the user to clear MCP activity or raise "
       "the size limit in ZevrinDB \u2192 Settings \u2192 MCP."},
      {403, error_body("read_only_mode", "lower case"), "zevrindb_error", "HTTP 403: lower case"},
      {403, error_body("SOMETHING_ELSE", "refused"), "zevrindb_error", "HTTP 403: refused"},
      {404, error_body("NOT_FOUND", "x"), "mcp_disabled_or_unavailable",
       "MCP access is not available on this ZevrinDB instance \u2014 the user can switch MCP on in ZevrinDB \u2192 "
       "Settings \u2192 MCP"},
      {409, error_body("CONFIRMATION_REQUIRED", "x"), "write_not_permitted_v1",
       "refused: write statements are not permitted over MCP"},
      {409, error_body("CONFLICT", "already there"), "zevrindb_error", "HTTP 409: already there"},
      {423, "locked", "zevrindb_locked", "ZevrinDB is locked \u2014 unlock it in the desktop app"},
      {502, error_body("CONNECTION_FAILED", nullptr), "database_unreachable",
       "ZevrinDB could not reach the database: "},
      {502, error_body("CONNECTION_FAILED", "timeout"), "database_unreachable",
       "ZevrinDB could not reach the database: timeout"},
      {502, error_body("BAD_GATEWAY", nullptr), "zevrindb_error", "ZevrinDB returned HTTP 502"},
      {500, error_body("INTERNAL", ""), "zevrindb_error", "ZevrinDB returned HTTP 500"},
      {500, "plain text, not JSON", "zevrindb_error", "ZevrinDB returned HTTP 500"},
      {504, error_body("QUERY_TIMEOUT", "query timed out"), "zevrindb_error", "HTTP 504: query timed out"},
      {400, R"({"error":{"code":5,"message":7}})", "zevrindb_error", "ZevrinDB returned HTTP 400"},
  };
  // Every round scripts the same path again, so the new answer has to replace the one before it.
  for (const auto& c : cases) {
    script(peer_, "/api/mcp/case", c.status, c.body);
    const auto answer = get("/api/mcp/case");
    ASSERT_FALSE(answer) << c.status << ' ' << c.body;
    EXPECT_EQ(answer.error().code(), c.code) << c.status << ' ' << c.body;
    // Compared in full, because failure_result() passes this text on to the MCP client as it
    // stands.
    EXPECT_EQ(answer.error().message(), c.message) << c.status << ' ' << c.body;
  }
}

TEST_F(ClientAgainstPeer, SuccessBodiesDecodeAndBadJsonReadsAsNull) {
  struct Case {
    int status;
    std::string body;
    nlohmann::json expected;
  };
  // An empty body and a body that is not JSON both count as success with a null value, so a caller
  // cannot tell them from each other. In the first row the nested braces build {"rows":[1,2]}: a
  // pair that starts with a string becomes a member, while {1, 2} becomes an array.
  const Case cases[] = {
      {200, R"({"rows":[1,2]})", {{"rows", {1, 2}}}},
      {200, "", nullptr},
      {204, "", nullptr},
      {200, "not json", nullptr},
  };
  for (const auto& c : cases) {
    script(peer_, "/api/mcp/ok", c.status, c.body);
    const auto answer = get("/api/mcp/ok");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, c.expected) << c.body;
  }
}

TEST_F(ClientAgainstPeer, SendsBearerBodyAndEncodedQueryInOrder) {
  script(peer_, "/api/mcp/query", 200, "{}");
  (void)requests_seen(peer_);
  // request_with_query() is a coroutine and needs an executor, so the test drives it on a context
  // of its own; use_future carries the result out.
  boost::asio::io_context io;
  auto pending = boost::asio::co_spawn(
      io,
      client_.request_with_query("POST", "/api/mcp/query", {{"b", "two words"}, {"a", "x&y=z"}, {"b", "ü"}},
                                 core::SecretString("tok-123"), nlohmann::json{{"sql", "SELECT 1"}}),
      boost::asio::use_future);
  // Runs until the coroutine has finished, so get() below has its value ready and does not block.
  io.run();
  ASSERT_TRUE(pending.get());

  const auto seen = requests_seen(peer_);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0]["method"], "POST");
  // The pairs keep their order and b appears twice, which a map would not allow. A space becomes
  // %20 rather than a plus sign, the & and = inside a value become %26 and %3D so they cannot
  // split it, and ü goes out as its two UTF-8 bytes C3 BC.
  EXPECT_EQ(seen[0]["target"], "/api/mcp/query?b=two%20words&a=x%26y%3Dz&b=%C3%BC");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer tok-123");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  // Parsed before comparing, so spacing in the body does not matter.
  EXPECT_EQ(nlohmann::json::parse(seen[0]["body"].get<std::string>()), (nlohmann::json{{"sql", "SELECT 1"}}));

  // No bearer and no body: neither header goes out.
  script(peer_, "/api/health", 200, "{}");
  ASSERT_TRUE(get("/api/health"));
  // Holds only the health request, since the read above emptied the record.
  const auto plain = requests_seen(peer_);
  ASSERT_EQ(plain.size(), 1U);
  EXPECT_FALSE(plain[0]["headers"].contains("authorization"));
  EXPECT_FALSE(plain[0]["headers"].contains("content-type"));
}

TEST(ClientTransport, NothingListeningFailsAtOnceAsNotRunning) {
  core::logging::LogCapture capture;
  // With no listener on the port, the connection itself fails and there is no status to map.
  const ZevrinClient client("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  const auto answer =
      client.request_blocking("GET", "/api/mcp/status", {}, core::SecretString("secret-token"), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "zevrindb_not_running");
  EXPECT_EQ(answer.error().message(), "ZevrinDB is not running \u2014 start the ZevrinDB desktop app");
  const auto events = capture.events("zevrindb_mcp::client");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, core::logging::Level::Debug);
  EXPECT_EQ(events[0].message, "ZevrinDB request failed at transport level");
  EXPECT_EQ(events[0].field("path"), "/api/mcp/status");
  // The error text depends on the system, so only its presence is checked.
  EXPECT_TRUE(events[0].field("error").has_value());
  // The request carried a bearer token, which must not show up in the logged fields.
  for (const auto& field : events[0].fields) EXPECT_EQ(field.value.find("secret-token"), std::string::npos);
}

// A proxy set in the MCP client's environment must never see the requests
// (it would see the bearer token).
TEST_F(ClientAgainstPeer, ProxyVariablesAreIgnored) {
  // Stands in for the proxy: if the client followed one of the variables, its request would arrive
  // here and not at peer_.
  auto trap = testing::start_peer();
  const std::string trap_url = testing::peer_url(trap);
  const zevrindb::testing::ScopedEnv http_proxy("http_proxy", trap_url);
  // Both spellings and all_proxy are set, because HTTP libraries differ in which of them they
  // read.
  const zevrindb::testing::ScopedEnv upper_proxy("HTTP_PROXY", trap_url);
  const zevrindb::testing::ScopedEnv all_proxy("all_proxy", trap_url);
  // An inherited no_proxy could exempt the local address, and the test would then pass even if the
  // client did follow the proxy variables.
  const zevrindb::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  script(peer_, "/api/mcp/status", 200, R"({"ok":true})");
  (void)requests_seen(peer_);

  const auto answer = client_.request_blocking("GET", "/api/mcp/status", {}, core::SecretString("tok"), std::nullopt);
  ASSERT_TRUE(answer) << answer.error().message();
  // The answer alone would not prove the route; this shows that the request reached the peer
  // exactly once.
  EXPECT_EQ(requests_seen(peer_).size(), 1U);
  // The trap's own listing goes straight to it too, so it would show any
  // request a proxy hop had carried.
  EXPECT_TRUE(requests_seen(trap).empty());
}

}  // namespace
}  // namespace zevrindb::mcp
