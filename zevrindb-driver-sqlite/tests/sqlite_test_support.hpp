#pragma once

// A driver on a fresh database file in a temporary folder, and helpers to
// read results in tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_sqlite::test {

inline std::unique_ptr<SqliteDriver> open_driver(const std::string& path, SqlitePoolSettings pool = {},
                                                 bool read_only = false) {
  auto driver = SqliteDriver::open(SqliteOpenOptions{.path = path, .read_only = read_only, .pool = pool});
  if (!driver) {
    ADD_FAILURE() << "could not open " << path << ": " << driver.error().message();
    return nullptr;
  }
  return std::move(*driver);
}

// Runs a set-up script, failing the test when it does not run.
inline void run_script(const core::DatabaseDriver& driver, const std::string& script) {
  auto done = driver.seed_from_sql(script);
  ASSERT_TRUE(done) << done.error().message();
}

// The text a Query or Connection error carries, without the kind's prefix.
inline std::string text_of(const core::ZevrinDbError& error) {
  if (const auto* query = error.get_if<core::errors::Query>()) return query->message;
  if (const auto* connection = error.get_if<core::errors::Connection>()) return connection->message;
  return error.message();
}

inline const core::QueryResult& rows_of(const core::ExecutionResult& result) {
  return std::get<core::QueryResult>(result.value);
}

// The cells of a one-column query, for short checks.
inline core::QueryResult query(const core::DatabaseDriver& driver, const std::string& sql) {
  auto result = driver.execute_with_max_rows(sql, 10'000);
  if (!result) {
    ADD_FAILURE() << sql << ": " << result.error().message();
    return {};
  }
  return rows_of(*result);
}

class SqliteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "test.db").string();
    driver_ = open_driver(path_);
    ASSERT_NE(driver_, nullptr);
  }
  void TearDown() override {
    if (driver_) driver_->disconnect();
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<SqliteDriver> driver_;
};

// The file database holding t (id INTEGER PRIMARY KEY, name TEXT) with the
// rows (1, 'a'), (2, 'b') and (3, 'c').
class SqliteThreeRowsTest : public SqliteFileTest {
 protected:
  void SetUp() override {
    SqliteFileTest::SetUp();
    if (HasFatalFailure()) return;
    run_script(*driver_,
               "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); "
               "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');");
  }
};

}  // namespace zevrindb::driver_sqlite::test
