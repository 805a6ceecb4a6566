// The splitter against what real servers see in the same scripts: SQLite's
// prepare tail gives its statement boundaries; PostgreSQL (simple query) and
// MariaDB (multi-statement query) answer once per statement.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core {
namespace {

using zevrindb::testing::require_env;

// A named script; the name appears in failure messages because the scripts themselves are long and
// span lines.
struct Script {
  const char* name;
  std::string sql;
};

// Where each statement ends, as an offset into the script.
std::vector<std::size_t> statement_ends(const std::vector<SqlStatement>& statements, const std::string& sql) {
  std::vector<std::size_t> out;
  for (const SqlStatement& s : statements) {
    // The pointer difference is valid only because text_with_terminator is a view into this same
    // string; a copy of the script would give meaningless offsets. "SELECT 1; SELECT 2" gives 9
    // and 18: the first end includes the semicolon, the second has none to include.
    out.push_back(static_cast<std::size_t>(s.text_with_terminator.data() - sql.data()) + s.text_with_terminator.size());
  }
  return out;
}

// ---- SQLite ---------------------------------------------------------------

const Script kSqliteScripts[] = {
    {"quoted_names_and_literals",
     "CREATE TABLE t(a, \"b;c\", [d;e], `f;g`);\n"
     "INSERT INTO t VALUES ('x;y', 'it''s; fine', 1, 2);\n"
     "/* block; comment */ -- line; comment\n"
     "SELECT \"b;c\", [d;e], `f;g` FROM t ; SELECT count(*) FROM t"},
    {"no_backslash_escapes", "SELECT 'a\\'; SELECT 2; SELECT \"x\\\" FROM (SELECT 1 AS \"x\\\")"},
    {"comments_do_not_nest", "SELECT 1 /* outer /* inner */ ; SELECT 2 /* unterminated ; SELECT 3"},
    {"blank_and_comment_only_pieces", ";  ; -- nothing\n; /* nothing */ ; SELECT 1;\r\n-- done"},
    {"numbers_and_unicode",
     "SELECT 1e5, 0x1F, 1.5e-3, 'caf\u00e9;'; SELECT '\u3042;' AS \"\u00e9;\", [x;] FROM (SELECT 1 AS [x;])"},
};

// SQLite's own statement ends: the prepare tail, less trailing white space.
// (A prepared region may also hold the empty statements before it.)
std::vector<std::size_t> sqlite_statement_ends(sqlite3* db, const std::string& sql) {
  std::vector<std::size_t> out;
  const char* at = sql.c_str();
  const char* const end = at + sql.size();
  // Each pass compiles one statement and moves on to the tail, the first byte SQLite did not use.
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &stmt, &tail);
    // After a failed compile there is no dependable place to resume, so the ends found so far are
    // returned and the failure is recorded.
    if (rc != SQLITE_OK) {
      ADD_FAILURE() << "sqlite3_prepare_v2: " << sqlite3_errmsg(db) << " at: " << at;
      break;
    }
    // SQLite gives a null statement for a piece holding only blanks or comments. Such a piece adds
    // no end, just as the splitter must not report it.
    if (stmt != nullptr) {
      const std::string_view region = trim_white_space(std::string_view(at, static_cast<std::size_t>(tail - at)));
      out.push_back(static_cast<std::size_t>(region.data() - sql.data()) + region.size());
      // The statement has to be run, not just compiled: the INSERT in the first script cannot be
      // prepared until the CREATE TABLE has taken effect.
      while (sqlite3_step(stmt) == SQLITE_ROW) {
      }
      // sqlite3_close refuses to close a connection that still has unfinalized statements.
      sqlite3_finalize(stmt);
    }
    // Without progress the loop would try the same position forever.
    if (tail == at) break;
    at = tail;
  }
  return out;
}

TEST(SqlSplitServersTest, SqliteAgreesOnStatementBoundaries) {
  for (const Script& script : kSqliteScripts) {
    // A new in-memory database for each script keeps tables from one out of the next.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const auto ours = split_statements(script.sql, kSqliteLexicalRules, {});
    EXPECT_EQ(statement_ends(ours, script.sql), sqlite_statement_ends(db.get(), script.sql)) << script.name;
  }
}

// ---- PostgreSQL -----------------------------------------------------------

const Script kPostgresScripts[] = {
    {"dollar_quoted_bodies",
     "CREATE TEMP TABLE t(a text, \"b;c\" int);\n"
     "INSERT INTO t VALUES ('x;y', 1);\n"
     "SELECT $$a;b$$, $tag$ ; $$ ; $tag$;\n"
     "DO $body$ BEGIN PERFORM 1; PERFORM 2; END $body$;\n"
     "SELECT \"b;c\" FROM t"},
    {"nested_comments", "/* outer /* inner; */ still a comment; */ SELECT 1; /* a */ SELECT 2 /* b; /* c; */ d; */"},
    {"escape_strings", "SELECT E'it\\'s; fine'; SELECT E'one'\n  'two;'; SELECT e'\\\\'; SELECT 'plain\\'; SELECT 2"},
    {"casts_and_empty_statements", "SELECT '1'::int, 2 AS \"$1\"; ; SELECT 1;;;"},
    {"comments_and_quoted_names", "SELECT 1 -- no; split\n; SELECT \"a;b\" FROM (SELECT 1 AS \"a;b\") q; -- done;"},
};

TEST(SqlSplitServersTest, PostgresAnswersOncePerStatement) {
  const std::string conninfo = zevrindb::testing::postgres_conninfo();
  for (const Script& script : kPostgresScripts) {
    // A connection per script makes the temporary table t vanish before the next script runs.
    PGconn* raw = PQconnectdb(conninfo.c_str());
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(raw, &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    // The whole script goes out as one simple query. PQexec would hand back only the last result,
    // so the send and get pair is used to count them all.
    ASSERT_EQ(PQsendQuery(conn.get(), script.sql.c_str()), 1) << PQerrorMessage(conn.get());
    std::size_t results = 0;
    // Empty statements produce no result of their own, so "SELECT 1;;;" counts once. The loop must
    // run until null before the connection can take another command.
    while (PGresult* result = PQgetResult(conn.get())) {
      const ExecStatusType status = PQresultStatus(result);
      // On an error PostgreSQL abandons the rest of the script, which would also make the count
      // too small.
      EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
          << script.name << ": " << PQresultErrorMessage(result);
      PQclear(result);
      ++results;
    }
    // These options mirror the server: comments nest, and a backslash escapes only inside E''
    // strings. So 'plain\' is a complete literal, and the escape_strings script has five
    // statements.
    const LexOptions first_pass{.nested_comments = true, .escape_strings = true};
    EXPECT_EQ(split_statements(script.sql, kPostgresLexicalRules, first_pass).size(), results) << script.name;
  }
}

// ---- MariaDB --------------------------------------------------------------

struct MysqlScript {
  const char* name;
  bool no_backslash_escapes;  // the server's sql_mode for this script
  std::string sql;
};

// In the first script "--1" is not a comment, since MySQL syntax wants white space after the
// dashes; it reads as minus minus one, and the semicolon after it ends a statement. Executable
// comments hold SQL the server runs, so the second script counts four statements. The last two
// scripts start with almost the same text but split differently: with escapes on, 'a\'; SELECT 2'
// is one string, and with them off the string ends after the backslash.
const MysqlScript kMysqlScripts[] = {
    {"hash_and_dash_comments", false,
     "CREATE TEMPORARY TABLE t(a TEXT, `b;c` INT);\n"
     "INSERT INTO t VALUES ('x;y', 1); # hash; comment\n"
     "SELECT 1 --1; SELECT 2 -- dash; comment\n"
     "; SELECT `b;c` FROM t"},
    {"executable_comments", false, "SELECT 1 /*!40101 , 2 */; /*!50000 SELECT 3 */; /*M!100100 SELECT 4 */; SELECT 5"},
    {"backslash_escapes_on", false, "SELECT 'a\\'; SELECT 2'; SELECT \"b\\\"; c\"; SELECT 3"},
    {"backslash_escapes_off", true, "SELECT 'a\\'; SELECT 2; SELECT 'it''s; fine'"},
};

TEST(SqlSplitServersTest, MariadbAnswersOncePerStatement) {
  const std::string host = require_env("ZEVRINDB_TEST_MYSQL_HOST");
  const unsigned port = static_cast<unsigned>(std::stoul(require_env("ZEVRINDB_TEST_MYSQL_PORT")));
  const std::string user = require_env("ZEVRINDB_TEST_MYSQL_USER");
  const std::string password = require_env("ZEVRINDB_TEST_MYSQL_PASSWORD");
  const std::string database = require_env("ZEVRINDB_TEST_MYSQL_DB");
  for (const MysqlScript& script : kMysqlScripts) {
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
    // CLIENT_MULTI_STATEMENTS is required; without it the server rejects text holding more than
    // one statement.
    ASSERT_NE(mysql_real_connect(mysql.get(), host.c_str(), user.c_str(), password.c_str(), database.c_str(), port,
                                 nullptr, CLIENT_MULTI_STATEMENTS),
              nullptr)
        << mysql_error(mysql.get());
    const std::string mode =
        script.no_backslash_escapes ? "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'" : "SET SESSION sql_mode = ''";
    // The mode must be set in a query of its own before the script is sent, because the server
    // reads string literals by the mode in force. The empty value also clears modes the server
    // sets by default.
    ASSERT_EQ(mysql_query(mysql.get(), mode.c_str()), 0) << mysql_error(mysql.get());
    ASSERT_EQ(mysql_real_query(mysql.get(), script.sql.data(), script.sql.size()), 0)
        << script.name << ": " << mysql_error(mysql.get());
    std::size_t results = 0;
    int status = 0;
    do {
      // The result has to be fetched before moving to the next one, or the client library reports
      // commands out of sync.
      if (MYSQL_RES* result = mysql_store_result(mysql.get())) {
        mysql_free_result(result);
      } else {
        // A null result means either a statement without rows or a failed fetch. A field count of
        // zero tells that it was the former.
        EXPECT_EQ(mysql_field_count(mysql.get()), 0u) << script.name << ": " << mysql_error(mysql.get());
      }
      ++results;
      // Returns 0 when another result follows, -1 when there are no more and a positive number on
      // error. The first result is already there after the query, hence the do-while.
      status = mysql_next_result(mysql.get());
    } while (status == 0);
    EXPECT_EQ(status, -1) << script.name << ": " << mysql_error(mysql.get());
    // The pass that matches the server: backslashes escape in both kinds of
    // quotes unless NO_BACKSLASH_ESCAPES is set.
    const LexOptions pass{.backslash = script.no_backslash_escapes ? BackslashMode::Off : BackslashMode::AllStrings,
                          .cr_ends_line_comment = false};
    EXPECT_EQ(split_statements(script.sql, kMysqlLexicalRules, pass).size(), results) << script.name;
  }
}

}  // namespace
}  // namespace zevrindb::core
