// The schema browsing routes over HTTP on PostgreSQL, MariaDB, SQLite and
// Redshift (on the PostgreSQL stand-in): the answers as the front-end
// receives them, decoded path names, and the choice of the current schema
// while a statement holds the session.

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "integration/route_test_base.hpp"
#include "integration/schema_golden.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

// Each test runs once per database kind, which GetParam() returns.
class SchemaRoutesTest : public RouteTest {
 protected:
  // Schema and table are encoded because either may hold characters with a meaning in a path;
  // `what` is a fixed word of the route and goes in as it is.
  std::string table_path(std::string_view table, std::string_view what) const {
    return fmt::format("/api/schemas/{}/tables/{}/{}", encode_segment(db.schema()), encode_segment(table), what);
  }
  std::string normalised(std::string body) const { return normalised_catalogue(std::move(body), db); }
};

// A target that starts with "/" is sent as it stands, and any other is put under the fixture
// schema: "tables" would become /api/schemas/<schema>/tables. Entries without a body for the
// current kind are skipped.
TEST_P(SchemaRoutesTest, AnswersAsTheFrontEndReadsThem) {
  for (const Golden& golden : goldens()) {
    const auto expected = golden.body.find(GetParam());
    if (expected == golden.body.end()) continue;
    const std::string target = golden.target.starts_with("/")
                                   ? golden.target
                                   : "/api/schemas/" + encode_segment(db.schema()) + "/" + golden.target;
    const ClientResponse answer = send(golden.target.ends_with("use") ? "PUT" : "GET", target);
    EXPECT_EQ(answer.status, 200u) << target;
    EXPECT_EQ(answer.header("content-type"), "application/json") << target;
    // Compares text, not parsed JSON, so a changed key order or a member that appears or vanishes
    // fails here.
    EXPECT_EQ(normalised(answer.body), expected->second) << target;
  }
}

TEST_P(SchemaRoutesTest, ListsBothSchemasAndEveryFixtureTable) {
  Json schemas = body_of(get("/api/schemas"))["data"]["schemas"];
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), db.schema()), schemas.end()) << schemas.dump();
  // The second schema's name is empty on a kind that has none, and then there is nothing more to
  // look for.
  if (!db.other_schema().empty()) {
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), db.other_schema()), schemas.end()) << schemas.dump();
    Json notes = body_of(get("/api/schemas/" + encode_segment(db.other_schema()) + "/tables"))["data"]["tables"];
    // Has to stop the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["name"], "notes");
  }
}

// The name holds a slash and a space. Unless the slash is encoded it would split the path into one
// segment too many, and unless it is decoded again the driver would look for a table that does not
// exist.
TEST_P(SchemaRoutesTest, PathNamesReachTheDriverDecoded) {
  const std::string odd = "odd/name x";
  // MariaDB quotes identifiers with backticks by default, the other kinds with double quotes.
  const std::string quoted = GetParam() == Kind::MariaDb ? "`odd/name x`" : "\"odd/name x\"";
  db.run("CREATE TABLE " + table(quoted) + " (id int)");
  Json columns = body_of(get(table_path(odd, "columns")))["data"]["columns"];
  ASSERT_EQ(columns.size(), 1u) << columns.dump();
  EXPECT_EQ(columns[0]["name"], "id");

  // A view-definition question about a table, or about nothing, is null.
  for (const std::string& name : {odd, std::string("no such view")}) {
    EXPECT_EQ(body_of(get(table_path(name, "view-definition"))), Json::parse(R"({"data":{"definition":null}})"));
  }
}

TEST_P(SchemaRoutesTest, PathSegmentThatIsNotUtf8IsRefusedBeforeTheRoute) {
  // Both are invalid UTF-8 for different reasons: the byte FF occurs in no UTF-8 text, and C3
  // opens a two-byte sequence that 28, an ordinary "(", cannot complete.
  for (const std::string target : {"/api/schemas/%FF/tables", "/api/schemas/app/tables/%C3%28/columns"}) {
    const ClientResponse answer = get(target);
    EXPECT_EQ(answer.status, 400u) << target;
    EXPECT_TRUE(answer.header("content-type").value_or("").starts_with("text/plain")) << target;
    // The message names the path parameter that failed: the schema in the first target, the table
    // in the second, which is the one containing "columns".
    EXPECT_NE(answer.body.find(target.find("columns") == std::string::npos ? "`schema`" : "`table`"), std::string::npos)
        << answer.body;
  }
}

// An app session is a real session without a database connection, so these routes answer as they
// do for an unknown session and not with an empty list.
TEST_P(SchemaRoutesTest, SessionWithoutConnection) {
  const std::string app_only = env.app_session();
  for (const std::string what : {"columns", "indexes", "constraints", "foreign-keys", "view-definition", "ddl"}) {
    Json error = api_error(env.call("GET", table_path("customers", what), app_only), 401);
    EXPECT_EQ(error.value("code", ""), "SESSION_NOT_FOUND") << what;
  }
  for (const auto& [method, target] : {std::pair{"GET", "/api/schemas"}, std::pair{"PUT", "/api/schemas/app/use"},
                                       std::pair{"GET", "/api/schemas/app/tables"}}) {
    Json error = api_error(env.call(method, target, app_only), 401);
    EXPECT_EQ(error.value("code", ""), "SESSION_NOT_FOUND") << target;
  }
}

// Servers that keep a current schema per server session.
class SchemaChoiceTest : public SchemaRoutesTest {
 protected:
  // Asks the database itself through the query route, so the tests see the schema that statements
  // really run in and not just what the server remembers.
  std::string current_schema() {
    const std::string sql = GetParam() == Kind::Postgres ? "SELECT current_schema()" : "SELECT DATABASE()";
    Json answer = body_of(post("/api/query", Json{{"sql", sql}}.dump()));
    return answer["data"]["rows"][0][0].get<std::string>();
  }
};

TEST_P(SchemaChoiceTest, ChoiceAnswersAtOnceWhileAStatementRunsAndTheNextStatementSeesIt) {
  // The first text holds the session for three seconds, the second counts how often it is running.
  // The LIKE pattern is anchored at the start, so the counting query, which has the same words
  // further in, does not count itself.
  const SlowStatement held =
      GetParam() == Kind::Postgres
          ? SlowStatement{"SELECT pg_sleep(3) AS held",
                          "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
                          "'active' AND query LIKE 'SELECT pg_sleep(3) AS held%'"}
          : SlowStatement{"SELECT SLEEP(3) AS held",
                          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                          "AND INFO LIKE 'SELECT SLEEP(3) AS held%'"};
  // The pinned session exists and is idle; then a statement holds it.
  ASSERT_NE(current_schema(), db.other_schema());
  // If an assertion below ends the test early, the future's destructor waits for the request, so
  // the thread never outlives the locals it refers to.
  auto running = std::async(std::launch::async, [&] { return post("/api/query", Json{{"sql", held.sql}}.dump()); });
  // Without this wait the choice could arrive before the statement has started and would only test
  // an idle session.
  ASSERT_TRUE(running_reaches(held, "1"));

  const auto started = std::chrono::steady_clock::now();
  const ClientResponse chosen = send("PUT", "/api/schemas/" + encode_segment(db.other_schema()) + "/use");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(chosen.status, 200u) << chosen.body;
  EXPECT_EQ(body_of(chosen)["data"]["schema"], db.other_schema());
  // Half of the three-second sleep: a choice that queued behind the statement would normally take
  // longer.
  EXPECT_LT(took, 1500ms);
  // Waiting for zero seconds only asks for the state; timeout means that the request has not
  // finished. The quick answer therefore did not come from a statement that was already over.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the statement should still be running";

  EXPECT_EQ(running.get().status, 200u);
  // The choice made during the statement has to be in force for the first one after it.
  EXPECT_EQ(current_schema(), db.other_schema());
}

// Switches away and back, so the second step also shows that a choice replaces an earlier one.
TEST_P(SchemaChoiceTest, ChoiceOnAnIdleSessionAppliesAtOnce) {
  ASSERT_NE(current_schema(), db.other_schema());
  ASSERT_EQ(send("PUT", "/api/schemas/" + encode_segment(db.other_schema()) + "/use").status, 200u);
  EXPECT_EQ(current_schema(), db.other_schema());
  ASSERT_EQ(send("PUT", "/api/schemas/" + encode_segment(db.schema()) + "/use").status, 200u);
  EXPECT_EQ(current_schema(), db.schema());
}

ZEVRINDB_ON_EVERY_DATABASE_AND_REDSHIFT(SchemaRoutesTest);
// Runs only on the two kinds for which current_schema() has a query.
INSTANTIATE_TEST_SUITE_P(Databases, SchemaChoiceTest, ::testing::Values(Kind::Postgres, Kind::MariaDb), test_name);

}  // namespace
}  // namespace zevrindb::server::testing
