// The data browser and the row editor against one table per value class.

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_postgres/factory.hpp"

namespace zevrindb::driver_postgres {
namespace {

using core::CellValue;
using core::Filter;
using core::FilterOperator;
using core::json::JsonObject;
using core::json::JsonValue;

using test::json;

constexpr std::string_view kNoRowMatched =
    "Query failed: No row matched the given primary key; it may have been changed or deleted.";
constexpr std::string_view kNulRefused = "Query failed: text values cannot contain NUL (0x00) characters";

class Rows : public test::DriverSuite {
 protected:
  void SetUp() override {
    // This sets the path for the admin's own session, so unqualified names in admin_.exec reach
    // the scratch schema, here and in the tests. The driver is given the schema by name instead.
    admin_.exec("SET search_path TO " + schema_.quoted());
    // These ten tables, plus `named`, make the 11 that the test of hostile values counts at its
    // end: adding one here changes that number. The two `stamped` keys differ by a single
    // microsecond, and 9000000000 in `big` needs more than 32 bits.
    admin_.exec(
        "CREATE TABLE ints (id int PRIMARY KEY, small smallint, big bigint);"
        "INSERT INTO ints VALUES (1, 10, 100), (2, 20, 200), (3, -5, 9000000000);"
        "CREATE TABLE nums (id int PRIMARY KEY, n numeric(10,2), f float8);"
        "INSERT INTO nums VALUES (1, 1.50, 0.5), (2, 100000, 1e5), (3, -2, -2);"
        "CREATE TABLE bools (id int PRIMARY KEY, b boolean);"
        "INSERT INTO bools VALUES (1, true), (2, false), (3, NULL);"
        "CREATE TABLE bins (id int PRIMARY KEY, data bytea);"
        "INSERT INTO bins VALUES (1, '\\xab'), (2, '\\xabcd'), (3, '\\x00');"
        "CREATE TABLE texts (id int PRIMARY KEY, t text);"
        "INSERT INTO texts VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma'), (4, 'delta'), (5, 'epsilon');"
        "CREATE TABLE docs (id int PRIMARY KEY, doc jsonb, plain json);"
        "INSERT INTO docs VALUES (1, '{\"a\":1}', '{}'), (2, '[1,2]', '[]');"
        "CREATE TABLE stamped (at timestamp(6) PRIMARY KEY, label text);"
        "INSERT INTO stamped VALUES ('2024-05-06 07:08:09.123456', 'a'), ('2024-05-06 07:08:09.123457', 'b');"
        "CREATE TABLE pairs (a int, b text, n int, PRIMARY KEY (a, b));"
        "INSERT INTO pairs VALUES (1, 'x', 0), (1, 'y', 0), (2, 'x', 0);"
        "CREATE TABLE bkeys (k bytea PRIMARY KEY, n int);"
        "INSERT INTO bkeys VALUES ('\\x00ff', 0), ('\\x00', 0);"
        "CREATE TABLE people (id int PRIMARY KEY, name text, ok boolean, doc jsonb, note text, score numeric);");
  }

  // concat_ws leaves NULLs out, so a NULL column vanishes from the text unless the caller wraps it
  // in coalesce. The default order "1" means the first output column, which is the joined text:
  // rows sort as text, and an id of 10 would come before 2. Pass an `order` where that matters.
  std::string table_text(std::string_view table, std::string_view columns, std::string_view order = "1") {
    std::string out;
    for (const auto& row : admin_.column(
             fmt::format("SELECT concat_ws('|', {}) FROM {} ORDER BY {}", columns, schema_.qualify(table), order))) {
      out += row.value_or("<null>") + ";";
    }
    return out;
  }

  // The ids a filtered, id-sorted page shows, checked against count_rows.
  std::vector<std::int64_t> ids(std::string_view table, const std::vector<Filter>& filters) {
    core::RowQueryOptions options;
    // All rows must fit on this one page, as its row count is compared with count_rows; the tables
    // filtered here hold at most five. Both calls get the same filters and so must agree on them.
    options.page_size = 100;
    options.filters = filters;
    options.sort = {{"id", core::SortDirection::Asc}};
    const auto page = driver_->get_rows(schema_.name(), table, options);
    EXPECT_TRUE(page) << page.error().message();
    if (!page) return {};
    std::vector<std::int64_t> out;
    for (const auto& row : page->rows) out.push_back(row[0].as_int());
    const auto count = driver_->count_rows(schema_.name(), table, filters);
    if (count) {
      EXPECT_EQ(*count, out.size());
    } else {
      ADD_FAILURE() << count.error().message();
    }
    return out;
  }

  // `schema_` is built from `admin_` and must stay below it: members are built in this order and
  // destroyed in reverse.
  test::Admin admin_;
  test::ScratchSchema schema_{admin_};
};

TEST_F(Rows, PagesAndTheirColumns) {
  core::RowQueryOptions options;
  options.page_size = 2;
  options.sort = {{"id", core::SortDirection::Desc}};
  const auto first = driver_->get_rows(schema_.name(), "texts", options);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->rows[0], (core::Row{CellValue::integer(5), CellValue::text("epsilon")}));
  // A page with rows does not carry the catalogue's flags: the type reads INT4 instead of integer,
  // and `id` shows up as nullable and not a key, though it is the primary key.
  EXPECT_EQ(core::json::to_compact(first->columns),
            R"([{"name":"id","data_type":"INT4","nullable":true,"default_value":null,"is_primary_key":false},)"
            R"({"name":"t","data_type":"TEXT","nullable":true,"default_value":null,"is_primary_key":false}])");
  // A page does not count the table, and rows left for later pages do not make it truncated.
  EXPECT_EQ(first->total_rows, std::nullopt);
  EXPECT_FALSE(first->truncated);

  // Page numbers start at 1, and 0 is taken as the first page.
  options.page = 0;
  const auto zero = driver_->get_rows(schema_.name(), "texts", options);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->rows, first->rows);

  options.page = 3;
  const auto last = driver_->get_rows(schema_.name(), "texts", options);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->rows.size(), 1u);
  EXPECT_EQ(last->rows[0][1], CellValue::text("alpha"));

  // Empty pages carry the catalogue's columns with their real flags.
  const std::string catalogue_columns =
      R"([{"name":"id","data_type":"integer","nullable":false,"default_value":null,"is_primary_key":true},)"
      R"({"name":"t","data_type":"text","nullable":true,"default_value":null,"is_primary_key":false}])";
  // Size 0 asks for nothing. The other two lie far past the end: (page - 1) * size is
  // 9,999,900,000 and 214,748,364,700 rows to skip, more than 32 bits hold, and must give an empty
  // page, not an error.
  for (const auto& [page, size] : {std::pair{1u, 0u}, std::pair{100000u, 100000u}, std::pair{4294967295u, 50u}}) {
    core::RowQueryOptions empty;
    empty.page = page;
    empty.page_size = size;
    const auto result = driver_->get_rows(schema_.name(), "texts", empty);
    ASSERT_TRUE(result) << page << ": " << result.error().message();
    EXPECT_TRUE(result->rows.empty());
    EXPECT_EQ(core::json::to_compact(result->columns), catalogue_columns);
  }

  const auto count = driver_->count_rows(schema_.name(), "texts", {});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 5u);

  const auto missing = driver_->get_rows(schema_.name(), "nope", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            fmt::format("Query failed: relation \"{}.nope\" does not exist", schema_.name()));
}

// A partial or expression unique index does not make its columns unique over
// every row, so pages of such a table are ordered by all columns. Every row
// shares u; v, inserted scrambled, is what tells them apart.
TEST_F(Rows, PartialAndExpressionIndexesDoNotOrderPages) {
  // The first index covers rows with v > 0, the second makes pairs of u and an expression unique.
  // Neither says that u alone is unique, so ordering by u would leave ties.
  for (const std::string index :
       {"CREATE UNIQUE INDEX ON k (u) WHERE v > 0", "CREATE UNIQUE INDEX ON k (u, (v * 2))"}) {
    // 37 and 200 share no factor, so (g * 37) % 200 takes each value from 0 to 199 once: g = 0, 1,
    // 2 give v = -1, -38, -75. v must stay negative, since u is 1 in each row and two rows with v
    // > 0 would break the first index.
    admin_.exec("DROP TABLE IF EXISTS k; CREATE TABLE k (u int NOT NULL, v int NOT NULL); " + index +
                "; INSERT INTO k SELECT 1, -1 - (g * 37) % 200 FROM generate_series(0, 199) g");
    core::RowQueryOptions options;
    options.page_size = 200;
    const auto rows = driver_->get_rows(schema_.name(), "k", options);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 200u) << index;
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      // Sorted by v, row 0 holds -200 and row 199 holds -1; in insertion order row 0 would hold
      // -1.
      ASSERT_EQ(rows->rows[i][1], CellValue::integer(static_cast<std::int64_t>(i) - 200)) << index << " at " << i;
    }
  }
}

TEST_F(Rows, FiltersOfEveryClassSelectTheIntendedRows) {
  using Ids = std::vector<std::int64_t>;
  // `expected` is in ascending order, as ids() sorts by id. Filters are joined by AND: id <= 2
  // gives 1 and 2, big >= 200 gives 2 and 3, and both together give 2.
  struct Case {
    std::string table;
    std::vector<Filter> filters;
    Ids expected;
  };
  // Strings are read in the column's own type. On numbers, blanks, a plus sign and forms like ".5"
  // are accepted, and `big` > "1000" finds only 9000000000; compared as text, "200" would match
  // too. On text a blank counts, so " alpha" finds nothing. Equality with null matches no row,
  // while the null tests ignore their value. jsonb compares by content, so [1, 2] finds [1,2].
  // "delta" lies beyond the upper bound "d".
  const std::vector<Case> cases = {
      {"ints", {{"small", FilterOperator::Eq, json(R"(" 20 ")")}}, {2}},
      {"ints", {{"big", FilterOperator::Gt, json(R"("1000")")}}, {3}},
      {"ints", {{"small", FilterOperator::NotEq, json(R"("+20")")}}, {1, 3}},
      {"ints", {{"small", FilterOperator::In, json(R"([10, "-5"])")}}, {1, 3}},
      {"ints", {{"small", FilterOperator::NotIn, json("[10]")}}, {2, 3}},
      {"ints", {{"small", FilterOperator::Between, json(R"([" 0 ", 15])")}}, {1}},
      {"ints", {{"id", FilterOperator::LtEq, json("2")}, {"big", FilterOperator::GtEq, json(R"("200")")}}, {2}},
      {"nums", {{"n", FilterOperator::Eq, json(R"("1.5")")}}, {1}},
      {"nums", {{"n", FilterOperator::GtEq, json(R"(" 1e5 ")")}}, {2}},
      {"nums", {{"f", FilterOperator::Lt, json(R"("-1.")")}}, {3}},
      {"nums", {{"f", FilterOperator::Eq, json(R"(".5")")}}, {1}},
      {"nums", {{"n", FilterOperator::Gt, json("1.25")}}, {1, 2}},
      {"bools", {{"b", FilterOperator::Eq, json(R"(" Yes ")")}}, {1}},
      {"bools", {{"b", FilterOperator::Eq, json(R"("f")")}}, {2}},
      {"bools", {{"b", FilterOperator::Eq, json("true")}}, {1}},
      {"bools", {{"b", FilterOperator::IsNull, json(R"("anything")")}}, {3}},
      {"bools", {{"b", FilterOperator::IsNotNull, json("null")}}, {1, 2}},
      {"bins", {{"data", FilterOperator::Eq, json(R"("0xAB")")}}, {1}},
      {"bins", {{"data", FilterOperator::Eq, json(R"("0xaBcD")")}}, {2}},
      {"bins", {{"data", FilterOperator::In, json(R"(["0xab", "0x00"])")}}, {1, 3}},
      {"bins", {{"data", FilterOperator::Eq, json(R"("\\x00")")}}, {3}},
      {"texts", {{"t", FilterOperator::Like, json(R"("%lt%")")}}, {4}},
      {"texts", {{"t", FilterOperator::ILike, json(R"("A%")")}}, {1}},
      {"texts", {{"t", FilterOperator::NotLike, json(R"("%a")")}}, {5}},
      {"texts", {{"t", FilterOperator::Between, json(R"(["b", "d"])")}}, {2}},
      {"texts", {{"t", FilterOperator::Eq, json(R"(" alpha")")}}, {}},
      {"texts", {{"t", FilterOperator::Eq, json("null")}}, {}},
      {"docs", {{"doc", FilterOperator::Eq, json(R"({"a":1})")}}, {1}},
      {"docs", {{"doc", FilterOperator::Eq, json("[1, 2]")}}, {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(c.table, c.filters), c.expected) << c.table << " " << core::json::to_compact(c.filters[0].value);
  }
}

TEST_F(Rows, FiltersTheServerOrTheShapeRuleRefuses) {
  // The driver passes this on and the server refuses it: ~~ is PostgreSQL's operator behind LIKE,
  // and it has none for smallint.
  const std::vector<Filter> like_on_int = {{"small", FilterOperator::Like, json(R"("1%")")}};
  const auto refused = driver_->get_rows(schema_.name(), "ints", {1, 50, {}, like_on_int, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query failed: operator does not exist: smallint ~~ unknown");

  // IN with a bare 10 in place of an array is refused by get_rows and count_rows in the same
  // words, so the two stay in step.
  const std::vector<Filter> shape = {{"small", FilterOperator::In, json("10")}};
  const auto page = driver_->get_rows(schema_.name(), "ints", {1, 50, {}, shape, false});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "Query failed: IN filter on column small needs a non-empty JSON array of values");
  const auto count = driver_->count_rows(schema_.name(), "ints", shape);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), page.error().message());

  // The explicit length keeps all six characters; without it the string would end at the NUL and
  // be just "al".
  const std::vector<Filter> nul = {{"t", FilterOperator::Eq, JsonValue(std::string("al\0pha", 6))}};
  const auto nul_page = driver_->get_rows(schema_.name(), "texts", {1, 50, {}, nul, false});
  ASSERT_FALSE(nul_page);
  EXPECT_EQ(nul_page.error().message(), kNulRefused);
}

// Values that would break a statement written with literals select and change
// exactly their own row, whether the server reads backslashes in ordinary
// literals as escapes or not.
TEST_F(Rows, HostileValuesWithAndWithoutStandardConformingStrings) {
  admin_.exec("CREATE TABLE named (name text PRIMARY KEY, n int NOT NULL DEFAULT 0)");
  test::TestRole role;
  // The order matters: GRANT ON ALL TABLES covers the tables that exist now, so `named` comes
  // first, and ALTER ROLE ... SET applies to sessions opened later, so the driver is built after
  // it.
  admin_.exec(
      fmt::format("ALTER ROLE {0} SET standard_conforming_strings = off; GRANT USAGE ON SCHEMA {1} TO {0}; "
                  "GRANT ALL ON ALL TABLES IN SCHEMA {1} TO {0}",
                  role.name(), schema_.quoted()));
  const std::unique_ptr<PostgresDriver> escaping = test::build_driver(role.info());
  ASSERT_TRUE(escaping);
  const auto setting = escaping->execute("SHOW standard_conforming_strings");
  ASSERT_TRUE(setting);
  ASSERT_EQ(std::get<core::QueryResult>(setting->value).rows.at(0).at(0), CellValue::text("off"));

  // With the setting off, a backslash escapes the character after it: in a literal, `trailing\`
  // would swallow the closing quote, and doubling the quote in `\'` would give `\''`, where the
  // second quote ends the literal.
  const std::vector<std::string> hostile = {"O'Brien", "\\' OR 1=1 --", "trailing\\", "'; DROP TABLE named; --",
                                            "\\\\'",   "plain"};
  for (const PostgresDriver* pg : {driver_.get(), escaping.get()}) {
    admin_.exec("TRUNCATE named");
    for (const std::string& name : hostile) {
      ASSERT_TRUE(pg->insert_row(schema_.name(), "named", JsonObject{{"name", name}})) << name;
    }
    // std::sort compares bytes, so the server must sort by COLLATE "C" as well; a language's
    // collation may place quotes and backslashes elsewhere. n is 0 by default, hence the "|0".
    EXPECT_EQ(table_text("named", "name, n", "name COLLATE \"C\""), [&] {
      std::vector<std::string> sorted = hostile;
      std::sort(sorted.begin(), sorted.end());
      std::string out;
      for (const auto& name : sorted) out += name + "|0;";
      return out;
    }());

    for (const std::string& name : hostile) {
      const std::vector<Filter> filter = {{"name", FilterOperator::Eq, JsonValue(name)}};
      const auto page = pg->get_rows(schema_.name(), "named", {1, 50, {}, filter, false});
      ASSERT_TRUE(page) << name << ": " << page.error().message();
      ASSERT_EQ(page->rows.size(), 1u) << name;
      EXPECT_EQ(page->rows[0][0], CellValue::text(name));
      EXPECT_EQ(*pg->count_rows(schema_.name(), "named", filter), 1u) << name;

      const core::PrimaryKey key{core::PrimaryKey::Composite{{"name", CellValue::text(name)}}};
      // n marks the row that was hit. An update reaching further would add more names to the
      // joined list.
      ASSERT_TRUE(pg->update_row(schema_.name(), "named", key, JsonObject{{"n", 1}})) << name;
      EXPECT_EQ(
          admin_.scalar(fmt::format("SELECT string_agg(name, ',') FROM {} WHERE n = 1", schema_.qualify("named"))),
          name);
      // The value as an update's new value, read back exactly.
      const std::string renamed = name + "'\\";
      // Sets n back to 0 so that the next name starts with no row marked; the key still names the
      // old value while the new one is written. The second update restores the name for the
      // deletes below.
      ASSERT_TRUE(pg->update_row(schema_.name(), "named", key, JsonObject{{"name", renamed}, {"n", 0}})) << name;
      const core::PrimaryKey renamed_key{core::PrimaryKey::Composite{{"name", CellValue::text(renamed)}}};
      ASSERT_TRUE(pg->update_row(schema_.name(), "named", renamed_key, JsonObject{{"name", name}})) << name;
    }
    for (const std::string& name : hostile) {
      const core::PrimaryKey key{core::PrimaryKey::Composite{{"name", CellValue::text(name)}}};
      // A delete that took other rows too would make a later one fail, as no row would match its
      // key.
      ASSERT_TRUE(pg->delete_row(schema_.name(), "named", key)) << name;
      // Dollar quoting takes the name as it stands, with no escapes under either setting, as long
      // as the name holds no $$.
      EXPECT_EQ(
          admin_.scalar(fmt::format("SELECT count(*) FROM {} WHERE name = $${}$$", schema_.qualify("named"), name)),
          "0");
    }
    EXPECT_EQ(admin_.scalar(fmt::format("SELECT count(*) FROM {}", schema_.qualify("named"))), "0");
  }
  EXPECT_EQ(admin_.scalar(fmt::format("SELECT count(*) FROM pg_tables WHERE schemaname = '{}'",
                                      [&] {
                                        std::string escaped;
                                        for (char c : schema_.name()) {
                                          if (c == '\'') escaped += '\'';
                                          escaped += c;
                                        }
                                        return escaped;
                                      }())),
            "11");
}

TEST_F(Rows, InsertsKeepMemberOrderAndBindEachKind) {
  // The members come in another order than the table's columns, so each value must reach its
  // column by name. score is sent as 2.50 and read back as 2.50: passing through a double would
  // lose the last zero.
  ASSERT_TRUE(driver_->insert_row(schema_.name(), "people",
                                  JsonObject{{"name", "Ann"},
                                             {"id", 7},
                                             {"ok", true},
                                             {"doc", json(R"({"a":[1]})")},
                                             {"note", nullptr},
                                             {"score", json("2.50")}}));
  ASSERT_TRUE(driver_->insert_row(schema_.name(), "people", JsonObject{{"ok", false}, {"id", 8}}));
  EXPECT_EQ(table_text("people", "id, name, ok, doc, coalesce(note, '<null>'), score"),
            R"(7|Ann|t|{"a": [1]}|<null>|2.50;8|f|<null>;)");

  const auto duplicate = driver_->insert_row(schema_.name(), "people", JsonObject{{"id", 7}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(),
            "Query failed: duplicate key value violates unique constraint \"people_pkey\"");
  const auto empty = driver_->insert_row(schema_.name(), "people", {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is<core::errors::Query>());
  const auto nul =
      driver_->insert_row(schema_.name(), "people", JsonObject{{"id", 9}, {"name", std::string("a\0", 2)}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), kNulRefused);
}

TEST_F(Rows, UpdatesAndDeletesByCompositeKey) {
  // The key as the data browser holds it: the cell a page gave for the row.
  core::RowQueryOptions options;
  options.filters = {{"label", FilterOperator::Eq, json(R"("a")")}};
  const auto page = driver_->get_rows(schema_.name(), "stamped", options);
  ASSERT_TRUE(page && page->rows.size() == 1u);
  // The cell goes back unchanged as the key. If a page lost the last digit of the fraction, the
  // key would miss its row or hit its neighbour, one microsecond away.
  const core::PrimaryKey stamp{core::PrimaryKey::Composite{{"at", page->rows[0][0]}}};
  ASSERT_TRUE(driver_->update_row(schema_.name(), "stamped", stamp, JsonObject{{"label", "changed"}}));
  EXPECT_EQ(table_text("stamped", "at, label"), "2024-05-06 07:08:09.123456|changed;2024-05-06 07:08:09.123457|b;");

  // Key columns are matched by name: b comes before a here, though the table's key is (a, b).
  // Matching on a alone would also change row (1, x).
  const core::PrimaryKey pair{core::PrimaryKey::Composite{{"b", CellValue::text("y")}, {"a", CellValue::integer(1)}}};
  ASSERT_TRUE(driver_->update_row(schema_.name(), "pairs", pair, JsonObject{{"n", 5}}));
  EXPECT_EQ(table_text("pairs", "a, b, n", "a, b"), "1|x|0;1|y|5;2|x|0;");

  // Bytes may hold a zero, unlike text. The other key, \x00, is the same value cut after its first
  // byte, so the whole length has to count.
  const core::PrimaryKey bytes{core::PrimaryKey::Composite{{"k", CellValue::bytes({0x00, 0xFF})}}};
  ASSERT_TRUE(driver_->update_row(schema_.name(), "bkeys", bytes, JsonObject{{"n", 3}}));
  EXPECT_EQ(table_text("bkeys", "k, n", "k"), "\\x00|0;\\x00ff|3;");

  const core::PrimaryKey doc{core::PrimaryKey::Composite{{"id", CellValue::integer(2)}}};
  ASSERT_TRUE(driver_->update_row(schema_.name(), "docs", doc,
                                  JsonObject{{"doc", json(R"({"b":"c'd"})")}, {"plain", json(R"([true,null])")}}));
  EXPECT_EQ(table_text("docs", "id, doc, plain"), R"(1|{"a": 1}|{};2|{"b": "c'd"}|[true,null];)");

  ASSERT_TRUE(driver_->delete_row(schema_.name(), "pairs", pair));
  // Both calls run once, in this order, before the loop body starts. The row is already deleted,
  // and finding none is an error rather than a quiet success.
  for (const auto& [what, result] :
       {std::pair{"update", driver_->update_row(schema_.name(), "pairs", pair, JsonObject{{"n", 6}})},
        std::pair{"delete", driver_->delete_row(schema_.name(), "pairs", pair)}}) {
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().message(), kNoRowMatched) << what;
  }
  EXPECT_EQ(table_text("pairs", "a, b, n", "a, b"), "1|x|0;2|x|0;");

  const core::PrimaryKey single{CellValue::integer(1)};
  const auto refused = driver_->delete_row(schema_.name(), "pairs", single);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Query failed: Single-value primary key not supported. Provide column name via Composite format.");
  // A key without columns would put no condition on the update, which would then reach the whole
  // table.
  const auto empty = driver_->update_row(schema_.name(), "pairs", core::PrimaryKey{core::PrimaryKey::Composite{}},
                                         JsonObject{{"n", 1}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Query failed: Primary key must have at least one column.");

  // Cut at the NUL, this key would be (1, x), a row that exists; its n staying 0 below shows that
  // nothing was cut.
  const core::PrimaryKey nul_key{
      core::PrimaryKey::Composite{{"b", CellValue::text(std::string("x\0", 2))}, {"a", CellValue::integer(1)}}};
  const auto nul = driver_->update_row(schema_.name(), "pairs", nul_key, JsonObject{{"n", 9}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), kNulRefused);
  EXPECT_EQ(table_text("pairs", "a, b, n", "a, b"), "1|x|0;2|x|0;");
}

TEST_F(Rows, ReadOnlyDriversHaveTheirEditsRefused) {
  const auto read_only = test::build_driver(test::connection_to(test::test_server()), true);
  ASSERT_TRUE(read_only);
  const auto refused = read_only->insert_row(schema_.name(), "people", JsonObject{{"id", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query failed: cannot execute INSERT in a read-only transaction");
  // Reading works, and the default options hold all five rows on one page.
  const auto page = read_only->get_rows(schema_.name(), "texts", {});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->rows.size(), 5u);
}

}  // namespace
}  // namespace zevrindb::driver_postgres
