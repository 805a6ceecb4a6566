/*
 * Runs SQL text through the driver and checks the shape of the answer: rows or a count of changes,
 * caps and truncation, error messages, and how stored values become cells. The tests share a
 * fixture that gives each a fresh table t with three rows. Within a test the table-driven cases
 * run in order on the same database, so later ones may depend on what earlier ones wrote.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sqlite_test_support.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using core::CellValue;
using test::query;
using test::rows_of;
using test::run_script;

using SqliteStatementsTest = test::SqliteThreeRowsTest;

// Whatever stands first: the prepared statement's columns decide.
TEST_F(SqliteStatementsTest, QueryTextsGiveRows) {
  // Reads leave the affected count unset, while statements with RETURNING give both rows and a
  // count. Order matters for the last three: the insert adds ids 7 and 8, the update changes just
  // those, and the delete removes them, which leaves the three rows checked at the end.
  const struct {
    std::string sql;
    std::size_t rows;
    std::optional<std::uint64_t> affected;
  } cases[] = {
      {"  select id from t", 3, {}},
      {"pragma table_info(\"t\")", 2, {}},
      {"VALUES (1), (2)", 2, {}},
      {"EXPLAIN QUERY PLAN SELECT * FROM t WHERE id = 1", 1, {}},
      {"WITH x AS (SELECT 5) SELECT * FROM x", 1, {}},
      {"-- monthly report\nSELECT id FROM t", 3, {}},
      {"/* c */ /* d */ select 1 AS a", 1, {}},
      {"SELECT 1 UNION SELECT 2", 2, {}},
      {"INSERT INTO t VALUES (7, 'g'), (8, 'h') RETURNING id", 2, 2},
      {"UPDATE t SET name = 'z' WHERE id > 6 RETURNING id, name", 2, 2},
      {"-- tidy\nDELETE FROM t WHERE id > 6 RETURNING *", 2, 2},
  };
  for (const auto& c : cases) {
    auto result = driver_->execute(c.sql);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
    ASSERT_EQ(result->kind(), core::ExecutionResult::Kind::Rows) << c.sql;
    EXPECT_EQ(rows_of(*result).rows.size(), c.rows) << c.sql;
    EXPECT_EQ(rows_of(*result).total_rows, c.rows) << c.sql;
    EXPECT_EQ(rows_of(*result).affected_rows, c.affected) << c.sql;
  }
  EXPECT_EQ(test::query(*driver_, "SELECT COUNT(*) FROM t").rows[0][0], CellValue::integer(3));
}

// A capped RETURNING still made every change.
TEST_F(SqliteStatementsTest, CappedReturningKeepsEveryChange) {
  // All three rows are deleted although the cap lets a single id through, so the count below is 0
  // and not 2.
  auto result = driver_->execute_with_max_rows("DELETE FROM t RETURNING id", 1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(rows_of(*result).rows.size(), 1u);
  EXPECT_TRUE(rows_of(*result).truncated);
  EXPECT_EQ(test::query(*driver_, "SELECT COUNT(*) FROM t").rows[0][0], CellValue::integer(0));
}

TEST_F(SqliteStatementsTest, StatementsGiveTheRowsTheyChanged) {
  const struct {
    std::string sql;
    std::uint64_t affected;
  } cases[] = {
      {"INSERT INTO t VALUES (4, 'd')", 1},
      {"UPDATE t SET name = 'x' WHERE id > 1", 3},
      {"CREATE TABLE u (x)", 0},
      // The last statement's count.
      {"INSERT INTO u VALUES (1); CREATE INDEX ux ON u(x); INSERT INTO u VALUES (2), (3)", 2},
      {"INSERT INTO u VALUES (4); CREATE INDEX uy ON u(x)", 0},
      {"DELETE FROM t WHERE id = 99", 0},
      {"-- no rows here\nDELETE FROM t WHERE id = 4", 1},
      {"pragma foreign_keys = on", 0},
      {"  -- only a comment", 0},
  };
  for (const auto& c : cases) {
    auto result = driver_->execute(c.sql);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
    ASSERT_EQ(result->kind(), core::ExecutionResult::Kind::Affected) << c.sql;
    EXPECT_EQ(std::get<core::StatementResult>(result->value).affected_rows, c.affected) << c.sql;
  }
}

TEST_F(SqliteStatementsTest, RowCapsMarkTruncation) {
  // Reaching the cap is not truncation by itself: id < 3 gives exactly two rows under a cap of 2
  // and is not marked, while the full table has a third row and is. A cap of 0 keeps nothing, not
  // even the columns, but still reports that rows were left out.
  const struct {
    std::string sql;
    std::uint32_t max_rows;
    std::size_t rows;
    bool truncated;
    std::size_t columns;
  } cases[] = {
      {"SELECT * FROM t", 2, 2, true, 2},
      {"SELECT * FROM t WHERE id < 3", 2, 2, false, 2},
      {"SELECT * FROM t", 0, 0, true, 0},
      {"SELECT * FROM t WHERE id > 9", 5, 0, false, 0},  // no rows, so no columns
  };
  for (const auto& c : cases) {
    auto result = driver_->execute_with_max_rows(c.sql, c.max_rows);
    ASSERT_TRUE(result) << result.error().message();
    const auto& rows = rows_of(*result);
    EXPECT_EQ(rows.rows.size(), c.rows) << c.sql;
    EXPECT_EQ(rows.total_rows, c.rows) << c.sql;
    EXPECT_EQ(rows.truncated, c.truncated) << c.sql;
    EXPECT_EQ(rows.columns.size(), c.columns) << c.sql;
  }
}

// Every statement runs, and the last one answers with its own result.
TEST_F(SqliteStatementsTest, TextAfterTheFirstQueryStillRuns) {
  // The first query's row is dropped; the answer is the insert's count, not a result with rows.
  auto result = driver_->execute("SELECT name FROM t WHERE id = 1; INSERT INTO t VALUES (9, 'z')");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(std::get<core::StatementResult>(result->value).affected_rows, 1u);
  EXPECT_EQ(query(*driver_, "SELECT name FROM t WHERE id = 9").rows.size(), 1u);
  auto last = driver_->execute("SELECT 1 AS a; SELECT name, id FROM t WHERE id = 9");
  ASSERT_TRUE(last) << last.error().message();
  // Two columns, with name first, can only come from the second query, as the first has the single
  // column a.
  ASSERT_EQ(rows_of(*last).columns.size(), 2u);
  EXPECT_EQ(rows_of(*last).columns[0].name, "name");
  EXPECT_EQ(rows_of(*last).rows.size(), 1u);
  EXPECT_EQ(rows_of(*last).statement_count, 2u);
}

TEST_F(SqliteStatementsTest, ErrorsAreQueryErrorsWithTheServerMessage) {
  // The first two fail when SQLite prepares the text, the third only while it runs, because id 1
  // is already in t. All of them must carry SQLite's message unchanged.
  const struct {
    std::string sql;
    std::string message;
  } cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"INSERT INTO t VALUES (1, 'dup')", "UNIQUE constraint failed: t.id"},
  };
  for (const auto& c : cases) {
    auto result = driver_->execute(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_TRUE(result.error().is<core::errors::Query>());
    EXPECT_EQ(test::text_of(result.error()), c.message);
  }
}

TEST_F(SqliteStatementsTest, CellsFollowTheDeclaredTypes) {
  // SQLite stores a value that does not fit the declared type as it is, so 'text' stays text in
  // the REAL column and 'seven' in the INTEGER one. The cast of x'ff' makes a text that is not
  // valid UTF-8.
  run_script(*driver_,
             "CREATE TABLE v (b BLOB, r REAL, n NUMERIC, i INTEGER, f BOOLEAN, d DATE, x, tx TEXT);"
             "INSERT INTO v VALUES (x'01ab', 'text', 5, 7, 2, '2024-01-02', x'ff', 'plain');"
             "INSERT INTO v VALUES ('ab', 1.5, 2.5, 'seven', 0, 20240102, 3.25, CAST(x'ff' AS TEXT));"
             "INSERT INTO v VALUES (NULL, NULL, NULL, NULL, 'yes', NULL, NULL, NULL);");
  const auto result = query(*driver_, "SELECT b, r, n, i, f, d, x, tx, 1 + 1 AS e FROM v ORDER BY rowid");
  ASSERT_EQ(result.rows.size(), 3u);
  std::vector<std::string> types;
  for (const auto& column : result.columns) types.push_back(column.data_type);
  // Columns without a usable type report "NULL": the untyped x, the expression e, and also n,
  // although it is declared NUMERIC.
  EXPECT_EQ(types,
            (std::vector<std::string>{"BLOB", "REAL", "NULL", "INTEGER", "BOOLEAN", "DATE", "NULL", "TEXT", "NULL"}));
  EXPECT_EQ(result.columns[8].name, "e");
  EXPECT_TRUE(result.columns[0].nullable);
  EXPECT_FALSE(result.columns[0].is_primary_key);

  // A value that does not suit its column's type becomes a null cell: 'text' in r, 'seven' in i,
  // 'yes' in f and the invalid text in tx. Any blob column value is shown as hex, so the text 'ab'
  // gives X'6162'. For f, 2 counts as true. A DATE cell keeps what is stored, text or integer.
  const core::Row expected[] = {
      {CellValue::text("X'01AB'"), CellValue(), CellValue::integer(5), CellValue::integer(7), CellValue::boolean(true),
       CellValue::text("2024-01-02"), CellValue::text("X'FF'"), CellValue::text("plain"), CellValue::integer(2)},
      {CellValue::text("X'6162'"), CellValue::floating(1.5), CellValue::floating(2.5), CellValue(),
       CellValue::boolean(false), CellValue::integer(20240102), CellValue::floating(3.25), CellValue(),
       CellValue::integer(2)},
      {CellValue(), CellValue(), CellValue(), CellValue(), CellValue(), CellValue(), CellValue(), CellValue(),
       CellValue::integer(2)},
  };
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      EXPECT_EQ(result.rows[r][c], expected[r][c]) << "row " << r << " column " << result.columns[c].name;
    }
  }
}

TEST_F(SqliteStatementsTest, SeedKeepsTheStatementsBeforeAFailure) {
  // The third statement fails, so the fourth does not run, but the first two are not undone: s
  // exists and holds just the 1. A caller must not expect a failed seed to leave the database as
  // it was.
  auto seeded = driver_->seed_from_sql(
      "CREATE TABLE s (x INTEGER); INSERT INTO s VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO s VALUES "
      "(3);");
  ASSERT_FALSE(seeded);
  EXPECT_TRUE(seeded.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(seeded.error()), "no such table: nowhere");
  const auto rows = query(*driver_, "SELECT x FROM s");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], CellValue::integer(1));
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
