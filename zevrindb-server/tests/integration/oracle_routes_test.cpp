// An Oracle thin connection over HTTP against the scripted Oracle peer (no
// Oracle server runs here): the schema browser, a filtered page with its
// count, a committed update and the dialect record.

#include <string>

#include <gtest/gtest.h>

#include "integration/peer_sessions.hpp"
#include "peer_fixture.hpp"

namespace zevrindb::server::testing {
namespace {

using tidewire::testing::OraclePeer;
using PeerJson = tidewire::testing::json;

// Walks one Oracle session over HTTP through schema browsing, a filtered page, an update and the
// metadata route. The constants hold the catalogue statements that the server is expected to send,
// and a table pairs each with the columns and rows the peer returns. The fixture gives that table
// to the peer before it logs in. Besides the HTTP answers, the test reads the peer's events to see
// which SQL arrived and whether the update was committed. Reading an event uses it up, so those
// checks follow the order of the requests.
constexpr const char* kSchemas =
    "SELECT username FROM all_users WHERE oracle_maintained = 'N' AND username NOT LIKE 'OPS$%' AND username NOT IN "
    "('PDBADMIN') ORDER BY username";
// The outer join keeps a table that has no segment, with a null size. The view half fills the two
// number columns with NULL so that both halves of the union have four columns, and ORDER BY 1
// sorts the joined result by name. The owner is bound twice, once for each half.
constexpr const char* kOwnTables =
    "SELECT t.table_name, 'TABLE' AS table_type, t.num_rows, s.bytes AS size_bytes FROM all_tables t LEFT JOIN "
    "user_segments s ON t.table_name = s.segment_name AND s.segment_type = 'TABLE' WHERE t.owner = :1 UNION ALL "
    "SELECT view_name, 'VIEW', NULL, NULL FROM all_views WHERE owner = :2 ORDER BY 1";
// Sorting by column_id gives the order in the table, and the test below relies on it when it reads
// columns by index.
constexpr const char* kColumns =
    "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = :1 AND table_name = :2 "
    "ORDER BY column_id";
// The join compares the owner too, because a constraint name is unique only within its schema.
constexpr const char* kKeyColumns =
    "SELECT cc.column_name FROM all_constraints con JOIN all_cons_columns cc ON con.constraint_name = "
    "cc.constraint_name AND con.owner = cc.owner WHERE con.constraint_type = 'P' AND con.owner = :1 AND "
    "con.table_name = :2";
// LISTAGG folds a constraint over several columns into one row, in key order: columns A and B
// become "A,B".
constexpr const char* kConstraints =
    "SELECT c.constraint_name, c.constraint_type, LISTAGG(cc.column_name, ',') WITHIN GROUP (ORDER BY cc.position) "
    "AS cols FROM all_constraints c JOIN all_cons_columns cc ON c.constraint_name = cc.constraint_name AND c.owner = "
    "cc.owner WHERE c.owner = :1 AND c.table_name = :2 AND c.constraint_type IN ('P', 'U', 'R', 'C') GROUP BY "
    "c.constraint_name, c.constraint_type";
// Index columns are joined by their position in the index, since (A, B) and (B, A) are different
// indexes.
constexpr const char* kIndexes =
    "SELECT i.index_name, i.uniqueness, LISTAGG(ic.column_name, ',') WITHIN GROUP (ORDER BY ic.column_position) AS "
    "cols FROM all_indexes i JOIN all_ind_columns ic ON i.index_name = ic.index_name AND i.owner = ic.index_owner "
    "WHERE i.owner = :1 AND i.table_name = :2 GROUP BY i.index_name, i.uniqueness";

PeerJson text_column(const std::string& name) { return {{"name", name}, {"type", 1}, {"size", 100}, {"csfrm", 1}}; }
// Values under such a column are written as text in the scripted rows, such as "2500", yet the
// routes answer the number 2500. That conversion is part of what the test covers.
PeerJson number_column(const std::string& name) { return {{"name", name}, {"type", 2}, {"size", 22}}; }

// HR's session; HR owns EMP (EMPNO key, SAL) and the view EMP_V.
PeerJson answers() {
  // The login is scott's, but the first answer names HR as the session user, the schema the test
  // browses. Texts must equal what the server sends, since the peer refuses a statement it was not
  // given. The page query is matched by its prefix only, so its ordering and paging can be checked
  // in the test instead. The update's effect is a label that the commit event repeats later.
  return PeerJson::array({
      {{"sql", "SELECT SYS_CONTEXT('USERENV', 'SESSION_USER') FROM DUAL"},
       {"columns", PeerJson::array({text_column("U")})},
       {"rows", PeerJson::array({PeerJson::array({"HR"})})}},
      {{"sql", kSchemas},
       {"columns", PeerJson::array({text_column("USERNAME")})},
       {"rows", PeerJson::array({PeerJson::array({"APP"}), PeerJson::array({"HR"})})}},
      {{"sql", kOwnTables},
       {"columns", PeerJson::array({text_column("TABLE_NAME"), text_column("TABLE_TYPE"), number_column("NUM_ROWS"),
                                    number_column("SIZE_BYTES")})},
       {"rows", PeerJson::array({PeerJson::array({"EMP", "TABLE", "14", "65536"}),
                                 PeerJson::array({"EMP_V", "VIEW", nullptr, nullptr})})}},
      {{"sql", kColumns},
       {"columns", PeerJson::array({text_column("COLUMN_NAME"), text_column("DATA_TYPE"), text_column("NULLABLE"),
                                    text_column("DATA_DEFAULT")})},
       {"rows", PeerJson::array({PeerJson::array({"EMPNO", "NUMBER", "N", nullptr}),
                                 PeerJson::array({"SAL", "NUMBER", "Y", "0 "})})}},
      {{"sql", kKeyColumns},
       {"columns", PeerJson::array({text_column("COLUMN_NAME")})},
       {"rows", PeerJson::array({PeerJson::array({"EMPNO"})})}},
      {{"sql", kConstraints},
       {"columns",
        PeerJson::array({text_column("CONSTRAINT_NAME"), text_column("CONSTRAINT_TYPE"), text_column("COLS")})},
       {"rows", PeerJson::array({PeerJson::array({"PK_EMP", "P", "EMPNO"})})}},
      {{"sql", kIndexes},
       {"columns", PeerJson::array({text_column("INDEX_NAME"), text_column("UNIQUENESS"), text_column("COLS")})},
       {"rows", PeerJson::array({PeerJson::array({"PK_EMP", "UNIQUE", "EMPNO"})})}},
      {{"sql", "SELECT * FROM \"HR\".\"EMP\" WHERE \"SAL\" > 1000 "},
       {"match", "prefix"},
       {"columns", PeerJson::array({number_column("EMPNO"), number_column("SAL")})},
       {"rows", PeerJson::array({PeerJson::array({"7", "1500"}), PeerJson::array({"8", "2500"})})}},
      {{"sql", "SELECT COUNT(*) FROM \"HR\".\"EMP\" WHERE \"SAL\" > 1000"},
       {"columns", PeerJson::array({number_column("COUNT(*)")})},
       {"rows", PeerJson::array({PeerJson::array({"2"})})}},
      {{"sql", "UPDATE \"HR\".\"EMP\" SET \"SAL\" = 1600 WHERE \"EMPNO\" = 7"}, {"row_count", 1}, {"effect", "raise"}},
  });
}

class OracleRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    token = connect_with(window, oracle_peer_login(peer.port()));
    ASSERT_FALSE(token.empty());
  }
  Json get(const std::string& path) {
    const ClientResponse answer = window.call("GET", path, token);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return body_of(answer)["data"];
  }
  // The SQL text of every statement the peer has seen since the last call.
  std::vector<std::string> statements_until(const std::string& last) {
    std::vector<std::string> seen;
    // The loop ends only when `last` arrives, so it has to be a statement that is sure to be sent,
    // spelled exactly as the peer sees it.
    while (seen.empty() || seen.back() != last) {
      const PeerJson call = peer.event("call");
      // Calls that carry no SQL text are passed over, so the list holds statements only.
      if (call.contains("sql") && call["sql"].is_string()) seen.push_back(call["sql"].get<std::string>());
    }
    return seen;
  }

  // The peer comes first because the login needs its port, and it is destroyed last, after the
  // server that talks to it.
  OraclePeer peer{tidewire::testing::serving(answers())};
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(OracleRoutes, BrowsesFiltersAndUpdates) {
  EXPECT_EQ(get("/api/schemas")["schemas"], Json::parse(R"(["APP","HR"])"));
  const Json tables = get("/api/schemas/HR/tables")["tables"];
  ASSERT_EQ(tables.size(), 2u) << tables.dump();
  EXPECT_EQ(tables[0]["name"], "EMP");
  // The scripted row count and size are the texts "14" and "65536"; both must arrive as numbers.
  EXPECT_EQ(tables[0]["row_count_estimate"], 14);
  EXPECT_EQ(tables[0]["size_bytes"], 65536);
  EXPECT_EQ(tables[1]["table_type"], "view");
  const Json columns = get("/api/schemas/HR/tables/EMP/columns")["columns"];
  ASSERT_EQ(columns.size(), 2u) << columns.dump();
  EXPECT_EQ(columns[0]["name"], "EMPNO");
  // The column statement's rows say nothing about keys, so this flag has to be merged in from
  // another catalogue answer, which names EMPNO alone.
  EXPECT_EQ(columns[0]["is_primary_key"], true);
  EXPECT_EQ(columns[0]["nullable"], false);
  // The default's text is passed on as the catalogue holds it, with its trailing blank.
  EXPECT_EQ(columns[1]["default_value"], "0 ");
  EXPECT_EQ(columns[1]["is_primary_key"], false);

  // The filter decodes to [{"column":"SAL","operator":">","value":1000}]. No page, page size or
  // sort is given, so the defaults show in the statement checked below.
  const Json page =
      get("/api/data/HR/EMP?filters=%5B%7B%22column%22%3A%22SAL%22%2C%22operator%22%3A%22%3E%22%2C%22"
          "value%22%3A1000%7D%5D");
  ASSERT_EQ(page["rows"].size(), 2u) << page.dump();
  EXPECT_EQ(page["rows"][1][1], 2500);
  // The total comes from a count with the same filter, so it is the number of matching rows, not
  // of all rows in EMP.
  EXPECT_EQ(page["total_rows"], 2);
  // The count marks the end of the search, so the page statement is found only if it was sent
  // before the count.
  const std::vector<std::string> seen = statements_until("SELECT COUNT(*) FROM \"HR\".\"EMP\" WHERE \"SAL\" > 1000");
  // Without a requested sort the page is ordered by the primary key. OFFSET paging needs a fixed
  // order, or rows could repeat or go missing between pages.
  EXPECT_NE(std::ranges::find(seen,
                              "SELECT * FROM \"HR\".\"EMP\" WHERE \"SAL\" > 1000 ORDER BY \"EMPNO\" ASC OFFSET 0 "
                              "ROWS FETCH NEXT 50 ROWS ONLY"),
            seen.end())
      << "the page was not filtered and ordered by its key";

  // The key 7 and the value 1600 must end up as plain numbers in the UPDATE, since the scripted
  // statement is written that way.
  const ClientResponse updated = window.call("PUT", "/api/data/HR/EMP/update", token,
                                             R"({"primary_key": {"EMPNO": 7}, "changes": {"SAL": 1600}})");
  ASSERT_EQ(updated.status, 200u) << updated.body;
  // A 200 alone would not show that the change was kept. The commit event lists the effects it
  // covers, and "raise" is the label of the scripted update.
  EXPECT_EQ(peer.event("commit")["effects"], PeerJson::array({"raise"}));

  const Json metadata = get("/api/metadata");
  EXPECT_EQ(metadata["database_type"], "oracle");
  // The number is pinned, so a new operator for Oracle means a change here too.
  EXPECT_EQ(metadata["operators"].size(), 13u);
  EXPECT_EQ(metadata["capabilities"]["supports_schemas"], true);
  EXPECT_EQ(metadata["type_definitions"][0]["id"], "NUMBER");
}

}  // namespace
}  // namespace zevrindb::server::testing
