/*
 * Provokes two real SQLite failures, one on opening a file and one on running a statement, and
 * checks the texts that come out. No server or environment is needed, as the databases live in a
 * temporary folder. Each error is taken from the handle before that handle is closed.
 */
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::error_sanitize {
namespace {

TEST(SqliteErrors, SanitisesAndClassifiesRealFailures) {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  const std::string missing = (dir.path() / "no-folder" / "db.sqlite").string();
  // The parent folder does not exist, so the open fails. SQLite normally still hands back a
  // handle, which holds the error and has to be closed like any other.
  ASSERT_NE(sqlite3_open_v2(missing.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const SqlError open_error = sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  sqlite3_close(db);
  // A file database has no host, port or timeout, so empty values are passed, and the expected
  // error names no endpoint.
  EXPECT_EQ(classify_sql_connect(open_error, "", 0, 0).debug(),
            R"x(Connection { message: "unable to open database file" })x");

  const std::string path = (dir.path() / "db.sqlite").string();
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  ASSERT_NE(sqlite3_exec(db, "SELEC 1", nullptr, nullptr, nullptr), SQLITE_OK);
  // sqlite3_errmsg returns memory that belongs to the handle, so the error is built before
  // sqlite3_close.
  const SqlError syntax = sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  sqlite3_close(db);
  EXPECT_EQ(sanitize_sql_error(syntax, SanitizeMode::Sanitized), "near \"SELEC\": syntax error");
  EXPECT_EQ(sanitize_sql_error(syntax, SanitizeMode::Raw), "database error: near \"SELEC\": syntax error");
  // A syntax error from SQLite must not be taken for a lost PostgreSQL connection.
  EXPECT_FALSE(is_dead_pg_connection(syntax));
}

}  // namespace
}  // namespace zevrindb::error_sanitize
