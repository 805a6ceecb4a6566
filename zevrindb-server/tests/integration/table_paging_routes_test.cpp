// Paging a whole table through the data route on PostgreSQL, MariaDB and
// SQLite: every row comes exactly once, in the table's key order, and a row
// edited through the row-edit route keeps its place on its page.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

constexpr int kRows = 10'000;
// Rows go in scrambled (g * 7919 mod 10000 visits every g once), so that the
// storage order is not the key order.
constexpr const char* kScrambled = "(g * 7919) % 10000";

class TablePagingTest : public RouteTest {
 protected:
  void SetUp() override {
    // `grid`: a composite key whose order (b, a) is not the table's column order.
    // `loose`: no key and no index; each n twice, told apart by the tag that
    // follows it.
    const std::string s = kScrambled;
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        db.run("CREATE TABLE app.grid (a integer NOT NULL, b integer NOT NULL, v text, PRIMARY KEY (b, a))");
        db.run("INSERT INTO app.grid SELECT " + s + " % 100, " + s + " / 100, 'r' || " + s +
               " FROM generate_series(0, 9999) g");
        db.run("CREATE TABLE app.loose (n integer, tag text)");
        db.run("INSERT INTO app.loose SELECT " + s + " / 2, 't' || (" + s + " % 2) FROM generate_series(0, 9999) g");
        break;
      case Kind::MariaDb:
        db.run("CREATE TABLE grid (a int NOT NULL, b int NOT NULL, v varchar(20), PRIMARY KEY (b, a))");
        db.run("INSERT INTO grid SELECT " + s + " % 100, " + s + " DIV 100, CONCAT('r', " + s +
               ") FROM (SELECT seq AS g FROM seq_0_to_9999) q");
        db.run("CREATE TABLE loose (n int, tag varchar(10))");
        db.run("INSERT INTO loose SELECT " + s + " DIV 2, CONCAT('t', " + s +
               " % 2) FROM (SELECT seq AS g FROM seq_0_to_9999) q");
        break;
      case Kind::Sqlite: {
        const std::string series = "WITH RECURSIVE s(g) AS (SELECT 0 UNION ALL SELECT g + 1 FROM s WHERE g < 9999) ";
        db.run("CREATE TABLE grid (a INTEGER NOT NULL, b INTEGER NOT NULL, v TEXT, PRIMARY KEY (b, a))");
        db.run(series + "INSERT INTO grid SELECT " + s + " % 100, " + s + " / 100, 'r' || " + s + " FROM s");
        db.run("CREATE TABLE loose (n INTEGER, tag TEXT)");
        db.run(series + "INSERT INTO loose SELECT " + s + " / 2, 't' || (" + s + " % 2) FROM s");
        break;
      }
    }
  }

  std::string rows_path(std::string_view name) const {
    return "/api/data/" + encode_segment(db.schema()) + "/" + std::string(name);
  }

  // One page's rows, each as column name to value.
  std::vector<std::map<std::string, Json>> page(std::string_view name, int number, int size) {
    const ClientResponse answer =
        get(rows_path(name) + "?skip_count=true&page=" + std::to_string(number) + "&page_size=" + std::to_string(size));
    EXPECT_EQ(answer.status, 200u) << answer.body.substr(0, 300);
    const Json data = body_of(answer)["data"];
    std::vector<std::map<std::string, Json>> rows;
    for (const Json& row : data["rows"]) {
      std::map<std::string, Json> named;
      for (std::size_t i = 0; i < row.size(); ++i) named[data["columns"][i]["name"].get<std::string>()] = row[i];
      rows.push_back(std::move(named));
    }
    return rows;
  }
};

TEST_P(TablePagingTest, EveryRowOnceInKeyOrder) {
  struct Case {
    const char* table;
    // The row's identity: its position in the order the pages must follow.
    std::function<long(const std::map<std::string, Json>&)> rank;
  };
  const Case cases[] = {
      {"grid",
       [](const auto& row) { return row.at("b").template get<long>() * 100 + row.at("a").template get<long>(); }},
      {"loose", [](const auto& row) { return row.at("n").template get<long>() * 2 + (row.at("tag") == "t1" ? 1 : 0); }},
  };
  for (const Case& c : cases) {
    std::vector<long> seen;
    // 500 is the largest page; the bound only stops a route that never ends.
    for (int number = 1; number <= kRows / 500 + 2; ++number) {
      const auto rows = page(c.table, number, 500);
      if (rows.empty()) break;
      for (const auto& row : rows) seen.push_back(c.rank(row));
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows)) << c.table;
    // In key order, and so each of the 10,000 rows exactly once.
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(seen[i], i) << c.table << " at " << i;
  }
}

TEST_P(TablePagingTest, EditedRowKeepsItsPlace) {
  struct Case {
    const char* table;
    std::vector<std::string> key;  // what the edit names the row by
    std::string column;            // what it changes
    std::string value;             // to a value that keeps the row's order
  };
  const Case cases[] = {{"grid", {"a", "b"}, "v", "edited"}, {"loose", {"n", "tag"}, "tag", "t9"}};
  for (const Case& c : cases) {
    const auto before = page(c.table, 1, 50);
    ASSERT_EQ(before.size(), 50u) << c.table;
    const auto& target = before[7];
    Json key = Json::object();
    for (const std::string& column : c.key) key[column] = target.at(column);
    const Json body = {{"primary_key", key}, {"changes", {{c.column, c.value}}}};
    const ClientResponse edit = send("PUT", rows_path(c.table) + "/update", body.dump());
    ASSERT_EQ(edit.status, 200u) << c.table << ": " << edit.body;

    const auto after = page(c.table, 1, 50);
    ASSERT_EQ(after.size(), 50u) << c.table;
    for (std::size_t i = 0; i < after.size(); ++i) {
      auto expected = before[i];
      if (i == 7) expected[c.column] = c.value;
      EXPECT_EQ(after[i], expected) << c.table << " row " << i;
    }
  }
}

ZEVRINDB_ON_EVERY_DATABASE(TablePagingTest);

}  // namespace
}  // namespace zevrindb::server::testing
