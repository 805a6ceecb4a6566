// Values through POST /api/query as the database's own client prints them
// (psql, mariadb, sqlite3), with NULL still told apart: float specials,
// 4-byte floats, bit strings and the types whose text is easy to lose.

#include <string>
#include <vector>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

struct Value {
  std::string sql;  // an expression of the select list, or of the values table
  Json expected;
};

class ValueTextsRoutesTest : public RouteTest {
 protected:
  Json rows_of(const std::string& sql) {
    const ClientResponse answer = post("/api/query", Json{{"sql", sql}}.dump());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer)["data"]["rows"];
  }
  // One row holding each value, in order.
  void expect_row(const std::vector<Value>& values) {
    std::string list;
    for (const Value& value : values) list += (list.empty() ? "" : ", ") + value.sql;
    const Json row = rows_of("SELECT " + list)[0];
    ASSERT_EQ(row.size(), values.size()) << row.dump();
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(row[i], values[i].expected) << values[i].sql;
  }
};

TEST_P(ValueTextsRoutesTest, ValuesShowAsTheServersClientPrintsThem) {
  switch (GetParam()) {
    case Kind::Postgres:
    case Kind::Redshift:
      expect_row({
          {"'NaN'::float8", "NaN"},
          {"'Infinity'::float8", "Infinity"},
          {"'-Infinity'::float8", "-Infinity"},
          {"'NaN'::real", "NaN"},
          {"NULL::float8", nullptr},
          {"0.1::real", 0.1},
          {"1.5::float8", 1.5},
          {"B'101'::bit(3)", "101"},
          {"B'1010'::varbit", "1010"},
          {"12.34::money", "$12.34"},
          {"'1 day 02:03:04'::interval", "1 day 02:03:04"},
          {"'NaN'::numeric", "NaN"},
          {"'Infinity'::numeric", "Infinity"},
          {"'-Infinity'::numeric", "-Infinity"},
          {"123.4500::numeric", "123.4500"},
      });
      break;
    case Kind::MariaDb:
      db.run("CREATE TABLE odd_values (f FLOAT, b BIT(3), d DECIMAL(65,30), y YEAR, z DATE, n FLOAT)");
      db.run("INSERT IGNORE INTO odd_values VALUES (0.1, b'101', 1.5, 2024, '0000-00-00', NULL)");
      EXPECT_EQ(rows_of("SELECT f, b, d, y, z, n FROM odd_values"),
                Json::parse(R"([[0.1, "0x05", "1.500000000000000000000000000000", 2024, "0000-00-00", null]])"));
      expect_row({
          {"CAST(0.1 AS FLOAT)", 0.1},
          {"b'101'", "0x05"},
          {"CAST(NULL AS DOUBLE)", nullptr},
          {"'plain text'", "plain text"},
      });
      break;
    case Kind::Sqlite:
      // One column holding every storage class.
      db.run("CREATE TABLE mixed (v)");
      db.run("INSERT INTO mixed VALUES (NULL), (1), (0.1), ('text'), (X'0102'), (9e999), (-9e999)");
      EXPECT_EQ(rows_of("SELECT v FROM mixed ORDER BY rowid"),
                Json::parse(R"([[null], [1], [0.1], ["text"], ["X'0102'"], ["Inf"], ["-Inf"]])"));
      break;
  }
}

ZEVRINDB_ON_EVERY_DATABASE(ValueTextsRoutesTest);

// An error the server sends while its rows are read keeps its number and text.
class ServerErrorTextsTest : public RouteTest {};

TEST_P(ServerErrorTextsTest, OutOfRangeErrorKeepsTheServersNumberAndMessage) {
  Json error = api_error(post("/api/query", Json{{"sql", "SELECT CAST(1e308 * 10 AS DOUBLE)"}}.dump()), 400);
  const std::string message = error.value("message", "");
  EXPECT_NE(message.find("1690"), std::string::npos) << message;
  EXPECT_NE(message.find("DOUBLE value is out of range"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(MariaDb, ServerErrorTextsTest, ::testing::Values(Kind::MariaDb), test_name);

}  // namespace
}  // namespace zevrindb::server::testing
