/*
 * Runs the Python demo generator, loads the SQL it writes into a fresh SQLite database, and checks
 * tables, row counts, references and invoice totals with queries. The steps depend on each other,
 * so each one up to the load is a fatal assertion.
 */
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/testing/test_env.hpp"

namespace {

// One integer from a query.
long long scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  // Stays -1 when no row comes back, which keeps a failed query distinct from a count of 0. After
  // a failed prepare the statement is null; stepping it returns an error and finalizing it does
  // nothing.
  long long value = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

TEST(DemoScript, ElevenRelatedTablesWithRows) {
  zevrindb::testing::TempDir dir;
  const auto script = dir.path() / "demo.sql";
  const std::string generator =
      (zevrindb::testing::source_root() / "zevrindb-sdk/src/lib/demo/generate_demo_sql.py").string();
  // The command goes through a shell, so the quotes keep a path with spaces as one argument.
  const std::string command =
      "'" + zevrindb::testing::python_interpreter() + "' '" + generator + "' '" + script.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(script);
  std::stringstream text;
  text << in.rdbuf();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "demo.db").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");

  // Row counts are lower bounds, while the number of foreign keys must match exactly.
  struct Table {
    const char* name;
    long long min_rows;
    long long foreign_keys;
  };
  const Table tables[] = {
      {"artists", 50, 0},    {"albums", 100, 1},   {"tracks", 1000, 3},         {"genres", 5, 0},
      {"media_types", 3, 0}, {"playlists", 5, 0},  {"playlist_tracks", 100, 2}, {"customers", 50, 1},
      {"employees", 5, 1},   {"invoices", 200, 1}, {"invoice_lines", 500, 2},
  };
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 11);
  for (const Table& t : tables) {
    EXPECT_GE(scalar(db, std::string("SELECT count(*) FROM ") + t.name), t.min_rows) << t.name;
    EXPECT_EQ(scalar(db, std::string("SELECT count(*) FROM pragma_foreign_key_list('") + t.name + "')"), t.foreign_keys)
        << t.name;
  }
  // Every reference resolves, and the staff has one head everyone reports up to.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM employees WHERE reports_to IS NULL"), 1);
  // Rounding to cents removes floating-point residue from the sum. An invoice without lines has a
  // NULL sum, so the comparison is NULL and does not count it.
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM invoices i WHERE total <> (SELECT round(sum(unit_price * quantity), 2) "
                   "FROM invoice_lines l WHERE l.invoice_id = i.invoice_id)"),
            0);
  sqlite3_close(db);
}

}  // namespace
