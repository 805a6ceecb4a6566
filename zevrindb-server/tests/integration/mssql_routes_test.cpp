// A SQL Server connection over HTTP against the scripted TDS peer (no SQL
// Server runs here): connect, free SQL with every value type, a statement past
// the time-out, a page of a table, the catalogue routes on the peer's fixture,
// and an edit the server reports as matching no row.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/peer_sessions.hpp"

namespace zevrindb::server::testing {
namespace {

// Drives the server's HTTP routes on a SQL Server connection and checks the JSON they answer, with
// a scripted peer in place of the database. Set-up logs in through the connect route and keeps the
// token that later requests carry. A request passes through the server's driver to the peer and
// back, while the control helper speaks to the peer directly and changes what it will report. Each
// test has its own peer, server and session, so a changed script or a lost session does not reach
// the next test.
class MssqlRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    token = connect_with(window, mssql_peer_login(peer.port()));
    // A connect that is not answered with 200 gives an empty token. The fatal assertion keeps the
    // test body from running without a session.
    ASSERT_FALSE(token.empty());
  }
  std::string control(const std::string& command) { return tds_control(peer, command); }
  // A fatal assertion needs a void function, so a wrong status is only recorded here, with the
  // path and body, and the test goes on.
  Json data_of(const std::string& path) {
    const ClientResponse answer = window.call("GET", path, token);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return body_of(answer)["data"];
  }
  // Hands back the whole answer, not just its data, because one test expects a 504 with an error
  // body.
  ClientResponse query(const std::string& sql) {
    return window.call("POST", "/api/query", token, Json{{"sql", sql}}.dump());
  }

  // Members are destroyed in reverse order: the server stops before the environment it was built
  // from, and the peer goes last.
  zevrindb::testing::ScriptedPeer peer{tds_peer_argv()};
  TdsPeerControl tds_control;
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(MssqlRoutes, FreeSqlAnswersEveryValueType) {
  const ClientResponse answer = query("select * from all_types");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json data = body_of(answer)["data"];
  EXPECT_EQ(data["type"], "rows");
  ASSERT_EQ(data["rows"].size(), 2u);
  // Cells are looked up by column name, so the expectations do not depend on the order of columns
  // in the peer's table.
  std::map<std::string, Json> first;
  std::map<std::string, std::string> types;
  for (std::size_t i = 0; i < data["columns"].size(); ++i) {
    first[data["columns"][i]["name"]] = data["rows"][0][i];
    types[data["columns"][i]["name"]] = data["columns"][i]["data_type"];
  }
  // The smallest 64-bit integer must survive as it is. The tinyint below is unsigned in SQL
  // Server, so a signed reading of 255 would give -1.
  EXPECT_EQ(first["c_bigint"], Json(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(first["c_tinyint"], 255);
  EXPECT_EQ(first["c_bit"], true);
  // Exact numbers are answered as text: 922337203685477.5807 has 19 digits, more than a double can
  // hold.
  EXPECT_EQ(first["c_money"], "922337203685477.5807");
  EXPECT_EQ(first["c_moneyn8"], "-12.34");
  EXPECT_EQ(first["c_decimal38"], "1000000000000000000000000000000");
  // The fraction is written with nine digits although datetime2 keeps seven, so .1234567 becomes
  // .123456700. The value below has whole seconds and gets no fraction.
  EXPECT_EQ(first["c_datetime2"], "2024-01-02 03:04:05.123456700");
  EXPECT_EQ(first["c_dto"], "2024-01-02 03:04:05 +02:00");
  // SQL Server sends the first three groups of a GUID in little-endian order, so the bytes ff 19
  // 96 6f have to come back as 6f9619ff.
  EXPECT_EQ(first["c_guid"], "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(first["c_varbinary"], Json::parse("[0,255]"));
  EXPECT_EQ(first["c_nvarchar"], "Zürich 東京");
  EXPECT_EQ(first["c_xml"], "<a>1</a>");
  EXPECT_EQ(types["c_intn8"], "BIGINT");
  EXPECT_EQ(types["c_nchar"], "CHAR");
  // A NULL cell stays a JSON null, not a zero or an empty text.
  EXPECT_TRUE(data["rows"][1][0].is_null());
}

TEST_F(MssqlRoutes, AStatementPastTheTimeOutLeavesTheNextOnAFreshSession) {
  // @@spid is the number of the session on the server, so it tells below whether the same session
  // answered twice.
  const ClientResponse before = query("select @@spid");
  ASSERT_EQ(before.status, 200u) << before.body;
  // The engine's time-out is 30 s; the peer holds this statement for two minutes.
  const ClientResponse slow = query("select * from two_minutes");
  // The 504 is the engine giving up; the peer has not answered the statement at this point.
  ASSERT_EQ(slow.status, 504u) << slow.body;
  EXPECT_EQ(body_of(slow)["error"]["code"], "QUERY_TIMEOUT");
  const ClientResponse next = query("select @@spid");
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(body_of(next)["data"]["rows"].size(), 1u);
  // The old session still owes the answer to the slow statement. A statement sent on it could read
  // that answer as its own.
  EXPECT_NE(body_of(next)["data"]["rows"], body_of(before)["data"]["rows"]) << "the abandoned session was used again";
}

TEST_F(MssqlRoutes, PagesATable) {
  const ClientResponse answer = window.call("GET", "/api/data/dbo/people?page=1&page_size=2", token);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json page = body_of(answer)["data"];
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0][1], "Ann");
  EXPECT_EQ(page["rows"][1][5], "5");
  // The total counts the whole table, not the page: two of three rows are returned.
  EXPECT_EQ(page["total_rows"], 3);
  EXPECT_EQ(page["columns"][0]["name"], "id");
}

TEST_F(MssqlRoutes, CatalogueRoutesAnswerTheFixture) {
  EXPECT_EQ(data_of("/api/schemas")["schemas"], Json::parse(R"(["dbo", "dbx", "sales"])"));
  const Json tables = data_of("/api/schemas/dbo/tables")["tables"];
  std::map<std::string, Json> by_name;
  for (const Json& t : tables) by_name[t["name"]] = t;
  EXPECT_EQ(by_name["orders"]["table_type"], "table");
  EXPECT_EQ(by_name["orders"]["row_count_estimate"], 3);
  EXPECT_EQ(by_name["active_orders"]["table_type"], "view");
  const Json columns = data_of("/api/schemas/dbo/tables/pair/columns")["columns"];
  ASSERT_EQ(columns.size(), 3u);
  // The key of this table spans two columns, and each of them carries the flag.
  EXPECT_EQ(columns[0]["is_primary_key"], true);
  EXPECT_EQ(columns[1]["is_primary_key"], true);
  EXPECT_EQ(columns[2]["is_primary_key"], false);
  const Json keys = data_of("/api/schemas/dbo/tables/shipments/foreign-keys")["foreign_keys"];
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0]["name"], "FK_ship_orders");
  EXPECT_EQ(keys[0]["on_delete"], "CASCADE");
  EXPECT_EQ(keys[0]["on_update"], "SET NULL");
  EXPECT_EQ(keys[2]["referenced_column"], "code");
  // The text is compared in full, so bracket quoting, indentation and line breaks are part of what
  // the route promises.
  EXPECT_EQ(data_of("/api/schemas/dbo/tables/regions/ddl")["ddl"],
            "CREATE TABLE [dbo].[regions] (\n    [country] char(2) NOT NULL,\n    [code] int NOT NULL,\n"
            "    [label] nvarchar(MAX) NULL,\n    CONSTRAINT [PK_regions] PRIMARY KEY ([country], [code])\n);");
  // The definition comes back as stored, with its leading comment, blank line and final line
  // break.
  EXPECT_EQ(data_of("/api/schemas/dbo/tables/active_orders/view-definition")["definition"],
            "-- orders that carry a note\n\nCREATE VIEW dbo.active_orders AS\n"
            "SELECT id, customer_id FROM dbo.orders WHERE note IS NOT NULL\n");
}

TEST_F(MssqlRoutes, AnUpdateThatMatchesNoRowIsAQueryFailure) {
  // The statement itself still succeeds on the peer; only the reported count of 0 makes the route
  // answer with an error.
  ASSERT_EQ(control("EDIT_COUNT 0"), "OK");
  const std::string body = R"({"primary_key": {"id": 1}, "changes": {"note": "late"}})";
  const Json error = api_error(window.call("PUT", "/api/data/dbo/orders/update", token, body), 400);
  EXPECT_EQ(error.value("code", ""), "QUERY_FAILED");
  EXPECT_EQ(error.value("message", ""),
            "Query failed: No row matched the given primary key; it may have been changed or deleted.");
  // The same body goes out again, so the count is the one difference between the refusal and the
  // success.
  ASSERT_EQ(control("EDIT_COUNT 1"), "OK");
  const ClientResponse updated = window.call("PUT", "/api/data/dbo/orders/update", token, body);
  ASSERT_EQ(updated.status, 200u) << updated.body;
  EXPECT_EQ(body_of(updated)["data"]["updated"], true);
}

}  // namespace
}  // namespace zevrindb::server::testing
