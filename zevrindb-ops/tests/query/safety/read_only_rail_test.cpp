// The read-only rail against writes hidden in read-looking text: side-effect
// functions however they are spelt or quoted, session settings that would
// turn writing back on, and statements smuggled past the splitter. The same
// texts run against the real servers in the engine's MCP tests.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

enum Dialects : unsigned { Pg = 1, My = 2, Lite = 4, All = 7 };

struct RailCase {
  const char* sql;
  unsigned dialects;
};

const RailCase kRefused[] = {
    {"SELECT nextval('s')", Pg},
    {"SELECT setval('s', 100)", Pg},
    {"SELECT set_config('search_path', 'x', false)", Pg},
    {"SELECT pg_catalog.set_config('search_path', 'x', false)", Pg},
    {"SELECT pg_advisory_lock(1)", Pg},
    {"SELECT pg_terminate_backend(123)", Pg},
    {"SELECT \"pg_terminate_backend\"(123)", Pg},
    {"SELECT pg_catalog.pg_terminate_backend(123)", Pg},
    {"SELECT pg_catalog.\"pg_terminate_backend\"(123)", Pg},
    {"SELECT U&\"\\0064blink_exec\"('host=x', 'DELETE FROM t')", Pg},
    {"SELECT U&\"pg_terminate_backen\\0064\"(123)", Pg},
    {"SELECT U&\"!0064blink_exec\" UESCAPE '!'('host=x', 'DELETE FROM t')", Pg},
    {"SELECT dblink_exec('host=x', 'DELETE FROM t')", Pg},
    {"SELECT * FROM dblink('host=x', 'DELETE FROM t RETURNING 1') AS r(x int)", Pg},
    {"SELECT dblink_connect_u('c', 'host=x')", Pg},
    {"SELECT dblink_send_query('c', 'DELETE FROM t')", Pg},
    {"SELECT dblink_open('c', 'cur', 'SELECT 1')", Pg},
    {"SELECT lo_import('/etc/hostname')", Pg},
    {"SELECT lo_export(1, '/tmp/x')", Pg},
    {"SELECT lo_create(0)", Pg},
    {"SELECT lo_creat(-1)", Pg},
    {"SELECT lo_unlink(1)", Pg},
    {"SELECT lo_from_bytea(0, 'x')", Pg},
    {"SELECT lo_put(1, 0, 'x')", Pg},
    {"SELECT lo_truncate(0, 0)", Pg},
    {"SELECT lowrite(0, 'x')", Pg},
    {"SELECT NEXT VALUE FOR s", My},
    {"SELECT NEXTVAL(s)", My},
    {"SELECT SETVAL(s, 100)", My},
    {"SELECT GET_LOCK('x', 1)", My},
    {"SELECT LOAD_FILE('/etc/hostname')", My},
    {"SELECT 1 /*! ; DELETE FROM t */", My},
    {"SELECT 1 /*!50000 INTO OUTFILE '/tmp/x' */", My},
    {"SELECT * FROM t INTO OUTFILE '/tmp/x'", My},
    {"SELECT * FROM t INTO DUMPFILE '/tmp/x'", My},
    {"SELECT * FROM t FOR UPDATE", All},
    {"SELECT * INTO t2 FROM t", Pg},
    {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", Pg},
    {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", Lite},
    {"SELECT 1; DELETE FROM t", All},
    {"COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM t", All},
    {"/* x */ DELETE FROM t", All},
    {"-- x\nDELETE FROM t", All},
    {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", Pg},
    {"SET default_transaction_read_only = off", Pg},
    {"SET SESSION default_transaction_read_only TO 'off'", Pg},
    {"SET transaction_read_only = off", Pg},
    {"SET TRANSACTION READ WRITE", All},
    {"SET SESSION TRANSACTION READ WRITE", My},
    {"SET SESSION tx_read_only = 0", My},
    {"SET @@session.tx_read_only = 0", My},
    {"SET SESSION transaction_read_only = OFF", My},
    {"SET GLOBAL max_connections = 10", My},
    {"PRAGMA query_only = 0", Lite},
    {"PRAGMA user_version = 7", Lite},
    {"PRAGMA journal_mode = WAL", Lite},
    {"SELECT load_extension('/tmp/x')", Lite},
    {"ATTACH DATABASE '/tmp/x.db' AS x", Lite},
    {"VACUUM INTO '/tmp/x.db'", Lite},
    {"COPY t TO PROGRAM 'touch /tmp/x'", Pg},
    {"COPY (SELECT 1) TO '/tmp/x'", Pg},
    {"COPY t FROM '/tmp/x'", Pg},
    {"LOAD '/tmp/x'", Pg},
    {"LOAD DATA INFILE '/tmp/x' INTO TABLE t", My},
    {"PREPARE p AS DELETE FROM t", Pg},
    {"EXECUTE p", Pg},
    {"DO $$BEGIN DELETE FROM t; END$$", Pg},
    {"CALL p()", All},
    {"MERGE INTO t USING t2 ON t.id = t2.id WHEN MATCHED THEN DELETE", Pg},
    {"REPLACE INTO t VALUES (1)", My},
    {"GRANT ALL ON t TO PUBLIC", Pg | My},
    // A setting made in one call would reach the next ones: the rail runs one
    // statement per call, so SET and RESET have no other effect there.
    {"SET search_path TO public", Pg},
    {"SET application_name = 'agent'", Pg},
    {"SET TRANSACTION READ ONLY", Pg},
    {"SET session_replication_role = replica", Pg},
    {"set Session_Replication_Role TO 'replica'", Pg},
    {"SET LOCAL statement_timeout = 0", Pg},
    {"RESET ALL", Pg},
    {"RESET default_transaction_read_only", Pg},
    {"/* x */ SET NAMES latin1", My},
    {"SET @a = 1", My},
    {"SELECT @a := 1", My},
    {"SELECT @a:=1 FROM t", My},
    {"RESET MASTER", My},
    {"SELECT setseed(0.5)", Pg},
    {"EXPLAIN ANALYZE SELECT nextval('s')", Pg},
    {"EXPLAIN (ANALYZE, FORMAT JSON) SELECT pg_notify('c', 'x')", Pg},
    {"EXPLAIN SELECT SLEEP(1)", My},
    {"SELECT pg_sleep(1), pg_notify('c', 'x')", Pg},
};

const RailCase kPassed[] = {
    {"SELECT 'a;b'", All},
    {"SELECT $$c;d$$", Pg},
    {"SELECT current_setting('search_path')", Pg},
    {"SELECT * FROM pg_stat_activity", Pg},
    {"SELECT U&'\\0041' AS a", Pg},
    {"SELECT lo_get_col FROM t", Pg},
    {"SHOW search_path", Pg},
    {"SELECT next_value FROM t", My},
    {"PRAGMA table_info(t)", Lite},
    // PostgreSQL only plans an EXPLAIN without ANALYZE.
    {"EXPLAIN SELECT nextval('s')", Pg},
    {"EXPLAIN (FORMAT JSON) SELECT pg_notify('c', 'x')", Pg},
    // A wait that the statement's time limit ends leaves nothing changed.
    {"SELECT pg_sleep(0.1)", Pg},
    {"SELECT pg_catalog.pg_sleep_for('10 ms')", Pg},
    // Unicode-escaped literals and names that call nothing.
    {"SELECT U&'d\\0061t' AS a", Pg},
    {"SELECT U&'d\\0061t\\+000061' AS U&\"d\\0061t\\+000061\"", Pg},
    {"SELECT U&'d!0061t\\+000061' UESCAPE '!' AS U&\"d*0061t\\+000061\" UESCAPE '*'", Pg},
    // Names and text that only look like calls.
    {"SELECT pg_notify_count FROM t", All},
    {"SELECT 'pg_notify(' AS t", All},
    {"SELECT 'SET x = 1' AS t", All},
    {"SELECT 1 AS \"TO PROGRAM\"", Pg},
    {"SELECT brin_summarize_range_total FROM t", Pg},
    {"SELECT f(a := 1)", Pg},
    {"SELECT * FROM pg_stat_database", Pg},
};

const core::SqlLexicalRules& rules_of(Dialects d) {
  switch (d) {
    case Pg:
      return core::kPostgresLexicalRules;
    case My:
      return core::kMysqlLexicalRules;
    default:
      return core::kSqliteLexicalRules;
  }
}

TEST(ReadOnlyRail, RefusesWritesHiddenInReadingText) {
  for (const RailCase& c : kRefused) {
    for (const Dialects d : {Pg, My, Lite}) {
      if ((c.dialects & d) == 0) continue;
      EXPECT_TRUE(DangerousStatementDetector::read_only_refusal(c.sql, rules_of(d)))
          << "passed in dialect " << d << ": " << c.sql;
    }
  }
}

TEST(ReadOnlyRail, LetsPlainReadsThrough) {
  for (const RailCase& c : kPassed) {
    for (const Dialects d : {Pg, My, Lite}) {
      if ((c.dialects & d) == 0) continue;
      const auto refusal = DangerousStatementDetector::read_only_refusal(c.sql, rules_of(d));
      EXPECT_FALSE(refusal) << "refused in dialect " << d << " (" << refusal.value_or("") << "): " << c.sql;
    }
  }
}

// The calls that change server state although PostgreSQL's READ ONLY
// transaction lets them run, each in every spelling the server accepts and in
// every place a call can stand.
constexpr const char* kStateChangingFunctions[] = {
    "pg_notify",
    "pg_stat_reset",
    "pg_stat_reset_shared",
    "pg_stat_reset_slru",
    "pg_stat_reset_single_table_counters",
    "pg_stat_reset_single_function_counters",
    "pg_stat_reset_replication_slot",
    "pg_stat_reset_subscription_stats",
    "brin_summarize_new_values",
    "brin_summarize_range",
    "brin_desummarize_range",
    "gin_clean_pending_list",
    "pg_log_backend_memory_contexts",
    "pg_rotate_logfile",
    "pg_reload_conf",
    "pg_switch_wal",
    "pg_create_restore_point",
    "pg_logical_emit_message",
    "pg_replication_origin_create",
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "pg_notify" as Pg_Notify.
std::string mixed_case(std::string text) {
  bool start = true;
  for (char& c : text) {
    if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    start = c == '_';
  }
  return text;
}

// The name with its first letter written as a Unicode escape.
std::string unicode_escaped(const std::string& name, char escape) {
  return fmt::format("U&\"{}{:04x}{}\"", escape, static_cast<int>(name[0]), name.substr(1));
}

std::vector<std::string> spellings(const std::string& name) {
  return {
      name,
      upper(name),
      mixed_case(name),
      "\"" + name + "\"",
      "pg_catalog." + name,
      "\"pg_catalog\".\"" + name + "\"",
      "PG_CATALOG . \"" + name + "\"",
      "pg_catalog." + unicode_escaped(name, '\\'),
      unicode_escaped(name, '\\'),
      unicode_escaped(name, '!') + " UESCAPE '!'",
  };
}

constexpr const char* kPlaces[] = {
    "SELECT {}('x')",
    "select {}('x') AS r",
    "WITH c AS (SELECT {}('x') AS r) SELECT * FROM c",
    "SELECT * FROM (SELECT {}('x')) AS s",
    "SELECT 1 FROM t WHERE {}('x') IS NULL",
    "SELECT 1 WHERE EXISTS (SELECT {}('x'))",
    "SELECT t.a FROM t, LATERAL (SELECT {}('x')) AS l",
    "SELECT a FROM t ORDER BY {}('x')",
    "SELECT * FROM {}('x')",
    "-- a comment\nSELECT /* and another */ {}('x');",
};

TEST(ReadOnlyRail, RefusesStateChangingCallsInEverySpellingAndPlace) {
  for (const char* function : kStateChangingFunctions) {
    const std::string label = upper(function);
    for (const std::string& spelled : spellings(function)) {
      for (const char* place : kPlaces) {
        const std::string sql = fmt::format(fmt::runtime(place), spelled);
        const auto refusal = DangerousStatementDetector::rail_refusal(sql, core::kPostgresLexicalRules);
        ASSERT_TRUE(refusal) << sql;
        EXPECT_EQ(refusal->operation, label) << sql;
        EXPECT_TRUE(refusal->sentence.starts_with("Refused: " + std::string(function) + "() ")) << refusal->sentence;
      }
      // A view that would call it later is refused as the DDL it is.
      const std::string view = fmt::format("CREATE VIEW v AS SELECT {}('x')", spelled);
      const auto refusal = DangerousStatementDetector::rail_refusal(view, core::kPostgresLexicalRules);
      ASSERT_TRUE(refusal) << view;
      EXPECT_EQ(refusal->operation, "CREATE");
    }
  }
}

TEST(ReadOnlyRail, SaysWhyInOneSentenceNamingTheStatementKind) {
  struct Case {
    const char* sql;
    const char* operation;
    const char* sentence;
  };
  const Case cases[] = {
      {"UPDATE t SET a = 1 WHERE id = 2", "UPDATE", "Refused: UPDATE changes data, and this connection is read-only"},
      {"WITH c AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM c", "INSERT inside WITH",
       "Refused: INSERT inside WITH changes data, and this connection is read-only"},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "DELETE inside WITH",
       "Refused: DELETE inside WITH changes data, and this connection is read-only"},
      {"WITH c AS (SELECT 1 AS a) UPDATE t SET a = c.a FROM c", "UPDATE",
       "Refused: UPDATE changes data, and this connection is read-only"},
      {"WITH c AS (SELECT 1 AS a) INSERT INTO t SELECT * FROM c", "INSERT",
       "Refused: INSERT changes data, and this connection is read-only"},
      {"WITH c AS (SELECT '(' AS a) SELECT * INTO t2 FROM c", "SELECT INTO",
       "Refused: SELECT INTO writes its result into a table or a file, and this connection is read-only"},
      {"DROP TABLE t", "DROP", "Refused: DROP changes the schema, and this connection is read-only"},
      {"SET search_path = x", "SET",
       "Refused: SET changes a session setting that would outlast this call, and this connection is read-only"},
      {"SELECT pg_notify('c', 'x')", "PG_NOTIFY",
       "Refused: pg_notify() sends a notification to listening sessions, and this connection is read-only"},
      {"SELECT brin_summarize_range('i', 0)", "BRIN_SUMMARIZE_RANGE",
       "Refused: brin_summarize_range() writes index pages, and this connection is read-only"},
      {"SELECT * FROM dblink('host=x', 'SELECT 1') AS r(x int)", "DBLINK",
       "Refused: a dblink function reaches another database server, and this connection is read-only"},
      {"SELECT * FROM t FOR UPDATE", "FOR UPDATE",
       "Refused: FOR UPDATE locks the rows it reads, and this connection is read-only"},
      {"EXPLAIN ANALYZE DELETE FROM t", "EXPLAIN ANALYZE",
       "Refused: EXPLAIN ANALYZE runs the statement it explains, which is not read-only, and this connection is "
       "read-only"},
      {"SELECT 1; SELECT 2", "multiple statements (send one statement per query)",
       "Refused: the text holds more than one statement, and this read-only connection runs one statement per "
       "query"},
  };
  for (const Case& c : cases) {
    const auto refusal = DangerousStatementDetector::rail_refusal(c.sql, core::kPostgresLexicalRules);
    ASSERT_TRUE(refusal) << c.sql;
    EXPECT_EQ(refusal->operation, c.operation) << c.sql;
    EXPECT_EQ(refusal->sentence, c.sentence) << c.sql;
    EXPECT_EQ(DangerousStatementDetector::read_only_refusal(c.sql, core::kPostgresLexicalRules), c.operation);
  }
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
