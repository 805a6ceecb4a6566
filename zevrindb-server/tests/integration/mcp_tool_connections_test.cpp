// The sidecar's connection tools over HTTP against the real servers: which
// saved connections a client sees and may open, its one MCP database session
// (pg_stat_activity shows what stays open), the server's databases and the
// switch between them, reopening after an idle reap, and the bodies refused
// before any bearer check.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "integration/fixture_databases.hpp"
#include "routes/mcp/tool_session.hpp"
#include "support/mcp_tool_env.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

json tool_data_of(const ClientResponse& answer) {
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return answer.status == 200 ? mcp_answers::body_of(answer).at("data") : json();
}

json refusal(const ClientResponse& answer, unsigned status) {
  EXPECT_EQ(answer.status, status) << answer.body;
  return answer.status == status ? error_of(answer) : json::object();
}

std::string connect_body(const std::string& id) { return json{{"connection_id", id}}.dump(); }
std::string query_body(const std::string& sql) { return json{{"sql", sql}}.dump(); }
std::string database_body(const std::string& name) { return json{{"database", name}}.dump(); }

constexpr std::string_view kNotAllowed = "MCP authorization failed: saved connection is not on the MCP allowlist";

TEST(McpToolConnections, TheAllowlistInForceDecidesWhatIsListedAndOpened) {
  FixtureDatabases db(Kind::Sqlite);
  McpToolEnv env;
  env.allow({});
  const McpClient agent = env.pair();
  core::ConnectionInfo sqlite = db.connection();
  env.save("files", sqlite);  // no port
  core::ConnectionInfo served = sqlite;
  served.host = "db.internal";
  served.port = 6543;
  core::SavedConnection with_port = saved_record("served", served);
  with_port.username = "reader";
  env.save(with_port, "hunter2");
  env.save("other", sqlite);

  // MCP on, empty allowlist: nothing is listed and nothing opens.
  EXPECT_EQ(tool_data_of(env.get("/api/mcp/connections", agent)), (json{{"connections", json::array()}}));
  for (const std::string id : {"files", "served", "other"}) {
    json error = refusal(env.post("/api/mcp/connect", connect_body(id), agent), 403);
    EXPECT_EQ(error.value("code", ""), "MCP_NOT_AUTHORIZED");
    EXPECT_EQ(error.value("message", ""), kNotAllowed);
  }

  env.allow({"served", "files", "ghost"});
  const json listed = tool_data_of(env.get("/api/mcp/connections", agent));
  // Saved order; no port key without a port; an allowlisted id that is not saved is not listed.
  EXPECT_EQ(listed.dump(), json::parse(R"({"connections":[
              {"id":"files","name":"conn files","database_type":"sqlite","host":"localhost","database":")" +
                                       sqlite.database + R"("},
              {"id":"served","name":"conn served","database_type":"sqlite","host":"db.internal","port":6543,"database":")" +
                                       sqlite.database + R"("}]})")
                               .dump());
  EXPECT_EQ(listed.dump().find("reader"), std::string::npos);
  EXPECT_EQ(listed.dump().find("hunter2"), std::string::npos);

  // An override narrows the list but never adds what the global list lacks.
  env.allow({"served", "files"}, [&](core::McpSettings& settings) {
    core::McpClientOverride narrow;
    narrow.connection_allowlist = std::vector<std::string>{"files", "other"};
    settings.client_overrides[agent.id] = narrow;
  });
  const json narrowed = tool_data_of(env.get("/api/mcp/connections", agent));
  ASSERT_EQ(narrowed.at("connections").size(), 1u) << narrowed.dump();
  EXPECT_EQ(narrowed["connections"][0]["id"], "files");
  EXPECT_EQ(refusal(env.post("/api/mcp/connect", connect_body("other"), agent), 403).value("message", ""), kNotAllowed);
  EXPECT_EQ(refusal(env.post("/api/mcp/connect", connect_body("served"), agent), 403).value("message", ""),
            kNotAllowed);
  // Ids are compared as exact text.
  EXPECT_EQ(refusal(env.post("/api/mcp/connect", connect_body("FILES"), agent), 403).value("message", ""), kNotAllowed);

  // Allowlisted but not saved: the saved connection is not found.
  env.allow({"ghost", "files"}, [](core::McpSettings& settings) { settings.client_overrides.clear(); });
  json ghost = refusal(env.post("/api/mcp/connect", connect_body("ghost"), agent), 404);
  EXPECT_EQ(ghost.value("code", ""), "NOT_FOUND");
  EXPECT_EQ(ghost.value("message", ""), "Not found: Saved connection 'ghost' not found");

  EXPECT_EQ(tool_data_of(env.post("/api/mcp/connect", connect_body("files"), agent)),
            (json{{"connected", true}, {"connection_id", "files"}}));
  EXPECT_EQ(env.mcp().count("mcp_connect"), 1u);
}

// Bodies that do not fit their record are refused by the extraction, before
// the bearer check: no token is sent.
TEST(McpToolConnections, UnreadableBodiesAreRefusedBeforeAuthentication) {
  McpToolEnv env;
  struct Case {
    const char* path;
    const char* content_type;
    std::string body;
    unsigned status;
  };
  const Case cases[] = {
      {"/api/mcp/connect", "application/json", R"({"connection_id":)", 400},
      {"/api/mcp/connect", "text/plain", R"({"connection_id":"pg"})", 415},
      {"/api/mcp/connect", "application/json", "{}", 422},
      {"/api/mcp/connect", "application/json", R"({"connection_id":7})", 422},
      {"/api/mcp/database", "application/json", "{}", 422},
      {"/api/mcp/database", "application/json", R"({"database":null})", 422},
      {"/api/mcp/query", "application/json", R"({"sql":1})", 422},
      {"/api/mcp/query", "application/json", R"({"sql":"SELECT 1","max_rows":-1})", 422},
      {"/api/mcp/query", "application/json", R"({"sql":"SELECT 1","max_rows":1.5})", 422},
      {"/api/mcp/query", "application/json", R"({"sql":"SELECT 1","offset":-3})", 422},
  };
  for (const Case& c : cases) {
    const ClientResponse answer = env.mcp().world().send("POST", c.path, {{"content-type", c.content_type}}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body << ": " << answer.body;
  }
  EXPECT_FALSE(env.engine().mcp().mcp_last_activity_secs_ago());
}

class McpToolSessions : public ::testing::TestWithParam<Kind> {
 protected:
  McpToolSessions() {
    env.save("db", db.connection());
    env.allow({"db"});
    agent = env.pair();
  }

  // Sessions on the first database other than the fixture's own.
  int server_sessions() {
    if (GetParam() != Kind::Postgres) return -1;
    return std::stoi(db.scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"));
  }

  std::string first_cell(const std::string& sql) {
    const json page = tool_data_of(env.post("/api/mcp/query", query_body(sql), agent));
    if (!page.contains("rows") || page["rows"].empty()) return "<no rows>";
    return page["rows"][0][0].is_string() ? page["rows"][0][0].get<std::string>() : page["rows"][0][0].dump();
  }

  FixtureDatabases db{GetParam()};
  McpToolEnv env;
  McpClient agent;
};

TEST_P(McpToolSessions, OneSessionPerClientOpenedReplacedAndClosed) {
  // Nothing to close yet: still disconnected.
  EXPECT_EQ(tool_data_of(env.del("/api/mcp/disconnect", agent)), (json{{"disconnected", true}}));
  for (const std::string path : {"/api/mcp/databases"}) {
    EXPECT_EQ(refusal(env.get(path, agent), 403).value("code", ""), "MCP_NO_SESSION") << path;
  }
  EXPECT_EQ(refusal(env.post("/api/mcp/database", database_body(db.second_database()), agent), 403).value("code", ""),
            "MCP_NO_SESSION");

  const int before = server_sessions();
  env.connect(agent, "db");
  const std::string first = env.engine_token(agent);
  EXPECT_EQ(first_cell("SELECT count(*) FROM " + std::string(GetParam() == Kind::Postgres ? "app." : "") + "customers"),
            "3");
  const int open = server_sessions();
  if (GetParam() == Kind::Postgres) {
    EXPECT_GT(open, before);
  }

  // Connecting again closes the first engine session.
  env.connect(agent, "db");
  const std::string second = env.engine_token(agent);
  EXPECT_NE(second, first);
  EXPECT_FALSE(env.engine().session_services().session_handles(first));
  EXPECT_EQ(first_cell("SELECT 1"), "1");
  if (GetParam() == Kind::Postgres) {
    EXPECT_TRUE(eventually([&] { return server_sessions() == open; }));
  }

  // A refused connect keeps the session it had.
  EXPECT_EQ(refusal(env.post("/api/mcp/connect", connect_body("elsewhere"), agent), 403).value("message", ""),
            kNotAllowed);
  EXPECT_EQ(env.engine_token(agent), second);
  EXPECT_EQ(first_cell("SELECT 2"), "2");

  // One that fails to open leaves none.
  core::ConnectionInfo unreachable = db.connection();
  unreachable.host = "127.0.0.1";
  unreachable.port = 1;
  if (GetParam() == Kind::Sqlite) unreachable.database = "/nonexistent-folder/none.db";
  env.save("down", unreachable);
  env.allow({"db", "down"});
  const ClientResponse failed = env.post("/api/mcp/connect", connect_body("down"), agent);
  EXPECT_GE(failed.status, 400u) << failed.body;
  EXPECT_EQ(env.engine_token(agent), "");
  EXPECT_EQ(refusal(env.get("/api/mcp/databases", agent), 403).value("code", ""), "MCP_NO_SESSION");

  env.connect(agent, "db");
  EXPECT_EQ(tool_data_of(env.del("/api/mcp/disconnect", agent)), (json{{"disconnected", true}}));
  EXPECT_EQ(env.engine_token(agent), "");
  if (GetParam() == Kind::Postgres) {
    EXPECT_TRUE(eventually([&] { return server_sessions() == before; }));
  }
  EXPECT_EQ(env.mcp().count("mcp_connect"), 3u);
}

// A SQLite file is its only database: the servers only.
class McpToolDatabases : public McpToolSessions {};

TEST_P(McpToolDatabases, AreListedAndTheSwitchSurvivesAReap) {
  env.connect(agent, "db");
  const json databases = tool_data_of(env.get("/api/mcp/databases", agent)).at("databases");
  for (const std::string& name : {db.connection().database, db.second_database()}) {
    EXPECT_NE(std::find(databases.begin(), databases.end(), name), databases.end())
        << name << " in " << databases.dump();
  }

  EXPECT_EQ(tool_data_of(env.post("/api/mcp/database", database_body(db.second_database()), agent)),
            (json{{"database", db.second_database()}}));
  EXPECT_EQ(first_cell("SELECT body FROM notes"), "on the second database");
  EXPECT_EQ(env.engine().mcp_sessions().mcp_session_entry(agent.id)->context.database, db.second_database());

  // Blank: refused, the entry left as it was.
  json blank = refusal(env.post("/api/mcp/database", database_body("  "), agent), 500);
  EXPECT_EQ(blank.value("code", ""), "INTERNAL_ERROR");
  EXPECT_EQ(env.engine().mcp_sessions().mcp_session_entry(agent.id)->context.database, db.second_database());

  // A name that smuggles connection settings is only an unknown database.
  const ClientResponse smuggled = env.post("/api/mcp/database", database_body("postgres host=127.0.0.2"), agent);
  EXPECT_GE(smuggled.status, 400u) << smuggled.body;
  EXPECT_NE(smuggled.body.find("postgres host=127.0.0.2"), std::string::npos) << smuggled.body;
  EXPECT_EQ(first_cell("SELECT body FROM notes"), "on the second database");

  const std::string before = env.engine_token(agent);
  ASSERT_GE(env.reap(), 1u);
  EXPECT_FALSE(env.engine().session_services().session_handles(before));
  EXPECT_EQ(first_cell("SELECT body FROM notes"), "on the second database");
  EXPECT_NE(env.engine_token(agent), before);
  EXPECT_EQ(env.mcp().count("mcp_reconnect"), 1u);
}

// The engine session closed after it was found and before the step used
// it: the route reopens it rather than answer the 401 that makes the
// sidecar pair again.
TEST_P(McpToolSessions, ASessionLostBetweenTheStepsIsReopened) {
  env.connect(agent, "db");
  int closed = 0;
  routes::mcp::set_session_found_hook([&](std::string token) -> boost::asio::awaitable<void> {
    if (closed++ == 0) {
      auto dropping = env.engine().teardown().disconnect(std::move(token));
      (void)co_await std::move(dropping);
    }
  });
  const ClientResponse listed = env.get("/api/mcp/databases", agent);
  routes::mcp::set_session_found_hook({});
  EXPECT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(env.mcp().count("mcp_reconnect"), 1u);
}

std::string kind_label(const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); }
INSTANTIATE_TEST_SUITE_P(Databases, McpToolSessions, ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite),
                         kind_label);
INSTANTIATE_TEST_SUITE_P(Servers, McpToolDatabases, ::testing::Values(Kind::Postgres, Kind::MariaDb), kind_label);

}  // namespace
}  // namespace zevrindb::server::testing
