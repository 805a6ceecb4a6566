/*
 * Tests the driver's row-level calls: reading pages with filters and sorting, counting, inserting,
 * updating and deleting by key, and creating tables. The fixture fills a fresh file database with
 * the three-row table f, and its page helper packs its arguments into core::RowQueryOptions for
 * get_rows. Tests that need other column types or keys make their own tables next to f. Edits are
 * mostly read back with plain SQL, so a call's own report of success is not the only evidence.
 */
#include <gtest/gtest.h>

#include "sqlite_test_support.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using core::CellValue;
using core::FilterOperator;
using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;
using test::query;
using test::run_script;

// An empty list is allowed and gives a key without columns, which one test needs.
core::PrimaryKey key_of(std::vector<std::pair<std::string, CellValue>> pairs) {
  return core::PrimaryKey{core::PrimaryKey::Composite(std::move(pairs))};
}

// Takes the first column as the id, so the result must have an integer there, as f does. The order
// of the rows is kept, so comparisons also check sorting.
std::vector<std::int64_t> ids_of(const core::QueryResult& result) {
  std::vector<std::int64_t> ids;
  for (const auto& row : result.rows) ids.push_back(row.at(0).as_int());
  return ids;
}

// The rows of f are chosen to tell near matches apart: labels '42' and ' 42 ' differ only in
// spaces, rows 2 and 3 share n = 7 so a sort on n has a tie, and only row 3 has a null blob.
class SqliteRowsTest : public test::SqliteFileTest {
 protected:
  void SetUp() override {
    test::SqliteFileTest::SetUp();
    run_script(*driver_,
               "CREATE TABLE f (id INTEGER PRIMARY KEY, n INTEGER, flag BOOLEAN, data BLOB, label TEXT);"
               "INSERT INTO f VALUES (1, 42, 1, x'DEAD', '42'), (2, 7, 0, x'BEEF', ' 42 '), (3, 7, 1, NULL, 'it''s');");
  }

  // The default page of 50 holds all of f, so a test that passes only filters sees every match.
  core::DbResult<core::QueryResult> page(std::vector<core::Filter> filters, std::vector<core::SortColumn> sort = {},
                                         std::uint32_t page = 1, std::uint32_t page_size = 50) const {
    core::RowQueryOptions options;
    options.page = page;
    options.page_size = page_size;
    options.filters = std::move(filters);
    options.sort = std::move(sort);
    return driver_->get_rows("main", "f", options);
  }
};

// A partial or expression unique index does not make its columns unique over
// every row, so pages of such a table are ordered by all columns. Every row
// shares u; v, inserted scrambled, is what tells them apart.
TEST_F(SqliteRowsTest, PartialAndExpressionIndexesDoNotOrderPages) {
  for (const std::string index :
       {"CREATE UNIQUE INDEX uq_part ON k (u) WHERE v > 0", "CREATE UNIQUE INDEX uq_expr ON k (u, (v * 2))"}) {
    // Since 37 and 200 share no factor, (g * 37) % 200 takes each value from 0 to 199 once, and v
    // runs through -1 to -200 out of order: g = 0, 1, 2 give -1, -38, -75. No v is above 0, so the
    // partial index covers no row and permits the repeated u. Dropping k also drops the index of
    // the round before.
    run_script(*driver_, "DROP TABLE IF EXISTS k; CREATE TABLE k (u INTEGER NOT NULL, v INTEGER NOT NULL); " + index +
                             "; WITH RECURSIVE s(g) AS (SELECT 0 UNION ALL SELECT g + 1 FROM s WHERE g < 199) "
                             "INSERT INTO k SELECT 1, -1 - (g * 37) % 200 FROM s");
    core::RowQueryOptions options;
    options.page_size = 200;
    const auto rows = driver_->get_rows("main", "k", options);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 200u) << index;
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      // In ascending order of v, row 0 holds -200 and row 199 holds -1, hence i - 200.
      ASSERT_EQ(rows->rows[i][1], CellValue::integer(static_cast<std::int64_t>(i) - 200)) << index << " at " << i;
    }
  }
}

TEST_F(SqliteRowsTest, FiltersByColumnClass) {
  // The column decides how a filter value is read. On n, " 42 " is taken as the number and finds
  // row 1; on label it stays text, spaces included, and finds row 2. On flag, "Yes" means true,
  // and an unknown word such as "maybe" matches nothing instead of failing. LIKE "4%" misses row
  // 2, whose label begins with a space.
  const struct {
    core::Filter filter;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {{"n", FilterOperator::Eq, " 42 "}, {1}},
      {{"flag", FilterOperator::Eq, "Yes"}, {1, 3}},
      {{"flag", FilterOperator::Eq, "maybe"}, {}},
      {{"data", FilterOperator::Eq, "0xDEAD"}, {1}},
      {{"label", FilterOperator::Eq, " 42 "}, {2}},
      {{"label", FilterOperator::Eq, "it's"}, {3}},
      {{"label", FilterOperator::Like, "4%"}, {1}},
      {{"data", FilterOperator::IsNull, nullptr}, {3}},
      {{"n", FilterOperator::In, JsonArray{"42", 99}}, {1}},
      {{"n", FilterOperator::NotIn, JsonArray{42}}, {2, 3}},
      {{"id", FilterOperator::Between, JsonArray{"2", "3"}}, {2, 3}},
  };
  for (const auto& c : cases) {
    const std::vector<core::Filter> filters{c.filter};
    auto rows = page(filters);
    ASSERT_TRUE(rows) << c.filter.column << ": " << rows.error().message();
    EXPECT_EQ(ids_of(*rows), c.ids) << c.filter.column << " " << core::spelling(c.filter.operator_);
    // The same filters go to count_rows, so the count and the page must agree on which rows match.
    auto counted = driver_->count_rows("main", "f", filters);
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(*counted, c.ids.size()) << c.filter.column;
  }
}

TEST_F(SqliteRowsTest, RefusesFiltersSqliteCannotRun) {
  // ILIKE reaches SQLite as written, and its parser refuses it. The BETWEEN case below is
  // different: its value has the wrong shape, and the message names the column and what it needs.
  auto ilike = page({{"label", FilterOperator::ILike, "a%"}});
  ASSERT_FALSE(ilike);
  EXPECT_TRUE(ilike.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(ilike.error()), "near \"ILIKE\": syntax error");

  auto shape = driver_->count_rows("main", "f", std::vector<core::Filter>{{"n", FilterOperator::Between, "1"}});
  ASSERT_FALSE(shape);
  EXPECT_EQ(test::text_of(shape.error()), "BETWEEN filter on column n needs a JSON array of two values");
}

TEST_F(SqliteRowsTest, PagesAndSorts) {
  // Rows 2 and 3 tie on n = 7, so the second sort column decides and puts 3 before 2. Row 1, with
  // n = 42, comes last.
  auto sorted = page({}, {{"n", core::SortDirection::Asc}, {"id", core::SortDirection::Desc}});
  ASSERT_TRUE(sorted) << sorted.error().message();
  EXPECT_EQ(ids_of(*sorted), (std::vector<std::int64_t>{3, 2, 1}));
  // A page does not carry the table's total; that takes a separate count_rows call.
  EXPECT_EQ(sorted->total_rows, std::nullopt);
  EXPECT_FALSE(sorted->truncated);
  ASSERT_EQ(sorted->columns.size(), 5u);
  EXPECT_EQ(sorted->columns[3].data_type, "BLOB");
  // Row 1 is last in this order, hence index 2. Its blob is shown as text in the form of a SQL
  // blob literal.
  EXPECT_EQ(sorted->rows[2][3], CellValue::text("X'DEAD'"));

  // Page 0 is read as page 1. A page past the end is empty and not an error, even for page 100000
  // of size 100000, where the 9,999,900,000 rows to skip do not fit in 32 bits.
  const struct {
    std::uint32_t page;
    std::uint32_t size;
    std::vector<std::int64_t> ids;
  } pages[] = {{0, 2, {1, 2}}, {1, 2, {1, 2}}, {2, 2, {3}}, {3, 2, {}}, {100000, 100000, {}}};
  for (const auto& p : pages) {
    auto rows = page({}, {}, p.page, p.size);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(ids_of(*rows), p.ids) << "page " << p.page;
    // Without rows the columns come from the table itself, as declared.
    ASSERT_EQ(rows->columns.size(), 5u);
    // The key mark on id appears just for the empty pages, because columns taken from a result
    // that has rows do not carry it.
    EXPECT_EQ(rows->columns[0].is_primary_key, p.ids.empty()) << "page " << p.page;
  }
  EXPECT_EQ(*driver_->count_rows("main", "f", {}), 3u);
}

TEST_F(SqliteRowsTest, InsertBindsValuesByKind) {
  // The columns have no declared type, so SQLite converts nothing on storing and typeof shows the
  // kind that was bound.
  run_script(*driver_, "CREATE TABLE k (a, b, c, d, e, g)");
  // The length 9 is given for e because the text has a zero byte inside, where a plain C string
  // would end. The number for g is 2^53 + 1, which a double cannot hold, so a detour through
  // floating point would change its last digit.
  auto inserted = driver_->insert_row("main", "k",
                                      JsonObject{{"a", true},
                                                 {"b", 3.5},
                                                 {"c", JsonObject{{"k", JsonArray{1, 2}}}},
                                                 {"d", nullptr},
                                                 {"e", std::string("it's\0here", 9)},
                                                 {"g", *JsonValue::number_from_text("9007199254740993")}});
  ASSERT_TRUE(inserted) << inserted.error().message();
  // On text, SQLite's length stops at the first zero byte and would give 4; cast to a blob, all 9
  // bytes count.
  const auto rows = query(*driver_,
                          "SELECT typeof(a) || ':' || a, typeof(b) || ':' || b, typeof(c) || ':' || c, typeof(d), "
                          "length(CAST(e AS BLOB)), typeof(g) || ':' || g FROM k");
  ASSERT_EQ(rows.rows.size(), 1u);
  const core::Row expected{
      CellValue::text("integer:1"), CellValue::text("real:3.5"), CellValue::text("text:{\"k\":[1,2]}"),
      CellValue::text("null"),      CellValue::integer(9),       CellValue::text("integer:9007199254740993")};
  EXPECT_EQ(rows.rows[0], expected);

  // A row without any column is refused with a Query error; it does not become a row of defaults.
  auto empty = driver_->insert_row("main", "k", JsonObject{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is<core::errors::Query>());
}

TEST_F(SqliteRowsTest, UpdateBindsValuesAsInsertDoes) {
  run_script(*driver_, "CREATE TABLE j (id INTEGER PRIMARY KEY, doc TEXT, flag, ratio)");
  ASSERT_TRUE(driver_->insert_row("main", "j", JsonObject{{"id", 1}, {"doc", "{}"}}));
  // As with an insert, the object is stored as compact JSON text and false as the integer 0. The
  // value 0.25 is exact in binary, so it can be compared for equality below.
  auto updated = driver_->update_row("main", "j", key_of({{"id", CellValue::integer(1)}}),
                                     JsonObject{{"doc", JsonObject{{"a", 1}}}, {"flag", false}, {"ratio", 0.25}});
  ASSERT_TRUE(updated) << updated.error().message();
  const auto rows = query(*driver_, "SELECT doc, typeof(flag) || ':' || flag, ratio FROM j");
  EXPECT_EQ(rows.rows.at(0),
            (core::Row{CellValue::text("{\"a\":1}"), CellValue::text("integer:0"), CellValue::floating(0.25)}));

  // The key matches a row, so it is the empty set of changes that is refused.
  auto empty = driver_->update_row("main", "j", key_of({{"id", CellValue::integer(1)}}), JsonObject{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is<core::errors::Query>());
}

TEST_F(SqliteRowsTest, EditsFindTheirRowByKeyOrFail) {
  run_script(*driver_,
             "CREATE TABLE nk (a INTEGER, b TEXT, v TEXT); INSERT INTO nk VALUES (1, NULL, 'x');"
             "CREATE TABLE bk (k BLOB PRIMARY KEY, v TEXT); INSERT INTO bk VALUES (x'00FF', 'old');"
             "CREATE TABLE jk (k TEXT PRIMARY KEY, v TEXT); INSERT INTO jk VALUES ('{\"a\":1}', 'old');");
  const JsonObject changed{{"v", "new"}};
  // Each key must find its row in the form a caller may hold it: a blob as shown text or as raw
  // bytes, and a JSON value by its compact text, which equals the stored '{"a":1}'. Both bk cases
  // hit the same row, and the second writes a value that is already there, which still counts as a
  // match.
  const struct {
    const char* table;
    core::PrimaryKey key;
  } found[] = {
      {"nk", key_of({{"a", CellValue::integer(1)}, {"b", CellValue()}})},  // null compares with IS NULL
      {"bk", key_of({{"k", CellValue::text("X'00FF'")}})},                 // as the driver shows it
      {"bk", key_of({{"k", CellValue::bytes({0x00, 0xFF})}})},
      {"jk", key_of({{"k", CellValue::json(JsonObject{{"a", 1}})}})},
  };
  for (const auto& c : found) {
    auto updated = driver_->update_row("main", c.table, c.key, changed);
    EXPECT_TRUE(updated) << c.table << ": " << updated.error().message();
  }
  EXPECT_EQ(query(*driver_, "SELECT v FROM bk").rows[0][0], CellValue::text("new"));
  EXPECT_EQ(query(*driver_, "SELECT v FROM jk").rows[0][0], CellValue::text("new"));

  // SQLite itself treats an edit that matches no row as a success with 0 changes; the driver has
  // to turn that into an error.
  const core::PrimaryKey gone = key_of({{"id", CellValue::integer(99)}});
  const std::string not_matched = "No row matched the given primary key; it may have been changed or deleted.";
  auto update_gone = driver_->update_row("main", "f", gone, JsonObject{{"label", "z"}});
  ASSERT_FALSE(update_gone);
  EXPECT_TRUE(update_gone.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(update_gone.error()), not_matched);
  auto delete_gone = driver_->delete_row("main", "f", gone);
  ASSERT_FALSE(delete_gone);
  EXPECT_EQ(test::text_of(delete_gone.error()), not_matched);

  ASSERT_TRUE(driver_->delete_row("main", "bk", key_of({{"k", CellValue::text("X'00FF'")}})));
  EXPECT_TRUE(query(*driver_, "SELECT * FROM bk").rows.empty());
}

TEST_F(SqliteRowsTest, RefusesKeysItCannotUseBeforeTouchingTheTable) {
  // Row 1 exists, so the single value 1 would hit it if it were taken for the id. A key without
  // columns gives no condition to pick a row by.
  const struct {
    core::PrimaryKey key;
    std::string message;
  } cases[] = {
      {core::PrimaryKey{CellValue::integer(1)}, "Single-value primary key not supported. Use Composite format."},
      {key_of({}), "Primary key must have at least one column."},
  };
  for (const auto& c : cases) {
    for (const bool update : {true, false}) {
      auto done = update ? driver_->update_row("main", "f", c.key, JsonObject{{"label", "z"}})
                         : driver_->delete_row("main", "f", c.key);
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().is<core::errors::Query>());
      EXPECT_EQ(test::text_of(done.error()), c.message);
    }
  }
  // Three rows are left and none is labelled "z", so no refused edit or delete got through.
  EXPECT_EQ(*driver_->count_rows("main", "f", {}), 3u);
  EXPECT_EQ(*driver_->count_rows("main", "f", std::vector<core::Filter>{{"label", FilterOperator::Eq, "z"}}), 0u);
}

TEST_F(SqliteRowsTest, CreatesTables) {
  // The defaults are given as plain text, and the column type decides the quoting: "none" on TEXT
  // becomes 'none', while "1.5" on REAL stays a bare number. The key column gets no NOT NULL,
  // although it is not nullable.
  const core::ColumnDefinition columns[] = {
      {.name = "id", .data_type = "INTEGER", .default_value = {}, .nullable = false, .is_primary_key = true},
      {.name = "name", .data_type = "TEXT", .default_value = "none", .nullable = false, .is_primary_key = false},
      {.name = "score", .data_type = "REAL", .default_value = "1.5", .nullable = true, .is_primary_key = false},
  };
  auto created = driver_->create_table("main", "new \"t\"", columns);
  ASSERT_TRUE(created) << created.error().message();
  auto ddl = driver_->get_table_ddl("main", "new \"t\"");
  ASSERT_TRUE(ddl) << ddl.error().message();
  EXPECT_EQ(*ddl,
            "CREATE TABLE \"new \"\"t\"\"\" (\"id\" INTEGER PRIMARY KEY, \"name\" TEXT NOT NULL DEFAULT 'none', "
            "\"score\" REAL DEFAULT 1.5);");

  // Creating the table again is an error, not a silent success.
  auto again = driver_->create_table("main", "new \"t\"", columns);
  ASSERT_FALSE(again);
  EXPECT_EQ(test::text_of(again.error()), "table \"new \"\"t\"\"\" already exists");
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
