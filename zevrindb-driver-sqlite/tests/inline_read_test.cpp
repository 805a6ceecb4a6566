#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "sqlite_test_support.hpp"
#include "zevrindb/core/traits/inline_statements.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using namespace std::chrono_literals;
using core::CellValue;
using test::query;
using test::rows_of;
using test::run_script;

// Far more work than the inline budget allows.
constexpr const char* kLongRead =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) SELECT count(*) FROM n";

class SqliteInlineReadTest : public test::SqliteThreeRowsTest {
 protected:
  void SetUp() override {
    test::SqliteThreeRowsTest::SetUp();
    if (HasFatalFailure()) return;
    auto opened = driver_->open_session();
    ASSERT_TRUE(opened) << opened.error().message();
    session_ = std::move(*opened);
    inline_ = session_->inline_statements();
    ASSERT_NE(inline_, nullptr) << "a SQLite session runs short reads inline";
  }

  CellValue count_rows() const { return query(*driver_, "SELECT count(*) FROM t").rows.at(0).at(0); }

  std::unique_ptr<core::DbSession> session_;
  const core::InlineStatements* inline_ = nullptr;
};

// Run inline, a read gives exactly what the usual path gives, limits included.
TEST_F(SqliteInlineReadTest, AReadGivesWhatTheUsualPathGives) {
  const struct {
    std::string sql;
    std::uint32_t max_rows;
    std::optional<std::uint64_t> max_bytes;
  } cases[] = {
      {"SELECT 1", 10, {}},
      {"select id, name from t order by id", 10, {}},
      {"SELECT id FROM t ORDER BY id", 2, {}},         // the row cap marks truncation
      {"SELECT id, name FROM t ORDER BY id", 10, 12},  // the byte budget stops reading
      {"VALUES (1), (2);", 10, {}},
      {"pragma table_info(\"t\")", 10, {}},
      {"SELECT abs(-9223372036854775807 - 1)", 10, {}},  // fails while stepping
  };
  for (const auto& c : cases) {
    const auto usual = session_->execute_with_limits(c.sql, c.max_rows, c.max_bytes);
    const auto quick = inline_->execute_inline(c.sql, c.max_rows, c.max_bytes);
    ASSERT_TRUE(quick.has_value()) << c.sql << " did not run inline";
    ASSERT_EQ(quick->has_value(), usual.has_value()) << c.sql;
    if (!usual) {
      EXPECT_EQ(quick->error().message(), usual.error().message()) << c.sql;
      continue;
    }
    const auto& got = rows_of(**quick);
    const auto& want = rows_of(*usual);
    EXPECT_EQ(got.rows, want.rows) << c.sql;
    EXPECT_EQ(got.truncated, want.truncated) << c.sql;
    EXPECT_EQ(got.total_rows, want.total_rows) << c.sql;
    EXPECT_EQ(got.affected_rows, want.affected_rows) << c.sql;
    ASSERT_EQ(got.columns.size(), want.columns.size()) << c.sql;
    for (std::size_t i = 0; i < got.columns.size(); ++i) {
      EXPECT_EQ(got.columns[i].name, want.columns[i].name) << c.sql;
      EXPECT_EQ(got.columns[i].data_type, want.columns[i].data_type) << c.sql;
    }
  }
}

// Anything that writes, ends a transaction, or holds a second statement is
// left to the usual path, untouched.
TEST_F(SqliteInlineReadTest, LeavesEverythingButASingleReadUnrun) {
  for (const char* sql : {
           "INSERT INTO t VALUES (4, 'd')",
           "INSERT INTO t VALUES (5, 'e') RETURNING id",
           "DELETE FROM t RETURNING id",
           "SELECT 1; INSERT INTO t VALUES (6, 'f')",
           "SELECT 1; SELEC oops",
           "BEGIN",
           "CREATE TABLE u (x)",
           "SELECT * FROM missing",
           "  -- nothing\n",
       }) {
    EXPECT_FALSE(inline_->execute_inline(sql, 10, std::nullopt).has_value()) << sql;
  }
  // Preparing is not bounded by the budget, so a long text is not taken either.
  std::string long_text = "SELECT 1 -- ";
  long_text.resize(20'000, 'x');
  EXPECT_FALSE(inline_->execute_inline(long_text, 10, std::nullopt).has_value());
  EXPECT_EQ(count_rows(), CellValue::integer(3));
  EXPECT_TRUE(query(*driver_, "SELECT name FROM sqlite_master WHERE name = 'u'").rows.empty());
  // No transaction was left open: the driver's own statements commit as before.
  run_script(*driver_, "BEGIN; COMMIT;");
}

// A read stopped by the budget inside the user's transaction leaves the
// transaction and its changes in place, and runs in full the usual way.
TEST_F(SqliteInlineReadTest, ALongReadGivesUpAndKeepsTheTransaction) {
  for (const char* sql : {"BEGIN", "INSERT INTO t VALUES (4, 'd')"}) {
    ASSERT_TRUE(session_->execute_with_limits(sql, 10, std::nullopt)) << sql;
  }
  EXPECT_FALSE(inline_->execute_inline(kLongRead, 10, std::nullopt).has_value());
  const auto full = session_->execute_with_limits(kLongRead, 10, std::nullopt);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(rows_of(*full).rows.at(0).at(0), CellValue::integer(300000));

  const auto seen = inline_->execute_inline("SELECT count(*) FROM t", 10, std::nullopt);
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ(rows_of(**seen).rows.at(0).at(0), CellValue::integer(4));
  ASSERT_TRUE(session_->execute_with_limits("COMMIT", 10, std::nullopt));
  EXPECT_EQ(count_rows(), CellValue::integer(4));
}

// A lock held by another connection is not waited for inline (the usual
// path waits up to the busy time-out of 5 s).
TEST_F(SqliteInlineReadTest, ALockHeldElsewhereIsNotWaitedFor) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(other, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(inline_->execute_inline("SELECT count(*) FROM t", 10, std::nullopt).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto after = inline_->execute_inline("SELECT count(*) FROM t", 10, std::nullopt);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(rows_of(**after).rows.at(0).at(0), CellValue::integer(3));
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
