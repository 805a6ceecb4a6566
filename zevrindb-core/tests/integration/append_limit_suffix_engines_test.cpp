// Every statement that append_limit_suffix changes must still run, with the
// limit in force, on the engines whose drivers keep the default LIMIT clause.
#include <libpq-fe.h>

#include <memory>

#include <gtest/gtest.h>

#include "sqlite_test_driver.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core::testing {
namespace {

// One statement and the row count it must give once limited. The same table serves both engines,
// so its SQL has to be valid on SQLite and PostgreSQL alike.
struct Changed {
  const char* sql;
  std::size_t rows;  // with "LIMIT 100" over a table t of 150 rows
};

// The trailing "-- note" would swallow a clause added on the same line, and all 150 rows would
// come back. The quoted 'LIMIT' must not be taken for an existing clause.
constexpr Changed kChanged[] = {
    {"select * from t", 100},
    {"  SELECT 1;;  ", 1},
    {"WITH x AS (SELECT 1) SELECT * FROM x", 1},
    {"SELECT * FROM t -- note", 100},
    {"\n\tselect\n*\nfrom t\n", 100},
    {"select 'LIMIT' from t;", 100},
};

TEST(AppendLimitSuffixEnginesTest, ChangedStatementsRunOnSqlite) {
  SqliteTestDriver driver;
  driver.prepare(
      "CREATE TABLE t (i INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) INSERT INTO t SELECT i FROM n;");
  for (const auto& [sql, rows] : kChanged) {
    const std::string limited = append_limit_suffix(sql, "LIMIT 100");
    // Compares text, not pointers; an unchanged statement would make the row check meaningless.
    ASSERT_NE(limited, sql);
    // The driver's own cap of 1000 is above the 150 rows, so a result of 100 can only come from
    // the SQL clause.
    const auto result = driver.execute_with_max_rows(limited, 1000);
    ASSERT_TRUE(result) << limited << ": " << result.error().message();
    EXPECT_EQ(std::get<QueryResult>(result->value).rows.size(), rows) << limited;
  }
}

TEST(AppendLimitSuffixEnginesTest, ChangedStatementsRunOnPostgres) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()),
                                                    &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  auto run = [&](const std::string& sql) {
    return std::unique_ptr<PGresult, decltype(&PQclear)>(PQexec(conn.get(), sql.c_str()), &PQclear);
  };
  // A temporary table belongs to its session, so the setup and the limited statements must share
  // this one connection.
  const auto setup = run("CREATE TEMPORARY TABLE t AS SELECT i FROM generate_series(1, 150) AS g(i)");
  ASSERT_EQ(PQresultStatus(setup.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
  for (const auto& [sql, rows] : kChanged) {
    const std::string limited = append_limit_suffix(sql, "LIMIT 100");
    const auto result = run(limited);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << limited << ": " << PQerrorMessage(conn.get());
    EXPECT_EQ(static_cast<std::size_t>(PQntuples(result.get())), rows) << limited;
  }
}

}  // namespace
}  // namespace zevrindb::core::testing
