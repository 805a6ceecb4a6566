// The data browser's routes over HTTP on PostgreSQL, MariaDB, SQLite and
// Redshift (on the PostgreSQL stand-in): pages and counts, and row writes
// checked by reading the rows back.

#include <string>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

class DataRoutesTest : public RouteTest {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        db.run("CREATE TABLE app.bulk (id serial PRIMARY KEY, n integer)");
        db.run("INSERT INTO app.bulk (n) SELECT g FROM generate_series(1, 600) g");
        break;
      case Kind::MariaDb:
        db.run("CREATE TABLE bulk (id int AUTO_INCREMENT PRIMARY KEY, n int)");
        db.run("INSERT INTO bulk (n) SELECT seq FROM seq_1_to_600");
        break;
      case Kind::Sqlite:
        db.run("CREATE TABLE bulk (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)");
        db.run(
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 600) "
            "INSERT INTO bulk (n) SELECT n FROM g");
        break;
    }
  }

  std::string rows_path(std::string_view name) const {
    return "/api/data/" + encode_segment(db.schema()) + "/" + std::string(name);
  }
  std::string scalar(const std::string& what, const std::string& where) {
    return db.scalar("SELECT " + what + " FROM " + where);
  }
};

TEST_P(DataRoutesTest, PagesAndCounts) {
  struct Case {
    std::string query;
    std::size_t rows;
    Json total;
  };
  const std::string over_590 = encode_segment(R"([{"column":"n","operator":">","value":590}])");
  const Case cases[] = {
      {"", 50, 600},
      {"?page=0&page_size=1000", 500, 600},
      {"?page=2&page_size=500", 100, 600},
      {"?skip_count=true", 50, nullptr},
      {"?filters=" + over_590, 10, 10},
      {"?filters=" + over_590 + "&page_size=3", 3, 10},
      {"?filters=", 50, 600},
  };
  for (const Case& c : cases) {
    const ClientResponse answer = get(rows_path("bulk") + c.query);
    ASSERT_EQ(answer.status, 200u) << c.query << ": " << answer.body.substr(0, 300);
    Json page = body_of(answer)["data"];
    EXPECT_EQ(keys_of(page),
              (std::vector<std::string>{"columns", "rows", "total_rows", "truncated", "execution_time_ms"}))
        << c.query;
    EXPECT_EQ(page["rows"].size(), c.rows) << c.query;
    EXPECT_EQ(page["total_rows"], c.total) << c.query;
  }
}

TEST_P(DataRoutesTest, QueryStringsThatCannotBeReadArePlainTextRefusals) {
  for (const std::string query :
       {"?sort=n", "?filters=notjson", "?filters=%7B%7D", "?page=-1", "?page=x", "?page_size=4294967296"}) {
    const ClientResponse answer = get(rows_path("bulk") + query);
    EXPECT_EQ(answer.status, 400u) << query;
    EXPECT_TRUE(answer.header("content-type").value_or("").starts_with("text/plain")) << query;
  }
}

TEST_P(DataRoutesTest, WritesAreReadBack) {
  const std::string customers = table("customers");
  ASSERT_EQ(
      post(rows_path("customers"), R"({"row": {"email": "dee@example.com", "name": "Dee", "balance": "7.25"}})").body,
      R"({"data":{"inserted":true}})");
  EXPECT_EQ(scalar("name", customers + " WHERE email = 'dee@example.com'"), "Dee");

  ASSERT_EQ(
      send("PUT", rows_path("customers") + "/update", R"({"primary_key": {"id": 2}, "changes": {"name": "Bobby"}})")
          .body,
      R"({"data":{"updated":true}})");
  EXPECT_EQ(scalar("name", customers + " WHERE id = 2"), "Bobby");
  EXPECT_EQ(scalar("name", customers + " WHERE id = 1"), "Ann");

  // A composite key whose timestamps differ only in the last microsecond.
  const std::string first_event = R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456"})";
  ASSERT_EQ(send("PUT", rows_path("events") + "/update",
                 R"({"primary_key": )" + first_event + R"(, "changes": {"note": "changed"}})")
                .status,
            200u);
  EXPECT_EQ(scalar("note", table("events") + " WHERE note = 'changed'"), "changed");
  EXPECT_EQ(scalar("COUNT(*)", table("events") + " WHERE note = 'second'"), "1");

  ASSERT_EQ(post(rows_path("events") + "/delete", R"({"primary_key": )" + first_event + R"(, "confirm": true})").body,
            R"({"data":{"deleted":true}})");
  EXPECT_EQ(scalar("COUNT(*)", table("events")), "1");
  EXPECT_EQ(scalar("note", table("events")), "second");
}

TEST_P(DataRoutesTest, RefusedWritesChangeNothing) {
  const std::string customers = table("customers");

  Json unconfirmed =
      api_error(post(rows_path("customers") + "/delete", R"({"primary_key": {"id": 1}, "confirm": false})"), 409);
  EXPECT_EQ(unconfirmed["operations"], Json::array({"DELETE_ROW"}));
  EXPECT_EQ(unconfirmed["confirmation_token"], "");

  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PUT", "/update", R"({"primary_key": {}, "changes": {"name": "everyone"}})"},
           {"POST", "/delete", R"({"primary_key": {}, "confirm": true})"}}) {
    Json error = api_error(send(method, rows_path("customers") + path, body), 400);
    EXPECT_EQ(error.value("code", ""), "BAD_REQUEST");
    EXPECT_EQ(error.value("message", ""), "Primary key must have at least one column.");
  }
  EXPECT_EQ(scalar("COUNT(*)", customers), "3");
  EXPECT_EQ(scalar("COUNT(*)", customers + " WHERE name = 'everyone'"), "0");

  Json not_object = api_error(post(rows_path("customers"), R"({"row": [1, 2]})"), 400);
  EXPECT_EQ(not_object.value("code", ""), "QUERY_FAILED");
  EXPECT_NE(not_object.value("message", "").find("row"), std::string::npos);

  std::string oversized = R"({"row": {"name": "x"}})";
  oversized.resize(1'048'577, ' ');
  Json too_large = api_error(post(rows_path("customers"), oversized), 413);
  EXPECT_EQ(too_large.value("message", ""), "Request body too large: 1048577 bytes, max 1048576 bytes");
  EXPECT_EQ(scalar("COUNT(*)", customers), "3");
}

TEST_P(DataRoutesTest, ReadOnlySessionCannotWriteRows) {
  token = env.connect(db.connection(), true);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string operation;
  };
  const Case cases[] = {
      {"POST", rows_path("customers"), R"({"row": {"email": "ro@example.com", "name": "Ro"}})", "INSERT"},
      {"PUT", rows_path("customers") + "/update", R"({"primary_key": {"id": 1}, "changes": {"name": "x"}})", "UPDATE"},
      {"POST", rows_path("customers") + "/delete", R"({"primary_key": {"id": 1}, "confirm": true})", "DELETE"},
  };
  for (const Case& c : cases) {
    Json error = api_error(send(c.method, c.path, c.body), 403);
    EXPECT_EQ(error.value("code", ""), "READ_ONLY_MODE");
    EXPECT_EQ(error.value("message", ""), "Read-only mode: operation '" + c.operation + "' is not permitted");
  }
  EXPECT_EQ(scalar("COUNT(*)", table("customers")), "3");
  EXPECT_EQ(scalar("name", table("customers") + " WHERE id = 1"), "Ann");
  // Reading is still allowed.
  EXPECT_EQ(get(rows_path("customers")).status, 200u);
}

TEST_P(DataRoutesTest, SessionWithoutConnection) {
  const std::string app_only = env.app_session();
  Json demand = api_error(
      env.call("POST", rows_path("customers") + "/delete", app_only, R"({"primary_key": {"id": 1}, "confirm": false})"),
      409);
  EXPECT_EQ(demand["operations"], Json::array({"DELETE_ROW"}));
  Json missing = api_error(env.call("GET", rows_path("customers"), app_only), 401);
  EXPECT_EQ(missing.value("code", ""), "SESSION_NOT_FOUND");
}

ZEVRINDB_ON_EVERY_DATABASE_AND_REDSHIFT(DataRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
