// POST /api/query, POST /api/query/confirm and the history routes over HTTP,
// on PostgreSQL, MariaDB and SQLite.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "integration/route_test_base.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

// Fixture for the query routes. query() and confirm() are the two requests a user's page sends,
// and held_back() links them: it sends a statement that must be refused with 409 and returns the
// token that confirm() needs to run it. The tests run once for each database kind, so SQL here has
// to be valid on all of them or be chosen through GetParam().
class QueryRoutesTest : public RouteTest {
 protected:
  ClientResponse query(const std::string& sql, std::vector<Header> headers = {}) {
    return post("/api/query", Json{{"sql", sql}}.dump(), std::move(headers));
  }
  // The defaults make the usual case short: confirm(sql, token) says yes on the session's own
  // connection. Passing false sends a refusal with a valid token, and headers lets a test aim the
  // token at another connection.
  ClientResponse confirm(const std::string& sql, const std::string& confirmation_token, bool confirmed = true,
                         std::vector<Header> headers = {}) {
    return post("/api/query/confirm",
                Json{{"sql", sql}, {"confirm", confirmed}, {"confirmation_token", confirmation_token}}.dump(),
                std::move(headers));
  }
  // The token of a statement held back for confirmation.
  std::string held_back(const std::string& sql) {
    // Posting the statement is what creates the token, so each call here makes a new prompt on the
    // server. The checks below do not stop the test; if they fail, the caller goes on with
    // whatever token came back, possibly an empty one.
    Json error = api_error(query(sql), 409);
    EXPECT_EQ(error.value("code", ""), "CONFIRMATION_REQUIRED");
    // Compared as a vector, so a missing, extra or reordered key fails.
    EXPECT_EQ(keys_of(error),
              (std::vector<std::string>{"code", "message", "status", "operations", "confirmation_token"}));
    EXPECT_FALSE(error["operations"].empty());
    return error.value("confirmation_token", "");
  }
  std::string events_count() { return db.scalar("SELECT COUNT(*) FROM " + table("events")); }
  // Looks for the name with its quotes in the raw answer, so a longer name such as events_old
  // would not count as a match.
  bool events_exists() {
    auto listed = get("/api/schemas/" + encode_segment(db.schema()) + "/tables");
    return listed.body.find("\"events\"") != std::string::npos;
  }
  // The statement that names the schema statements run in.
  std::string current_schema_sql() const {
    // SQLite leaves the switch and gets a constant, since it has no function for the current
    // schema and calls its primary database main.
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        return "SELECT current_schema()";
      case Kind::MariaDb:
        return "SELECT DATABASE()";
      case Kind::Sqlite:
        break;
    }
    return "SELECT 'main'";
  }
};

TEST_P(QueryRoutesTest, SelectAnswersRowsAndUpdateAnswersAffected) {
  Json rows = body_of(query("SELECT id, email FROM " + table("customers") + " ORDER BY id"));
  ASSERT_EQ(keys_of(rows), std::vector<std::string>{"data"});
  EXPECT_EQ(keys_of(rows["data"]),
            (std::vector<std::string>{"type", "columns", "rows", "total_rows", "truncated", "execution_time_ms"}));
  EXPECT_EQ(rows["data"]["type"], "rows");
  ASSERT_EQ(rows["data"]["rows"].size(), 3u);
  EXPECT_EQ(rows["data"]["rows"][0][1], "ann@example.com");

  // Every write is held back for confirmation first.
  const std::string update = "UPDATE " + table("customers") + " SET name = 'Ann B' WHERE id = 1";
  // The argument is evaluated first, so the update is posted and held back before the confirming
  // request goes out with the same text.
  Json affected = body_of(confirm(update, held_back(update)));
  EXPECT_EQ(keys_of(affected["data"]), (std::vector<std::string>{"type", "affected_rows", "execution_time_ms"}));
  EXPECT_EQ(affected["data"]["type"], "affected");
  EXPECT_EQ(affected["data"]["affected_rows"], 1);
  // Reads the row back through db, so the change is proved in the database and not just by the
  // route's own answer.
  EXPECT_EQ(db.scalar("SELECT name FROM " + table("customers") + " WHERE id = 1"), "Ann B");
}

TEST_P(QueryRoutesTest, SchemaInTheBodyChangesNothing) {
  Json plain = body_of(query(current_schema_sql()));
  Json with_schema =
      body_of(post("/api/query", Json{{"sql", current_schema_sql()}, {"schema", db.other_schema()}}.dump()));
  // Stops here if either request failed; two error answers could otherwise look equal below,
  // because both lack rows.
  ASSERT_TRUE(plain.contains("data") && with_schema.contains("data")) << plain.dump() << with_schema.dump();
  EXPECT_EQ(plain["data"]["rows"], with_schema["data"]["rows"]);
}

TEST_P(QueryRoutesTest, BodyIsReadUpToOneMebibyteBeforeParsing) {
  std::string body = Json{{"sql", "SELECT 1"}}.dump();
  // Pads to exactly 1024 * 1024 bytes. JSON allows trailing white space, so the body still parses
  // and only its length is tested: this size passes, and one byte more gives 413.
  body.resize(1'048'576, ' ');  // white space after the object
  EXPECT_EQ(post("/api/query", body).status, 200u);

  body.push_back(' ');
  for (const char* path : {"/api/query", "/api/query/confirm"}) {
    Json error = api_error(post(path, body), 413);
    EXPECT_EQ(error.value("code", ""), "QUERY_TOO_LONG");
    EXPECT_EQ(error.value("message", ""), "Query too long: 1048577 bytes, max 1048576 bytes");
  }
  // Announced far beyond what is sent: the announced length is named.
  HttpClient client(env.port());
  // Only 64 bytes follow a header that promises 5242880, so the answer has to come from the
  // announced length. A server that waited for the full body would not reply.
  Json announced =
      api_error(client.send_raw("POST /api/query HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(env.port()) +
                                "\r\ncookie: zevrindb_session=" + token + "\r\ncontent-length: 5242880\r\n\r\n" +
                                std::string(64, ' ')),
                413);
  EXPECT_EQ(announced.value("message", ""), "Query too long: 5242880 bytes, max 1048576 bytes");
  // Not JSON at all, and over the limit: still the length answer.
  EXPECT_EQ(post("/api/query", std::string(1'048'577, 'x')).status, 413u);
}

TEST_P(QueryRoutesTest, BadRecordsAreNamedInTheAnswer) {
  struct Case {
    const char* path;
    std::string body;
    // A fragment the message must contain. Just the telling part is compared, so the rest of the
    // parser's wording may change.
    std::string names;
  };
  const Case cases[] = {
      {"/api/query", "{}", "`sql`"},
      {"/api/query", R"({"sql": 5})", "sql"},
      {"/api/query", R"({"sql": "SELECT 1", "sql": "SELECT 2"})", "duplicate field `sql`"},
      {"/api/query", R"(["SELECT 1", "x", 3])", "QueryRequest"},
      {"/api/query", "not json", "line 1"},
      {"/api/query/confirm", R"({"sql": "SELECT 1", "confirm": true})", "`confirmation_token`"},
      {"/api/query/confirm", R"({"sql": "SELECT 1", "confirm": "yes", "confirmation_token": "t"})", "confirm"},
  };
  for (const Case& c : cases) {
    Json error = api_error(post(c.path, c.body), 400);
    EXPECT_EQ(error.value("code", ""), "QUERY_FAILED") << c.body;
    const std::string message = error.value("message", "");
    EXPECT_TRUE(message.starts_with("Query failed: Invalid request body: ")) << message;
    EXPECT_NE(message.find(c.names), std::string::npos) << c.body << " -> " << message;
  }
  // A statement the database refuses: its error, as the driver gives it.
  Json refused = api_error(query("SELECT * FROM no_such_table"), 400);
  // Only the code is checked, because the message text differs between database drivers.
  EXPECT_EQ(refused.value("code", ""), "QUERY_FAILED");
}

TEST_P(QueryRoutesTest, DangerousStatementRunsOnlyOnceConfirmedWithItsOwnText) {
  const std::string drop = "DROP TABLE " + table("events");

  const std::string first = held_back(drop);
  EXPECT_TRUE(events_exists());

  // Unconfirmed: the demand again, and the token stays usable.
  Json unconfirmed = api_error(confirm(drop, first, false), 409);
  // UNCONFIRMED replaces the list of operations and the token comes back empty, so a client has to
  // keep the one it already holds.
  EXPECT_EQ(unconfirmed["operations"], Json::array({"UNCONFIRMED"}));
  EXPECT_EQ(unconfirmed["confirmation_token"], "");

  // One space off: refused, and the token is spent.
  Json mismatch = api_error(confirm(drop + " ", first), 401);
  EXPECT_EQ(mismatch.value("message", ""), "Authentication failed: Confirmation SQL does not match the pending prompt");
  Json spent = api_error(confirm(drop, first), 401);
  EXPECT_EQ(spent.value("message", ""), "Authentication failed: Confirmation token invalid or expired");
  EXPECT_TRUE(events_exists());

  const std::string second = held_back(drop);
  // Here the same token is first declined and then accepted, which shows that declining leaves it
  // usable for the real run.
  EXPECT_EQ(api_error(confirm(drop, second, false), 409)["operations"], Json::array({"UNCONFIRMED"}));
  const ClientResponse ran = confirm(drop, second);
  ASSERT_EQ(ran.status, 200u) << ran.body;
  EXPECT_EQ(body_of(ran)["data"]["type"], "affected");
  EXPECT_FALSE(events_exists());

  // A token works once; after a successful run it is answered like an unknown one.
  Json reused = api_error(confirm(drop, second), 401);
  EXPECT_EQ(reused.value("message", ""), "Authentication failed: Confirmation token invalid or expired");
}

TEST_P(QueryRoutesTest, TokenOfAnotherConnectionIsRefusedAndSpent) {
  // A second connection to the same database in the same group, so the connection is the only
  // thing that differs when the token is presented.
  const std::string other = env.connect_into_group(token, db.connection());
  const std::string del = "DELETE FROM " + table("events");
  const std::string issued = held_back(del);

  Json foreign = api_error(confirm(del, issued, true, {{"x-connection-id", other}}), 401);
  EXPECT_EQ(foreign.value("message", ""), "Authentication failed: Confirmation token does not belong to this session");
  // Back on the connection that was given the token, it no longer works: the foreign attempt used
  // it up. The count below shows both events rows survived.
  Json spent = api_error(confirm(del, issued), 401);
  EXPECT_EQ(spent.value("message", ""), "Authentication failed: Confirmation token invalid or expired");
  EXPECT_EQ(events_count(), "2");
}

TEST_P(QueryRoutesTest, TokenExpiresAfterFiveMinutes) {
  // Seconds added to a fixed start, so the test moves time without sleeping. The clock holds its
  // own share of the counter, which therefore lives as long as the clock does, and it is atomic
  // because server threads may read it while the test writes.
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto start = std::chrono::steady_clock::now();
  env.engine().query_execution().set_confirmation_clock_for_testing(
      [offset, start] { return start + std::chrono::seconds(offset->load()); });
  const std::string del = "DELETE FROM " + table("events");

  const std::string in_time = held_back(del);
  // One second inside the 300 second limit.
  offset->store(299);
  ASSERT_EQ(confirm(del, in_time).status, 200u);

  // The confirmed delete emptied the table, so one new row is needed to show that the late delete
  // did not run.
  db.run("INSERT INTO " + table("events") + " (kind, at, note) VALUES ('late', '2024-01-01 00:00:00', 'x')");
  const std::string late = held_back(del);
  // The second token was issued at 299, so at 600 it is 301 seconds old, just past the limit.
  offset->store(299 + 301);
  Json expired = api_error(confirm(del, late), 401);
  EXPECT_EQ(expired.value("message", ""), "Authentication failed: Confirmation token invalid or expired");
  EXPECT_EQ(events_count(), "1");
}

TEST_P(QueryRoutesTest, SessionWithoutConnection) {
  // Past the gate, but no database connection behind the token.
  const std::string app_only = env.app_session();
  const std::string body = R"({"sql": "DROP TABLE t", "confirm": false, "confirmation_token": "x"})";
  // The demand comes back although there is no connection and the token is made up, so the confirm
  // flag is looked at before either. With confirm true, the same route answers 401 below.
  Json demand = api_error(env.call("POST", "/api/query/confirm", app_only, body), 409);
  EXPECT_EQ(demand["operations"], Json::array({"UNCONFIRMED"}));

  struct Case {
    const char* method;
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"POST", "/api/query", R"({"sql": "SELECT 1"})"},
      {"POST", "/api/query/confirm", R"({"sql": "SELECT 1", "confirm": true, "confirmation_token": "x"})"},
      {"GET", "/api/query/history", ""},
      {"DELETE", "/api/query/history", ""},
  };
  for (const Case& c : cases) {
    Json error = api_error(env.call(c.method, c.path, app_only, c.body), 401);
    EXPECT_EQ(error.value("code", ""), "SESSION_NOT_FOUND") << c.method << " " << c.path;
  }
}

TEST_P(QueryRoutesTest, HistoryKeepsTheNewestFiftyRedactedAndClears) {
  // Numbers 0 to 59 and then the password statement make 61 entries, 11 more than are kept.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(query("SELECT " + std::to_string(i)).status, 200u);
  ASSERT_EQ(query("SELECT 'my password is hunter2' AS note").status, 200u);

  Json history = body_of(get("/api/query/history"));
  const Json& queries = history["data"]["queries"];
  // Must stop on failure, since entries up to index 49 are read below.
  ASSERT_EQ(queries.size(), 50u);
  EXPECT_EQ(keys_of(queries[0]),
            (std::vector<std::string>{"sql", "executed_at", "duration_ms", "success", "row_count"}));
  EXPECT_EQ(queries[0]["sql"], "[query text withheld: may contain credentials]");
  // Newest first: index 0 is the password statement, index 1 is 59, and index 49 is 59 - 48 = 11.
  // The statements 0 to 10 have dropped out.
  EXPECT_EQ(queries[1]["sql"], "SELECT 59");
  EXPECT_EQ(queries[49]["sql"], "SELECT 11");
  // Searches the whole answer, so the secret may not turn up in any other field either.
  EXPECT_EQ(history.dump().find("hunter2"), std::string::npos);

  EXPECT_EQ(body_of(send("DELETE", "/api/query/history")), Json::parse(R"({"data":{"cleared":true}})"));
  EXPECT_EQ(body_of(get("/api/query/history")), Json::parse(R"({"data":{"queries":[]}})"));
  // Clearing an already empty history gives the same answer.
  EXPECT_EQ(body_of(send("DELETE", "/api/query/history")), Json::parse(R"({"data":{"cleared":true}})"));
}

TEST_P(QueryRoutesTest, ClientThatGoesAwayStopsItsStatementOnTheServer) {
  // On SQLite the next statement, which needs the one connection, shows it.
  const SlowStatement slow = slow_statement("abandoned");
  {
    HttpClient page(env.port());
    const std::string body = Json{{"sql", slow.sql}}.dump();
    // Written raw without reading a reply, because waiting for the answer would block until the
    // slow statement ended.
    page.write_raw("POST /api/query HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(env.port()) +
                   "\r\ncookie: zevrindb_session=" + token + "\r\ncontent-type: application/json\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    if (slow.running.empty()) {
      ASSERT_TRUE(session_busy(0));
    } else {
      // Waits until the statement is really running; closing earlier could end the request before
      // there was anything to stop.
      ASSERT_TRUE(running_reaches(slow, "1"));
    }
  }  // the page aborts: its connection closes
  if (!slow.running.empty()) {
    EXPECT_TRUE(running_reaches(slow, "0"));
  }

  const ClientResponse next = query("SELECT 1");
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(body_of(next)["data"]["rows"][0][0], 1);
}

TEST_P(QueryRoutesTest, DisconnectStopsTheRunningStatementAndRefusesQueuedOnes) {
  const SlowStatement slow = slow_statement("queued");
  // Sized before the threads start and not resized afterwards, so the pointers they hold stay
  // valid. Each thread writes its own element, which needs no lock.
  std::vector<ClientResponse> answers(3);
  std::vector<std::thread> users;
  for (ClientResponse& answer : answers) {
    users.emplace_back([this, out = &answer, &slow] { *out = query(slow.sql); });
  }
  if (slow.running.empty()) {
    // Of the three requests one runs and two wait behind it.
    ASSERT_TRUE(session_busy(2));
  } else {
    ASSERT_TRUE(running_reaches(slow, "1"));
  }

  const ClientResponse disconnected = send("DELETE", "/api/disconnect");
  EXPECT_EQ(disconnected.status, 200u) << disconnected.body;
  // The answers may be read only after the join, when no thread is still writing them.
  for (auto& user : users) user.join();
  // None ran to its end: the running one was cancelled, the queued ones refused.
  for (const ClientResponse& answer : answers) EXPECT_NE(answer.status, 200u) << answer.body;
  if (!slow.running.empty()) {
    EXPECT_TRUE(running_reaches(slow, "0"));
  }

  // The old session was disconnected, so a new token is needed to show that the database still
  // answers.
  const std::string fresh = env.connect(db.connection());
  const ClientResponse next = env.call("POST", "/api/query", fresh, Json{{"sql", "SELECT 1"}}.dump());
  EXPECT_EQ(next.status, 200u) << next.body;
}

// A TEST_P suite runs only when it is instantiated; this supplies the database kinds that
// GetParam() returns.
ZEVRINDB_ON_EVERY_DATABASE(QueryRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
