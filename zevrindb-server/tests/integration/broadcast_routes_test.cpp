// POST /api/broadcast-query over HTTP in the desktop program's mode: a group
// of two PostgreSQL connections to different databases and one SQLite file,
// and a connection of another browser's group.

#include <string>
#include <vector>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/session_services.hpp"

namespace zevrindb::server::testing {
namespace {

class BroadcastRoutesTest : public ::testing::Test {
 protected:
  // Takes the first connection of the token's group, so it is meant for a group that holds a
  // single one. That is why c_a is read before c_b and c_lite join.
  std::string id_of(const std::string& token) {
    return env.engine().connection_groups().list_group_connections(token).at(0).connection_id;
  }
  ClientResponse broadcast(const std::string& sql, const std::vector<std::string>& ids) {
    return window.call("POST", "/api/broadcast-query", anchor, Json{{"sql", sql}, {"connection_ids", ids}}.dump());
  }
  // Expects 200 even when targets fail, because a target's failure is reported inside its own
  // entry and not by the HTTP status.
  Json results(const ClientResponse& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body.substr(0, 400);
    Json body = body_of(answer);
    EXPECT_EQ(keys_of(body["data"]), std::vector<std::string>{"results"});
    return body["data"]["results"];
  }
  // How many times the connection's history holds the statement.
  std::size_t ran(const std::string& connection_id, const std::string& sql) {
    // The identifier is resolved within anchor's group, so this serves the group's own connections
    // and not stranger. The text must match exactly, which is why checks within a test use
    // different statements.
    const std::string token = env.engine().connection_groups().resolve_connection(anchor, connection_id).value();
    std::size_t count = 0;
    for (const auto& entry : env.engine().session_services().query_engine(token).value().history_entries())
      count += entry.sql == sql;
    return count;
  }

  // The order of these members is the setup: env must exist before window and the connections, and
  // anchor before whatever joins its group.
  FixtureDatabases db{Kind::Postgres};
  zevrindb::testing::TempDir dir;
  RouteEnv env;
  WindowServer window{env};
  std::string anchor = env.connect(db.connection());
  std::string c_a = id_of(anchor);
  std::string c_b = env.connect_into_group(anchor, db.connection(true));
  std::string c_lite = env.connect_into_group(anchor, sqlite_info((dir.path() / "lite.db").string()));
  // Connects on its own instead of into anchor's group, so it has the right database type but
  // belongs elsewhere.
  std::string stranger = id_of(env.connect(db.connection()));
};

TEST_F(BroadcastRoutesTest, RunsOnceOnEachDistinctTargetAndAnswersInRequestOrder) {
  const std::string sql = "SELECT current_database() AS db";
  // c_b is named twice. Its first position counts, so two answers come back, c_b before c_a.
  const Json answers = results(broadcast(sql, {c_b, c_a, c_b}));
  ASSERT_EQ(answers.size(), 2u);
  const std::string databases[] = {db.connection(true).database, db.connection().database};
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& answer = answers[i];
    // A successful entry has exactly these keys, in this order, and no "error".
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"connection_id", "duration_ms", "ok", "result"}));
    EXPECT_EQ(answer["connection_id"], i == 0 ? c_b : c_a);
    EXPECT_TRUE(answer["ok"].get<bool>());
    EXPECT_TRUE(answer["duration_ms"].is_number_unsigned());
    EXPECT_EQ(answer["result"]["type"], "rows");
    // The database reports its own name, which proves that each answer came from the connection it
    // is labelled with.
    EXPECT_EQ(answer["result"]["rows"][0][0], databases[i]);
  }
  // The answers alone could hide a second run of the repeated c_b. The histories show that each
  // connection ran the statement once.
  EXPECT_EQ(ran(c_a, sql), 1u);
  EXPECT_EQ(ran(c_b, sql), 1u);

  // An empty list is a valid request with an empty result, not an error.
  EXPECT_EQ(window.call("POST", "/api/broadcast-query", anchor, R"({"sql":"SELECT 1","connection_ids":[]})").body,
            R"({"data":{"results":[]}})");
}

TEST_F(BroadcastRoutesTest, EachTargetFailsOnItsOwn) {
  // Another group's connection passes the kind check and fails alone.
  Json answers = results(broadcast("SELECT 1", {stranger, c_a}));
  ASSERT_EQ(answers.size(), 2u);
  // The duration varies, so it is copied from the answer into the expected value. The rest must
  // match exactly, including that there is no "result".
  EXPECT_EQ(answers[0],
            Json::parse(R"({"connection_id":")" + stranger + R"(","duration_ms":)" + answers[0]["duration_ms"].dump() +
                        R"(,"ok":false,"error":{"message":"Session not found or expired"}})"));
  EXPECT_TRUE(answers[1]["ok"].get<bool>());

  // `notes` is only in the second database's search path.
  answers = results(broadcast("SELECT body FROM notes", {c_a, c_b}));
  EXPECT_FALSE(answers[0]["ok"].get<bool>());
  EXPECT_TRUE(answers[0]["error"]["message"].get<std::string>().starts_with("Query failed: ")) << answers[0].dump();
  EXPECT_EQ(answers[1]["result"]["rows"][0][0], "on the second database");

  // Held back everywhere; nothing dropped.
  answers = results(broadcast("DROP TABLE notes", {c_b, c_a}));
  for (const Json& answer : answers) {
    EXPECT_EQ(answer["error"]["message"], "Confirmation required for dangerous operation") << answer.dump();
  }
  // Counted directly on the second database, where a DROP that had gone through would make this
  // query fail.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM notes", true), "1");
}

TEST_F(BroadcastRoutesTest, ChecksComeBeforeAnythingRuns) {
  // 25 identifiers, 6 of them repeats: 19 run (17 of them unknown).
  std::vector<std::string> ids = {c_a, c_b};
  for (int i = 0; i < 17; ++i) ids.push_back("c_unknown_" + std::to_string(i));
  // 2 + 17 + 6 = 25 identifiers is over the limit of 20, so this request passes only because
  // repeats are removed before counting.
  for (int i = 0; i < 6; ++i) ids.push_back(ids[i]);
  const Json nineteen = results(broadcast("SELECT 2", ids));
  ASSERT_EQ(nineteen.size(), 19u);
  EXPECT_TRUE(nineteen[0]["ok"].get<bool>() && nineteen[1]["ok"].get<bool>());
  // The last entry is c_unknown_16. An unknown identifier takes a place in the answer like any
  // other target.
  EXPECT_EQ(nineteen[18]["error"]["message"], "Session not found or expired");

  // Cuts the list back to its 19 distinct identifiers. Two new ones make 21, the first count that
  // can fail with no repeats being involved beyond the limit of 20 plus one.
  ids.resize(19);
  ids.push_back("c_unknown_18");
  ids.push_back("c_unknown_19");
  EXPECT_EQ(api_error(broadcast("SELECT 3", ids), 400).value("message", ""),
            "Query failed: Broadcast is limited to 20 connections per request (requested 21)");
  EXPECT_EQ(ran(c_a, "SELECT 3"), 0u);

  const std::string sql = "SELECT 4";
  // The unknown identifier is passed over by the type check, which names the first two known
  // targets that differ. Unlike a single target's failure, this refuses the whole request, so c_a
  // must not run either.
  const Json mixed = api_error(broadcast(sql, {"c_unknown", c_a, c_lite}), 400);
  EXPECT_EQ(mixed.value("code", ""), "QUERY_FAILED");
  EXPECT_EQ(mixed.value("message", ""), "Query failed: Broadcast targets must share one database type: connection '" +
                                            c_a + "' is postgres but '" + c_lite + "' is sqlite");
  EXPECT_EQ(ran(c_a, sql), 0u);
  EXPECT_EQ(ran(c_a, sql) + ran(c_b, sql), 0u);
}

TEST_F(BroadcastRoutesTest, BodiesThatCannotBeUsed) {
  // The last body is 1024 * 1024 + 1 = 1048577 bytes, one over the limit, and is refused for its
  // size with 413 before its lack of JSON matters.
  const struct {
    std::string body;
    unsigned status;
    std::string message;  // its start
  } cases[] = {
      {"not json", 400, "Query failed: Invalid request body: "},
      {R"({"sql":"SELECT 1"})", 400, "Query failed: Invalid request body: missing field `connection_ids`"},
      {R"({"sql":"SELECT 1","connection_ids":"c_a"})", 400, "Query failed: Invalid request body: "},
      {std::string(1'048'577, ' '), 413, "Query too long: 1048577 bytes, max 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // Calls the route directly, because the broadcast helper can only build well-formed bodies.
    const Json error = api_error(window.call("POST", "/api/broadcast-query", anchor, c.body), c.status);
    EXPECT_TRUE(error.value("message", "").starts_with(c.message)) << error.dump();
  }
}

// Refused on every target before it is classified or sent.
TEST_F(BroadcastRoutesTest, ANulByteIsRefusedOnEveryTarget) {
  // The length is given because a plain C string would end at the NUL. "DELETE FROM kept" is 16
  // bytes, so the NUL sits at offset 16, and 16 + 1 + 12 makes 29. Cut there, the statement would
  // lose its WHERE clause.
  const std::string sql = std::string("DELETE FROM kept\0 WHERE 1 = 0", 29);
  const Json answers = results(broadcast(sql, {c_a, c_b}));
  ASSERT_EQ(answers.size(), 2u);
  for (const Json& answer : answers) {
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"].value("message", ""),
              "SQL text contains a NUL byte (0x00) at byte offset 16; remove it and run the statement again");
  }
  // Neither history has the statement, so the refusal came before it ran anywhere.
  EXPECT_EQ(ran(c_a, sql) + ran(c_b, sql), 0u);
}

TEST_F(BroadcastRoutesTest, ServerModeHasNoSuchRoute) {
  WindowServer server_mode(env, false, false);
  // A valid body and an unreadable one get the same 404, so the missing route is reported without
  // regard to the body.
  for (const std::string body : {R"({"sql":"SELECT 1","connection_ids":[]})", "not json"}) {
    const Json error = api_error(server_mode.call("POST", "/api/broadcast-query", anchor, body), 404);
    EXPECT_EQ(error.value("message", ""), "Not found: /api/broadcast-query");
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
