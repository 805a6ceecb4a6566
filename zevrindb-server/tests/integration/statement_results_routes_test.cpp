// Rows or a count as the server answers them, over POST /api/query and its
// confirmation on PostgreSQL, MariaDB and SQLite: texts behind comments and
// parentheses, CTEs, VALUES, SHOW, EXPLAIN, CALL and RETURNING; the user's
// row cap on each of them; texts of several statements, on the route and the
// query socket, answering the last statement's own result; and SQL holding a
// NUL byte refused unsent on every
// route that takes SQL (the broadcast's
// own check stands beside its other tests).

#include <optional>
#include <string>
#include <vector>

#include "integration/route_test_base.hpp"
#include "integration/row_texts.hpp"
#include "support/ws_client.hpp"

namespace zevrindb::server::testing {
namespace {

class StatementResultsTest : public RouteTest {
 protected:
  void SetUp() override {
    db.run("CREATE TABLE " + items() + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    db.run("INSERT INTO " + items() + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    if (GetParam() == Kind::Postgres) {
      db.run("CREATE PROCEDURE app.rs_bump(INOUT n INTEGER) LANGUAGE plpgsql AS $$ BEGIN n := n + 1; END $$");
    } else if (GetParam() == Kind::MariaDb) {
      db.run("CREATE PROCEDURE rs_list() SELECT id FROM rs_items ORDER BY id");
    }
  }

  std::string items() const { return table("rs_items"); }
  std::string count() { return db.scalar("SELECT COUNT(*) FROM " + items()); }

  // The statement's answer, through the confirmation when it is held back;
  // whether it was held back goes to `held`.
  Json run(const std::string& sql, bool* held = nullptr) {
    const ClientResponse first = post("/api/query", Json{{"sql", sql}}.dump());
    Json answer = Json::parse(first.body);
    if (held != nullptr) *held = first.status == 409;
    if (first.status != 409) return answer;
    const std::string token = answer["error"].value("confirmation_token", "");
    return Json::parse(
        post("/api/query/confirm", Json{{"sql", sql}, {"confirm", true}, {"confirmation_token", token}}.dump()).body);
  }

  // Texts the server answers with rows, on this kind of database.
  std::vector<RowText> reads() const {
    std::vector<RowText> cases = row_texts(GetParam(), items());
    if (GetParam() == Kind::Postgres) cases.push_back({"CALL app.rs_bump(1)", 1});
    if (GetParam() == Kind::MariaDb) cases.push_back({"CALL rs_list()", 3});
    return cases;
  }

  // Writes that return their rows, each putting the table back as it was.
  std::vector<RowText> returning_writes() const {
    const std::string t = items();
    std::vector<RowText> cases = {
        {"INSERT INTO " + t + " VALUES (7, 'g'), (8, 'h') RETURNING id", 2, 2},
        {"-- tidy up\nDELETE FROM " + t + " WHERE id > 6 RETURNING id, name", 2, 2},
    };
    if (GetParam() != Kind::MariaDb) {  // MariaDB has no UPDATE ... RETURNING
      cases.insert(cases.begin() + 1, {"/* rename */ UPDATE " + t + " SET name = 'z' WHERE id > 6 RETURNING id", 2, 2});
    }
    return cases;
  }

  static void expect_rows(const Json& answer, const RowText& c) {
    ASSERT_TRUE(answer.contains("data")) << c.sql << ": " << answer.dump();
    const Json& data = answer["data"];
    ASSERT_EQ(data["type"], "rows") << c.sql << ": " << data.dump();
    if (c.rows < 0) {
      EXPECT_GE(data["rows"].size(), 1u) << c.sql;
    } else {
      EXPECT_EQ(data["rows"].size(), static_cast<std::size_t>(c.rows)) << c.sql;
    }
    EXPECT_EQ(data["truncated"], false) << c.sql;
    if (c.affected) {
      EXPECT_EQ(data.value("affected_rows", Json()), *c.affected) << c.sql;
    } else {
      EXPECT_FALSE(data.contains("affected_rows")) << c.sql;
    }
  }
};

TEST_P(StatementResultsTest, TheServersAnswerDecidesRowsOrCount) {
  for (const RowText& c : reads()) expect_rows(run(c.sql), c);
  if (GetParam() == Kind::Postgres) {
    EXPECT_EQ(run("CALL app.rs_bump(41)")["data"]["rows"][0][0], 42);
  }

  for (const RowText& c : returning_writes()) {
    bool held = false;
    expect_rows(run(c.sql, &held), c);
    EXPECT_TRUE(held) << c.sql << " was run without confirmation";
  }
  EXPECT_EQ(count(), "3");

  struct Counted {
    std::string sql;
    std::uint64_t affected;
  };
  for (const Counted& c : {Counted{"-- note\nUPDATE " + items() + " SET name = 'y' WHERE id = 1", 1},
                           Counted{"/* nothing */ DELETE FROM " + items() + " WHERE id = 99", 0}}) {
    bool held = false;
    const Json data = run(c.sql, &held)["data"];
    EXPECT_TRUE(held) << c.sql;
    EXPECT_EQ(data["type"], "affected") << c.sql << ": " << data.dump();
    EXPECT_EQ(data["affected_rows"], c.affected) << c.sql;
  }
  EXPECT_EQ(db.scalar("SELECT name FROM " + items() + " WHERE id = 1"), "y");
}

// Over 1,001 rows the user's select limit (1000) cuts every text, whether
// the limit could be written into it or not; a capped RETURNING still made
// all its changes, and a limit of the statement's own still stands.
TEST_P(StatementResultsTest, TheRowCapCutsEveryRowAnswer) {
  db.add_ranked_table(1001);
  db.run("CREATE VIEW " + table("rs_many") + " AS SELECT n AS id FROM " + table("ranked_1001"));
  for (const RowText& c : row_texts(GetParam(), table("rs_many"))) {
    if (c.rows != 3 || c.sql.find("rs_many") == std::string::npos) continue;
    const Json data = run(c.sql)["data"];
    ASSERT_EQ(data["type"], "rows") << c.sql << ": " << data.dump().substr(0, 300);
    EXPECT_EQ(data["rows"].size(), 1000u) << c.sql;
    EXPECT_EQ(data["truncated"], true) << c.sql;
    EXPECT_EQ(data.value("row_cap", Json()), 1000) << c.sql;
  }
  const Json inserted = run("-- all at once\nINSERT INTO " + items() + " SELECT id + 10, 'x' FROM " + table("rs_many") +
                            " RETURNING id")["data"];
  EXPECT_EQ(inserted["rows"].size(), 1000u);
  EXPECT_EQ(inserted["truncated"], true);
  EXPECT_EQ(count(), "1004");
  const Json own = run("SELECT id FROM " + table("rs_many") + " ORDER BY id LIMIT 1001")["data"];
  EXPECT_EQ(own["rows"].size(), 1001u);
  EXPECT_EQ(own["truncated"], false);
}

TEST_P(StatementResultsTest, ANulByteIsRefusedUnsentOnEverySqlRoute) {
  const std::string sql = std::string("DELETE FROM ") + items() + std::string("\0 WHERE 1 = 0", 13);
  const std::string offset = std::to_string(sql.find('\0'));
  const auto expect_refusal = [&](const std::string& route, const std::string& message) {
    EXPECT_NE(message.find("NUL byte"), std::string::npos) << route << ": " << message;
    EXPECT_NE(message.find("byte offset " + offset), std::string::npos) << route << ": " << message;
  };

  Json query = api_error(post("/api/query", Json{{"sql", sql}}.dump()), 400);
  EXPECT_EQ(query.value("code", ""), "BAD_REQUEST");
  expect_refusal("query", query.value("message", ""));
  expect_refusal("confirm",
                 api_error(post("/api/query/confirm",
                                Json{{"sql", sql}, {"confirm", true}, {"confirmation_token", "made-up"}}.dump()),
                           400)
                     .value("message", ""));

  auto socket = WsClient::open(env.port(), "/api/ws/query", {{"cookie", "zevrindb_session=" + token}});
  ASSERT_TRUE(socket);
  const std::vector<std::string> frames = socket->run(Json{{"sql", sql}}.dump());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Json::parse(frames[0])["type"], "error");
  expect_refusal("socket", Json::parse(frames[0]).value("message", ""));

  Json import = api_error(
      post("/api/import",
           Json{{"schema", db.schema()}, {"table", "rs_items"}, {"format", "SQL"}, {"data", sql}, {"confirm", true}}
               .dump()),
      400);
  expect_refusal("import", import.value("message", ""));

  EXPECT_EQ(count(), "3");
}

// The names in a "columns" list.
std::vector<std::string> names_of(const Json& columns) {
  std::vector<std::string> names;
  for (const Json& column : columns) names.push_back(column.value("name", ""));
  return names;
}

// What a text of several statements answers: the last statement's result,
// its own columns and count, never rows of two statements under one list.
struct LastResult {
  std::string sql;
  std::vector<std::string> columns;  // empty: a count
  Json rows;                         // rows, or the affected count
  Json statements;                   // "statement_count", null when absent
};

// Each statement of a text runs in turn and the last one answers; a row cap
// that cut an earlier statement does not mark the last one's rows.
TEST_P(StatementResultsTest, SeveralStatementsAnswerTheLastStatementsResult) {
  const std::string t = items();
  const std::string many =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) SELECT i FROM n";
  const std::vector<LastResult> cases = {
      {"SELECT 1 AS a; SELECT 'x' AS b, 'y' AS c", {"b", "c"}, Json::parse(R"([["x","y"]])"), 2},
      {"SELECT 'x' AS b, 'y' AS c; SELECT 1 AS a", {"a"}, Json::parse("[[1]]"), 2},
      {"SELECT 2 AS two;", {"two"}, Json::parse("[[2]]"), nullptr},
      {"SELECT id FROM " + t + " WHERE id = 1; INSERT INTO " + t + " VALUES (4, 'd')", {}, 1, 2},
      {"INSERT INTO " + t + " VALUES (5, 'e');\nSELECT name FROM " + t + " WHERE id = 5",
       {"name"},
       Json::parse(R"([["e"]])"),
       2},
      // The last statement's count, not the sum of both.
      {"UPDATE " + t + " SET name = 'q' WHERE id = 1; DELETE FROM " + t + " WHERE id > 3", {}, 2, 2},
      {many + "; SELECT 'after' AS last", {"last"}, Json::parse(R"([["after"]])"), 2},
      {"SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c, 4 AS d", {"c", "d"}, Json::parse("[[3,4]]"), 3},
  };
  for (const LastResult& c : cases) {
    const Json answer = run(c.sql);
    ASSERT_TRUE(answer.contains("data")) << c.sql << ": " << answer.dump();
    const Json& data = answer["data"];
    EXPECT_EQ(data.value("statement_count", Json()), c.statements) << c.sql;
    if (c.columns.empty()) {
      EXPECT_EQ(data["type"], "affected") << c.sql << ": " << data.dump();
      EXPECT_EQ(data["affected_rows"], c.rows) << c.sql;
      continue;
    }
    ASSERT_EQ(data["type"], "rows") << c.sql << ": " << data.dump().substr(0, 300);
    EXPECT_EQ(names_of(data["columns"]), c.columns) << c.sql;
    EXPECT_EQ(data["rows"], c.rows) << c.sql;
    EXPECT_EQ(data["truncated"], false) << c.sql;
  }
  EXPECT_EQ(db.scalar("SELECT name FROM " + t + " WHERE id = 1"), "q");
  EXPECT_EQ(count(), "3");

  // A statement that fails answers with its error, and nothing after it runs.
  const Json failed = run("INSERT INTO " + t + " VALUES (6, 'f'); SELECT nope FROM " + table("rs_missing") +
                          "; INSERT INTO " + t + " VALUES (7, 'g')");
  EXPECT_FALSE(failed.contains("data")) << failed.dump();
  EXPECT_NE(failed["error"].value("message", "").find("rs_missing"), std::string::npos) << failed.dump();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + t + " WHERE id = 7"), "0");

  // The row cap concerns the last statement's rows.
  const Json capped = run("SELECT 1 AS a; " + many)["data"];
  EXPECT_EQ(names_of(capped["columns"]), std::vector<std::string>{"i"});
  EXPECT_EQ(capped["truncated"], true);
  EXPECT_EQ(capped["rows"][0], Json::parse("[1]"));
  EXPECT_EQ(capped.value("statement_count", Json()), 2);
}

// The query socket streams the same last result: its columns frame names the
// last statement's columns, and the totals carry the count of statements.
TEST_P(StatementResultsTest, TheQuerySocketStreamsTheLastStatementsResult) {
  auto socket = WsClient::open(env.port(), "/api/ws/query", {{"cookie", "zevrindb_session=" + token}});
  ASSERT_TRUE(socket);
  const std::vector<LastResult> cases = {
      {"SELECT 1 AS a; SELECT 'x' AS b, 'y' AS c", {"b", "c"}, Json::parse(R"([["x","y"]])"), 2},
      {"SELECT 'x' AS b, 'y' AS c;\nSELECT 1 AS a", {"a"}, Json::parse("[[1]]"), 2},
      {"SELECT 2 AS two;", {"two"}, Json::parse("[[2]]"), nullptr},
  };
  for (const LastResult& c : cases) {
    const std::vector<std::string> frames = socket->run(Json{{"sql", c.sql}}.dump());
    ASSERT_EQ(frames.size(), 3u) << c.sql << ": " << (frames.empty() ? "" : frames.back());
    EXPECT_EQ(names_of(Json::parse(frames[0])["data"]), c.columns) << c.sql;
    EXPECT_EQ(Json::parse(frames[1])["rows"], c.rows) << c.sql;
    const Json complete = Json::parse(frames[2]);
    EXPECT_EQ(complete["type"], "complete") << c.sql;
    EXPECT_EQ(complete.value("statement_count", Json()), c.statements) << c.sql;
  }
  const std::vector<std::string> failed =
      socket->run(Json{{"sql", "SELECT 1 AS a; SELECT nope FROM " + table("rs_missing") + "; SELECT 3 AS c"}}.dump());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(Json::parse(failed[0])["type"], "error");
}

ZEVRINDB_ON_EVERY_DATABASE(StatementResultsTest);

}  // namespace
}  // namespace zevrindb::server::testing
