// The MCP monitor tools over loopback: a client paired through the pairing
// routes with a key of the Python test signer, its MCP session opened on an
// allowlisted saved connection of the test PostgreSQL server or a SQLite file.

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mcp_world.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/pg_scratch.hpp"

namespace zevrindb::server::testing {
namespace {

using Json = nlohmann::json;
using zevrindb::testing::PgScratch;

constexpr std::string_view kSnapshot = "/api/mcp/perf/snapshot";
constexpr std::string_view kProcesses = "/api/mcp/perf/processes";
constexpr std::string_view kTopQueries = "/api/mcp/perf/top-queries";

// Helpers that use ASSERT return void because a fatal assertion can only leave a void function. It
// ends just that helper: the test or constructor that called it goes on, with the failure already
// recorded.
class McpPerfRoutes : public ::testing::Test {
 protected:
  // The steps build on each other: the connections are stored first, then the settings that
  // allowlist their ids, then pairing yields the token. The status route needs that token to tell
  // which client_id it belongs to, so it comes last.
  McpPerfRoutes() : mcp(McpWorldOptions{.probe = false}) {
    bare = scratch.create_database("mcp_perf_bare");
    save("pg", scratch.info());
    save("bare", scratch.info({}, bare));
    core::SavedConnection lite;
    lite.id = "lite";
    lite.name = "lite";
    lite.database_type = "sqlite";
    lite.database = (dir.path() / "lite.db").string();
    std::ofstream(lite.database).flush();  // an empty file is an empty database
    add(std::move(lite));
    allow(true);
    token = mcp.paired_token(signer);
    client_id = body_of(mcp.call("/api/mcp/status", token)).at("data").at("client_id");
  }

  // The password goes to the secret store and the profile entry only carries has_password. The key
  // is built from the profile name and the connection id, so both must match what add() writes:
  // "shared" and the same id.
  void save(const std::string& id, const core::ConnectionInfo& info) {
    core::SavedConnection saved;
    saved.id = id;
    saved.name = id;
    saved.database_type = "postgres";
    saved.host = info.host;
    saved.port = info.port;
    saved.database = info.database;
    saved.username = info.username;
    saved.has_password = true;
    saved.ssl_mode = core::SslMode::disable;
    auto stored = mcp.world().secrets().set_secret(sdk::saved_connection_secret_key("shared", id), info.password);
    ASSERT_TRUE(stored) << stored.error().message();
    add(std::move(saved));
  }
  void add(core::SavedConnection saved) {
    // The lambda is not mutable, so push_back copies the captured connection instead of moving it
    // out, and the callback still holds the whole entry if it is run again.
    auto adding = [saved = std::move(saved)](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
      profile.saved_connections.push_back(saved);
      return {};
    };
    auto added = mcp.world().run(mcp.engine().storage_repo()->update_profile("shared", std::move(adding)));
    ASSERT_TRUE(added) << added.error().message();
  }
  // Builds the whole settings object anew on each call, so the allowlist is repeated here. Between
  // allow(true) and allow(false) only the perf flag differs, which lets a test switch the group
  // off under an open session.
  void allow(bool perf) {
    core::McpSettings settings;
    settings.enabled = true;
    settings.connection_allowlist = {"pg", "bare", "lite"};
    settings.tool_groups.perf = perf;
    mcp.settings(std::move(settings));
  }
  // Opens the session directly on the engine, not over HTTP. Later calls with the token still find
  // it, because client_id was read from the status answer for that same token.
  void connect(const std::string& connection_id) {
    auto opened = mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(client_id, connection_id));
    ASSERT_TRUE(opened) << opened.error().message();
  }
  // Returns the payload of an answer that must be 200. A wrong status is recorded with the first
  // 400 characters of the body, but the caller carries on with whatever came back.
  Json data(std::string_view path) {
    const ClientResponse answer = mcp.call(path, token);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body.substr(0, 400);
    return body_of(answer)["data"];
  }
  // The counterpart of data() for expected failures: checks the status and hands back the error
  // object, so that the caller can compare its code or message.
  Json refusal(std::string_view path, unsigned status) {
    const ClientResponse answer = mcp.call(path, token);
    EXPECT_EQ(answer.status, status) << path << ": " << answer.body.substr(0, 400);
    return error_of(answer);
  }

  // Declaration order matters here: members are initialised from top to bottom, and signer is made
  // by mcp, so it must follow it. Destruction runs the other way, so the world is gone before the
  // directory and the scratch databases it was using.
  PgScratch scratch;
  zevrindb::testing::TempDir dir;
  McpWorld mcp;
  zevrindb::testing::McpSigner signer = mcp.signer("perf-agent");
  std::string bare;
  std::string token;
  std::string client_id;
};

TEST_F(McpPerfRoutes, SnapshotAndProcessesOfAPostgresSession) {
  // Without a session the session step refuses before the hours are read.
  const Json none = refusal(std::string(kTopQueries) + "?hours=abc", 403);
  EXPECT_EQ(none["code"], "MCP_NO_SESSION");
  EXPECT_EQ(refusal(kSnapshot, 403)["code"], "MCP_NO_SESSION");

  connect("pg");
  const Json snapshot = data(kSnapshot);
  std::vector<std::string> keys;
  // The default JSON type sorts keys by name and would hide the order the server wrote, so the
  // body is fetched again and parsed with the order-keeping type.
  const auto in_order = nlohmann::ordered_json::parse(mcp.call(kSnapshot, token).body)["data"];
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"processes", "locks", "blocking_chains", "server_params",
                                            "connection_stats", "permission_errors", "stats_collected_since"}));
  EXPECT_GT(snapshot["connection_stats"]["max_connections"].get<int>(), 0);
  EXPECT_FALSE(snapshot["server_params"].empty());
  EXPECT_TRUE(data(kProcesses).is_array());

  // %2B is an escaped plus sign, so the server receives "+24"; a bare plus in a query string may
  // be read as a space. The request names no limit, and the answer must still hold at most 25
  // queries.
  const Json top = data(std::string(kTopQueries) + "?sort_col=call_count&sort_dir=Asc&hours=%2B24");
  EXPECT_TRUE(top["permission_error"].is_null());
  EXPECT_LE(top["queries"].size(), 25u);
  // 8760 is 365 days of 24 hours, so 8761 is the first value past the bound. The -1 below fails
  // earlier, as text that is no non-negative integer, and so gets a different message.
  EXPECT_EQ(refusal(std::string(kTopQueries) + "?hours=8761", 400)["message"],
            "Query failed: 'hours' must be <= 8760 (got 8761)");
  EXPECT_EQ(refusal(std::string(kTopQueries) + "?hours=-1", 400)["message"],
            R"(Query failed: Invalid 'hours' value: "-1" (must be a non-negative integer))");
}

TEST_F(McpPerfRoutes, APermissionNoticeAnswers200WithoutCountingAsToolActivity) {
  connect("bare");
  // Opening a session does not count as activity. Asserting this first gives the later check its
  // meaning: a value there could only come from the top-queries call.
  ASSERT_EQ(mcp.engine().mcp().mcp_last_activity_secs_ago(), std::nullopt);
  const Json notice = data(kTopQueries);
  EXPECT_EQ(notice["queries"], Json::array());
  EXPECT_EQ(notice["permission_error"]["area"], "top_queries");
  EXPECT_EQ(notice["permission_error"]["required_privilege"],
            "pg_read_all_stats role or CREATE EXTENSION pg_stat_statements");
  EXPECT_EQ(mcp.engine().mcp().mcp_last_activity_secs_ago(), std::nullopt);

  // The control for the check above: a perf call that really delivers data does set the time, so
  // the earlier nullopt was not just a clock that never starts.
  data(kProcesses);
  EXPECT_NE(mcp.engine().mcp().mcp_last_activity_secs_ago(), std::nullopt);
}

TEST_F(McpPerfRoutes, WithThePerfGroupOffEveryPerfToolIsRefused) {
  connect("pg");
  allow(false);
  // The last path has unreadable hours and still gets 403, not 400, so the group is checked before
  // the parameters. The session was opened while the group was on, which shows that changed
  // settings reach sessions already open.
  for (const std::string& path : {std::string(kSnapshot), std::string(kProcesses), std::string(kTopQueries),
                                  std::string(kTopQueries) + "?hours=abc"}) {
    const Json refused = refusal(path, 403);
    EXPECT_EQ(refused["code"], "MCP_NOT_AUTHORIZED") << path;
    EXPECT_EQ(refused["message"], "MCP authorization failed: tool group is disabled in Settings") << path;
  }
  // The query tool keeps working on the same session.
  auto queried =
      mcp.world().run(mcp.engine().mcp_sessions().mcp_query(client_id, "SELECT 1", std::nullopt, std::nullopt));
  ASSERT_TRUE(queried) << queried.error().message();
  // Neither the refused calls nor a query run directly on the engine moved the activity time.
  EXPECT_EQ(mcp.engine().mcp().mcp_last_activity_secs_ago(), std::nullopt);
}

TEST_F(McpPerfRoutes, ASqliteSessionListsNothing) {
  connect("lite");
  // Whole bodies are compared, so an empty list and an explicit null are both pinned down. Top
  // queries reports no permission error for SQLite, whereas the snapshot below carries one entry
  // for area "all".
  EXPECT_EQ(mcp.call(kProcesses, token).body, R"({"data":[]})");
  EXPECT_EQ(mcp.call(kTopQueries, token).body, R"({"data":{"queries":[],"permission_error":null}})");
  const Json snapshot = data(kSnapshot);
  // Fatal on purpose: indexing element 0 of an empty const array would be undefined behaviour.
  ASSERT_EQ(snapshot["permission_errors"].size(), 1u);
  EXPECT_EQ(snapshot["permission_errors"][0]["area"], "all");
}

}  // namespace
}  // namespace zevrindb::server::testing
