// Running the pieces of statements_for_execution one by one leaves the
// tables exactly as running the whole text at once does, on real servers.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zevrindb/ops/query/safety.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using zevrindb::testing::require_env;

// The expected piece count matters because a splitter that returned the whole text as one piece
// would pass the comparison of effects without splitting anything.
struct EffectScript {
  const char* name;
  std::string sql;
  std::size_t pieces;  // what statements_for_execution gives
};

// Runs `script` whole and then piece by piece through `run`, reading the
// table back with `dump` after each, from a clean slate.
void expect_same_effect(const EffectScript& script, const core::SqlLexicalRules& rules,
                        const std::function<void()>& reset, const std::function<void(std::string_view)>& run,
                        const std::function<std::string()>& dump) {
  // The pieces are string_views, so the script's text has to stay alive until the last one has
  // run.
  const std::vector<std::string_view> pieces = statements_for_execution(script.sql, rules);
  EXPECT_EQ(pieces.size(), script.pieces) << script.name;
  reset();
  run(script.sql);
  const std::string whole = dump();
  // The scripts begin with CREATE TABLE, so the second run would fail on the table left by the
  // first.
  reset();
  for (const std::string_view piece : pieces) run(piece);
  EXPECT_EQ(dump(), whole) << script.name;
  // Two empty dumps would compare equal, for example when both reads fail, so each script has to
  // leave at least one row.
  EXPECT_FALSE(whole.empty()) << script.name;
}

// ---- PostgreSQL -----------------------------------------------------------

const EffectScript kPostgresScripts[] = {
    {"dollar_bodies_comments_and_escape_strings",
     "CREATE TABLE fx(id int PRIMARY KEY, v text);\n"
     "INSERT INTO fx VALUES (1, 'a;b'), (2, $$c;d$$), (3, $t$ $$; $t$);\n"
     "UPDATE fx SET v = v || E'\\';x' WHERE id = 2; /* a; /* nested; */ comment */\n"
     "DELETE FROM fx WHERE v = 'a;b' -- ; DELETE FROM fx\n;\n"
     "DO $$ BEGIN INSERT INTO fx VALUES (4, 'from a block;'); END $$;\n"
     "INSERT INTO \"fx\" VALUES (5, 'it''s')",
     6},
};

// The script cuts into CREATE, INSERT, UPDATE, DELETE, DO and INSERT, six pieces, though
// semicolons also stand in quotes, dollar bodies and comments. Row 1 is deleted, row 2 becomes
// c;d';x because the escape string holds a quote, and rows 3, 4 and 5 stay.
TEST(StatementsForExecutionEffectsTest, Postgres) {
  // PQconnectdb's object has to be finished even after a failed connect, which the deleter does
  // when the assertion below returns early.
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()),
                                                          &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  auto exec = [&](std::string_view sql) {
    // PQexec wants a NUL-terminated string, and a piece is followed by the rest of the script, so
    // it is copied. For a text of several statements PQexec stops at the first error and returns
    // that result, so one status check covers the whole text.
    PGresult* result = PQexec(conn.get(), std::string(sql).c_str());
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(result) << sql;
    PQclear(result);
  };
  auto dump = [&] {
    // Ordered by id, since PostgreSQL promises no row order otherwise and an UPDATE may move a
    // row. A failed query has no tuples and gives an empty dump.
    PGresult* result = PQexec(conn.get(), "SELECT id || '=' || v FROM fx ORDER BY id");
    std::string rows;
    for (int r = 0; r < PQntuples(result); ++r) rows += std::string(PQgetvalue(result, r, 0)) + "\n";
    PQclear(result);
    return rows;
  };
  // Dropping a table that does not exist raises a notice; this keeps it out of the test output.
  exec("SET client_min_messages = warning");
  for (const EffectScript& script : kPostgresScripts) {
    expect_same_effect(script, core::kPostgresLexicalRules, [&] { exec("DROP TABLE IF EXISTS fx"); }, exec, dump);
  }
  // The table would otherwise remain on the server after the test.
  exec("DROP TABLE IF EXISTS fx");
}

// ---- MariaDB --------------------------------------------------------------

const EffectScript kMysqlScripts[] = {
    {"hash_comments_and_executable_comments",
     "CREATE TABLE fx(id INT PRIMARY KEY, v TEXT);\n"
     "INSERT INTO fx VALUES (1, 'a;b'), (2, \"c;d\"); # a; comment\n"
     "UPDATE fx SET v = CONCAT(v, '!') WHERE id = 2; -- another; comment\n"
     "/*!40101 DELETE FROM fx WHERE id = 1 */;\n"
     "INSERT INTO `fx` VALUES (3, 'it''s'), (4, 5 --1\n)",
     5},
    // Whether the backslash escapes depends on the server: run as one piece.
    {"backslash_left_to_the_server",
     "CREATE TABLE fx(id INT PRIMARY KEY, v TEXT); INSERT INTO fx VALUES (1, 'a\\'; DELETE FROM fx; -- ')", 1},
};

// In the first script the executable comment is a statement of its own and deletes row 1. "--1"
// starts no comment without white space after the dashes, so row 4 gets 5 - -1, which is 6. In the
// second, a server that takes the backslash as an escape reads everything up to the last quote as
// one string, and the DELETE inside it does not run.
TEST(StatementsForExecutionEffectsTest, Mariadb) {
  const std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
  const std::string host = require_env("ZEVRINDB_TEST_MYSQL_HOST");
  const std::string user = require_env("ZEVRINDB_TEST_MYSQL_USER");
  const std::string password = require_env("ZEVRINDB_TEST_MYSQL_PASSWORD");
  const std::string database = require_env("ZEVRINDB_TEST_MYSQL_DB");
  const auto port = static_cast<unsigned>(std::stoul(require_env("ZEVRINDB_TEST_MYSQL_PORT")));
  // Without CLIENT_MULTI_STATEMENTS the server rejects a text of several statements, and the
  // scripts could not be run whole.
  ASSERT_NE(mysql_real_connect(mysql.get(), host.c_str(), user.c_str(), password.c_str(), database.c_str(), port,
                               nullptr, CLIENT_MULTI_STATEMENTS),
            nullptr)
      << mysql_error(mysql.get());
  auto exec = [&](std::string_view sql) {
    EXPECT_EQ(mysql_real_query(mysql.get(), sql.data(), sql.size()), 0) << mysql_error(mysql.get()) << sql;
    int status = 0;
    // Each statement's result has to be taken before the connection accepts another query.
    // mysql_next_result gives 0 while more follow, -1 at the end and a positive value on an error,
    // so a failure in a later statement shows only in the final status.
    do {
      if (MYSQL_RES* result = mysql_store_result(mysql.get())) mysql_free_result(result);
      status = mysql_next_result(mysql.get());
    } while (status == 0);
    EXPECT_EQ(status, -1) << mysql_error(mysql.get()) << sql;
  };
  auto dump = [&] {
    EXPECT_EQ(mysql_query(mysql.get(), "SELECT CONCAT(id, '=', v) FROM fx ORDER BY id"), 0) << mysql_error(mysql.get());
    std::string rows;
    if (MYSQL_RES* result = mysql_store_result(mysql.get())) {
      while (MYSQL_ROW row = mysql_fetch_row(result)) rows += std::string(row[0]) + "\n";
      mysql_free_result(result);
    }
    return rows;
  };
  for (const EffectScript& script : kMysqlScripts) {
    expect_same_effect(script, core::kMysqlLexicalRules, [&] { exec("DROP TABLE IF EXISTS fx"); }, exec, dump);
  }
  exec("DROP TABLE IF EXISTS fx");
}

// ---- SQLite ---------------------------------------------------------------

const EffectScript kSqliteScripts[] = {
    {"quoted_names_holding_separators",
     "CREATE TABLE fx(id INTEGER PRIMARY KEY, [v;1] TEXT);\n"
     "INSERT INTO fx VALUES (1, 'a;b'), (2, 'c\\'); /* x; */ INSERT INTO \"fx\" VALUES (3, 'd');\n"
     "UPDATE fx SET `v;1` = [v;1] || ';' WHERE id > 1; -- y;\n"
     "DELETE FROM fx WHERE \"v;1\" = 'a;b'",
     5},
};

// The semicolon in the column name v;1 is quoted in three ways: brackets, backticks and double
// quotes. The backslash is plain text in SQLite, so 'c\' ends at its second quote. Row 1 is
// deleted, and rows 2 and 3 end as c\; and d;.
TEST(StatementsForExecutionEffectsTest, Sqlite) {
  sqlite3* raw = nullptr;
  // The in-memory database belongs to this connection and vanishes with it, so no final DROP is
  // needed.
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  auto exec = [&](std::string_view sql) {
    char* error = nullptr;
    // sqlite3_exec runs the statements in turn and stops at the first error. The message is
    // allocated by SQLite and is released with sqlite3_free, which accepts null.
    EXPECT_EQ(sqlite3_exec(db.get(), std::string(sql).c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << sql;
    sqlite3_free(error);
  };
  auto dump = [&] {
    std::string rows;
    // A C callback cannot capture, so the string travels through the void pointer; a return other
    // than 0 would abort the query.
    sqlite3_exec(
        db.get(), "SELECT id || '=' || [v;1] FROM fx ORDER BY id",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += std::string(values[0]) + "\n";
          return 0;
        },
        &rows, nullptr);
    return rows;
  };
  for (const EffectScript& script : kSqliteScripts) {
    expect_same_effect(script, core::kSqliteLexicalRules, [&] { exec("DROP TABLE IF EXISTS fx"); }, exec, dump);
  }
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
