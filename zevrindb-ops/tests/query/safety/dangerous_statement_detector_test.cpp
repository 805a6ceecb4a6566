/*
 * Pins down, mostly in tables of SQL text, lexical rules and expected answer, how the statement
 * detector labels dangerous SQL, names the operation that breaks a read-only session, reports side
 * effects, counts statements and tells whether a script may change the catalogue. The same text
 * often appears under two dialects with different answers, because the rules for quotes,
 * backslashes and comments decide which bytes are code. Where a dialect allows more than one
 * reading, a finding in any one of them counts. Two tests go below the detector, to the token
 * matching and to the label view that it is matched against. The tests share no state, so a new
 * case can be added to a table without touching the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "query/safety/view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using core::kDefaultLexicalRules;
using core::kMssqlLexicalRules;
using core::kMysqlLexicalRules;
using core::kOracleLexicalRules;
using core::kPostgresLexicalRules;
using core::kRedshiftLexicalRules;
using core::kSqliteLexicalRules;
using core::SqlLexicalRules;
using Labels = std::vector<std::string>;
using D = DangerousStatementDetector;

// One row of the tables that call analyze. Only rules steers the scan; dialect is there to make a
// failure message readable, so the two have to be kept in step by hand.
struct AnalyzeCase {
  const char* dialect;
  SqlLexicalRules rules;
  std::string sql;
  // Compared as a whole vector, so order and repeats matter. The order is not that of the text: a
  // DO block that truncates expects TRUNCATE ahead of DYNAMIC_SQL although DO comes first.
  // NON_READ_ONLY stands alone wherever it is expected here; it marks a write for which no more
  // specific label applies.
  Labels expected;
};

TEST(AnalyzeTest, DangerLabelsPerDialect) {
  // The two MySQL backslash cases are mirror images, so both readings are needed. In the first,
  // the DELETE is code only if the backslash is an ordinary character and the quote after it
  // closes the literal. In the second, it is code only if the backslash escapes that quote and the
  // next one closes the literal; otherwise the two quotes are a doubled quote and the literal runs
  // on to the last one. SQLite has no backslash escapes, so there the second text is a plain
  // SELECT.
  const AnalyzeCase cases[] = {
      {"default", kDefaultLexicalRules, "SELECT 1", {}},
      {"default", kDefaultLexicalRules, "", {}},
      {"default", kDefaultLexicalRules, "-- only a comment\n/* and another */", {}},
      {"default", kDefaultLexicalRules, "INSERT INTO t VALUES (1)", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "DELETE FROM t", {"DELETE_WITHOUT_WHERE"}},
      {"postgres", kPostgresLexicalRules, "delete from t where id = 1", {"NON_READ_ONLY"}},
      {"mysql", kMysqlLexicalRules, "UPDATE t SET a = 1", {"UPDATE_WITHOUT_WHERE"}},
      {"sqlite", kSqliteLexicalRules, "DROP TABLE t", {"DROP"}},
      {"postgres", kPostgresLexicalRules, "ALTER TABLE t DROP COLUMN c", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "DROP VIEW v; TRUNCATE t", {"DROP", "TRUNCATE"}},
      {"mysql", kMysqlLexicalRules, "GRANT SELECT ON t TO u", {"PERMISSION_CHANGE"}},
      {"mssql", kMssqlLexicalRules, "EXEC sp_who", {"DYNAMIC_SQL"}},
      {"mysql", kMysqlLexicalRules, "CALL p()", {"DYNAMIC_SQL"}},
      // Words inside literals are text, whichever statement holds them.
      {"postgres", kPostgresLexicalRules, "INSERT INTO notes VALUES ('drop table x')", {"NON_READ_ONLY"}},
      {"sqlite", kSqliteLexicalRules, "SELECT 'truncate'; INSERT INTO t VALUES (1)", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "DELETE FROM t -- WHERE id = 1", {"DELETE_WITHOUT_WHERE"}},
      {"mssql", kMssqlLexicalRules, "BEGIN DELETE FROM t; END", {"DELETE_WITHOUT_WHERE"}},
      {"mssql", kMssqlLexicalRules, "BEGIN DELETE FROM t WHERE a = 1; DELETE FROM u; END", {"DELETE_WITHOUT_WHERE"}},
      {"mssql", kMssqlLexicalRules, "BEGIN DELETE FROM t WHERE a = 1; END", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "DO $$ BEGIN UPDATE t SET a = 1; END $$", {"DYNAMIC_SQL"}},
      {"oracle", kOracleLexicalRules, "BEGIN GRANT SELECT ON t TO u; END;", {"PERMISSION_CHANGE"}},
      {"redshift", kRedshiftLexicalRules, "UPDATE t SET a = 1 WHERE b = 2", {"NON_READ_ONLY"}},
      // Strict SQL Server scan: a write hidden after a read.
      {"mssql", kMssqlLexicalRules, "SELECT 1 DELETE FROM t", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "SELECT 1 DELETE FROM t", {}},
      // Another pass reads past a backslash: MySQL may or may not escape.
      {"mysql", kMysqlLexicalRules, "SELECT 'a\\'; DELETE FROM t; -- '", {"DELETE_WITHOUT_WHERE"}},
      {"mysql", kMysqlLexicalRules, "SELECT 'a\\'';DELETE FROM t; '", {"DELETE_WITHOUT_WHERE"}},
      {"sqlite", kSqliteLexicalRules, "SELECT 'a\\'';DELETE FROM t; '", {}},
      // Redshift may nest comments or not: either reading counts.
      {"redshift", kRedshiftLexicalRules, "/* /* */ DROP TABLE t; */ SELECT 1", {"DROP"}},
      {"postgres", kPostgresLexicalRules, "/* /* */ DROP TABLE t; */ SELECT 1", {}},
      {"postgres", kPostgresLexicalRules, "SET ROLE admin", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "SET \"role\" admin", {"NON_READ_ONLY"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // dialect and text tell which row failed.
  for (const AnalyzeCase& c : cases) EXPECT_EQ(D::analyze(c.sql, c.rules), c.expected) << c.dialect << ": " << c.sql;
}

// Rule words count only where the dialect's lexer reads them as words of the
// code: never inside a literal of any form, a quoted name, a comment, or as a
// part of a longer name. A DO block's body runs as it stands, so its words
// count; a function's body only runs when called.
TEST(AnalyzeTest, LiteralsNamesAndCommentsRaiseNothing) {
  // Near misses come first: truncate_a, call_count and dropped contain a rule word without being
  // one, and t.drop is a qualified column. The last rows separate code from text once more. A DO
  // body is read as code whether it is dollar-quoted or in plain quotes, but a literal inside that
  // body is still text, so RAISE NOTICE 'drop table t' adds no DROP. The string given to EXEC is
  // not read either: DYNAMIC_SQL is all that is reported for it.
  const AnalyzeCase cases[] = {
      {"postgres", kPostgresLexicalRules, "INSERT INTO t VALUES (1, 'The Call Up')", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "INSERT INTO truncate_a VALUES (1)", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "UPDATE t SET call_count = call_count + 1 WHERE id = 1", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "UPDATE alter_log SET dropped = true WHERE id = 1", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "UPDATE t SET a = 1 WHERE t.drop = 2 AND s.truncate", {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "INSERT INTO t VALUES (U&'drop table \\0061', E'truncate \\' t', $q$ DELETE FROM x $q$, $$call p()$$)",
       {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "INSERT INTO \"drop table x\" (\"execute\") VALUES (1)", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "INSERT INTO t VALUES ('Call me') -- then truncate t", {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "CREATE FUNCTION f() RETURNS void AS $$ BEGIN DROP TABLE t; EXECUTE 'x'; END $$ LANGUAGE plpgsql",
       {"NON_READ_ONLY"}},
      {"mssql", kMssqlLexicalRules, "INSERT INTO [truncate] VALUES (N'exec sp_who')", {"NON_READ_ONLY"}},
      {"mysql", kMysqlLexicalRules, "INSERT INTO `drop table` VALUES ('call p()') # truncate", {"NON_READ_ONLY"}},
      {"oracle", kOracleLexicalRules, "INSERT INTO t VALUES (q'[DROP TABLE x]')", {"NON_READ_ONLY"}},
      {"sqlite", kSqliteLexicalRules, "INSERT INTO t VALUES ('grant all'); /* drop table t */", {"NON_READ_ONLY"}},
      // Code that runs as it is read keeps its labels.
      {"postgres", kPostgresLexicalRules, "DO $$ BEGIN DROP TABLE t; END $$", {"DROP", "DYNAMIC_SQL"}},
      {"postgres",
       kPostgresLexicalRules,
       "do language plpgsql $body$ begin delete from t; end $body$",
       {"DELETE_WITHOUT_WHERE", "DYNAMIC_SQL"}},
      {"postgres",
       kPostgresLexicalRules,
       "DO 'BEGIN TRUNCATE t; GRANT ALL ON t TO u; END'",
       {"TRUNCATE", "DYNAMIC_SQL", "PERMISSION_CHANGE"}},
      {"postgres", kPostgresLexicalRules, "DO $$ BEGIN RAISE NOTICE 'drop table t'; END $$", {"DYNAMIC_SQL"}},
      {"mssql", kMssqlLexicalRules, "EXEC('DROP TABLE t')", {"DYNAMIC_SQL"}},
  };
  for (const AnalyzeCase& c : cases) EXPECT_EQ(D::analyze(c.sql, c.rules), c.expected) << c.dialect << ": " << c.sql;
}

// A DROP statement of any object kind is named; the word DROP as a clause of
// ALTER, a privilege or ON COMMIT is not a DROP statement.
TEST(AnalyzeTest, DropOfEveryObjectKind) {
  // Several of these have no plain object name after the kind, such as DROP OWNED BY, DROP CAST
  // and DROP OPERATOR +, so the label must not depend on finding one.
  const char* const postgres_drops[] = {
      "DROP TYPE t",
      "DROP DOMAIN d",
      "DROP SEQUENCE IF EXISTS s",
      "DROP MATERIALIZED VIEW m",
      "DROP EXTENSION e CASCADE",
      "DROP SERVER s",
      "DROP FOREIGN DATA WRAPPER w",
      "DROP POLICY p ON t",
      "DROP OWNED BY r",
      "drop aggregate a(int)",
      "DROP OPERATOR + (int, int)",
      "DROP FOREIGN TABLE f",
      "DROP PUBLICATION p",
      "DROP RULE r ON t",
      "DROP CAST (int AS text)",
      "DROP COLLATION c",
      "DROP TEXT SEARCH CONFIGURATION c",
      "DROP EVENT TRIGGER e",
      "DROP TABLESPACE x",
      "DROP STATISTICS s",
      "DROP ACCESS METHOD a",
      "DROP CONVERSION c",
      "DROP LANGUAGE l",
      "DROP ROUTINE r",
      "DROP SUBSCRIPTION s",
      "DROP USER MAPPING FOR u SERVER s",
      "DROP GROUP g",
      "DROP TABLE t",
  };
  for (const char* sql : postgres_drops) {
    EXPECT_EQ(D::analyze(sql, kPostgresLexicalRules), Labels{"DROP"}) << sql;
    // Redshift reads a script in more than one way; the single label expected here also shows that
    // a DROP found by several readings is reported once.
    EXPECT_EQ(D::analyze(sql, kRedshiftLexicalRules), Labels{"DROP"}) << sql;
  }
  // Where a statement may end decides between the two labels. In PostgreSQL, ALTER PUBLICATION p
  // DROP TABLE t is one statement and DROP is its clause, so only ALTER_DROP is expected. In SQL
  // Server, the DROP TABLE after an ALTER may begin a new statement without a semicolon, so both
  // labels are expected. For the same reason, the DROP SEQUENCE that follows an IF condition there
  // is found in the middle of the text.
  const AnalyzeCase cases[] = {
      {"mysql", kMysqlLexicalRules, "DROP EVENT e", {"DROP"}},
      {"mysql", kMysqlLexicalRules, "DROP TABLESPACE ts", {"DROP"}},
      {"mssql", kMssqlLexicalRules, "IF OBJECT_ID('s') IS NOT NULL DROP SEQUENCE s", {"DROP"}},
      {"mssql", kMssqlLexicalRules, "BEGIN DROP SYNONYM s; END", {"DROP"}},
      {"oracle", kOracleLexicalRules, "DROP PACKAGE p", {"DROP"}},
      {"sqlite", kSqliteLexicalRules, "DROP TRIGGER IF EXISTS x", {"DROP"}},
      {"postgres", kPostgresLexicalRules, "CREATE TABLE t (a int); DROP TYPE u", {"DROP"}},
      // Clauses and privileges.
      {"postgres", kPostgresLexicalRules, "ALTER TABLE t DROP COLUMN c", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "ALTER TABLE t ALTER COLUMN c DROP DEFAULT", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "ALTER DOMAIN d DROP CONSTRAINT k", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "CREATE TEMP TABLE t (a int) ON COMMIT DROP", {"NON_READ_ONLY"}},
      {"mysql", kMysqlLexicalRules, "GRANT DROP ON db.* TO u", {"PERMISSION_CHANGE"}},
      {"mysql", kMysqlLexicalRules, "ALTER TABLE t DROP INDEX i", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "ALTER PUBLICATION p DROP TABLE t", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "ALTER USER MAPPING FOR u SERVER s OPTIONS (DROP user)", {"ALTER_DROP"}},
      {"postgres", kPostgresLexicalRules, "GRANT TRUNCATE ON t TO u", {"PERMISSION_CHANGE"}},
      {"postgres",
       kPostgresLexicalRules,
       "CREATE TRIGGER tr AFTER INSERT OR TRUNCATE ON t EXECUTE FUNCTION f(); CREATE TRIGGER u BEFORE TRUNCATE ON t "
       "EXECUTE FUNCTION f()",
       {"NON_READ_ONLY"}},
      // SQL Server needs no ";" between statements: a DROP TABLE after an ALTER may be its own.
      {"mssql", kMssqlLexicalRules, "ALTER TABLE t ADD c INT\nDROP TABLE u", {"DROP", "ALTER_DROP"}},
  };
  for (const AnalyzeCase& c : cases) EXPECT_EQ(D::analyze(c.sql, c.rules), c.expected) << c.dialect << ": " << c.sql;
}

// An UPDATE or DELETE needs a WHERE of its own: one in a subquery does not
// count. It leads the statement, the main statement after WITH, or a CTE.
TEST(AnalyzeTest, UpdateAndDeleteNeedTheirOwnWhere) {
  const AnalyzeCase cases[] = {
      {"postgres",
       kPostgresLexicalRules,
       "UPDATE t SET (b, a) = (SELECT b, a FROM u WHERE u.id = t.id)",
       {"UPDATE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "DELETE FROM t USING (SELECT id FROM u WHERE u.x = 1) s",
       {"DELETE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "DELETE FROM t USING (SELECT id FROM u WHERE x) s WHERE t.id = s.id",
       {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "WITH c AS (SELECT 1) UPDATE t SET v = 0", {"UPDATE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "with recursive c(n) as (select 1 where true) delete from t",
       {"DELETE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "WITH c AS (SELECT 1) UPDATE t SET v = 0 WHERE id IN (SELECT * FROM c)",
       {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       {"DELETE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "WITH d AS MATERIALIZED (UPDATE t SET a = 1 RETURNING *) SELECT * FROM d WHERE a = 1",
       {"UPDATE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "WITH d AS (DELETE FROM t WHERE a = 1 RETURNING *) INSERT INTO log SELECT * FROM d",
       {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "WITH a AS (SELECT 1), d AS (DELETE FROM t WHERE a = 1 RETURNING *) UPDATE u SET b = 2",
       {"UPDATE_WITHOUT_WHERE"}},
      {"postgres", kPostgresLexicalRules, "UPDATE t SET a = 1 WHERE CURRENT OF c", {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "DELETE FROM \"where\" x", {"DELETE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "DELETE FROM t /* WHERE a = 1 */ RETURNING 'where'",
       {"DELETE_WITHOUT_WHERE"}},
      {"postgres",
       kPostgresLexicalRules,
       "INSERT INTO t VALUES (1) ON CONFLICT (a) DO UPDATE SET b = 2",
       {"NON_READ_ONLY"}},
      {"mssql", kMssqlLexicalRules, "WITH c AS (SELECT id FROM t WHERE a = 1) DELETE FROM c", {"DELETE_WITHOUT_WHERE"}},
      {"mssql", kMssqlLexicalRules, "UPDATE t SET a = 1 FROM t JOIN u ON u.id = t.id WHERE u.b = 2", {"NON_READ_ONLY"}},
      {"mysql", kMysqlLexicalRules, "UPDATE t SET a = (SELECT MAX(b) FROM u WHERE u.id = 1)", {"UPDATE_WITHOUT_WHERE"}},
      {"mysql", kMysqlLexicalRules, "/*!40000 DELETE FROM t */", {"DELETE_WITHOUT_WHERE"}},
      {"sqlite", kSqliteLexicalRules, "UPDATE t SET a = 1 WHERE(b)", {"NON_READ_ONLY"}},
      {"oracle", kOracleLexicalRules, "DELETE FROM t WHERE a IN (SELECT b FROM u)", {"NON_READ_ONLY"}},
  };
  for (const AnalyzeCase& c : cases) EXPECT_EQ(D::analyze(c.sql, c.rules), c.expected) << c.dialect << ": " << c.sql;
}

// EXECUTE runs a prepared statement on PostgreSQL and names a trigger's
// function; elsewhere, and EXEC, sp_executesql, CALL and DO, run code.
TEST(AnalyzeTest, ExecuteForms) {
  // On PostgreSQL and Redshift, EXECUTE s1 is still not a read: the prepared statement behind the
  // name is not visible in the text, so NON_READ_ONLY is expected. In the Oracle block the DROP is
  // inside the string handed to EXECUTE IMMEDIATE, so it adds no DROP label of its own.
  const AnalyzeCase cases[] = {
      {"postgres", kPostgresLexicalRules, "execute s1(10)", {"NON_READ_ONLY"}},
      {"redshift", kRedshiftLexicalRules, "EXECUTE s1", {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW EXECUTE PROCEDURE f()",
       {"NON_READ_ONLY"}},
      {"postgres",
       kPostgresLexicalRules,
       "CREATE TRIGGER tr AFTER UPDATE ON t EXECUTE FUNCTION f()",
       {"NON_READ_ONLY"}},
      {"postgres", kPostgresLexicalRules, "DO $$ BEGIN EXECUTE 'DROP TABLE ' || t; END $$", {"DYNAMIC_SQL"}},
      {"postgres", kPostgresLexicalRules, "CALL p()", {"DYNAMIC_SQL"}},
      {"mysql", kMysqlLexicalRules, "EXECUTE s1 USING @a", {"DYNAMIC_SQL"}},
      {"mssql", kMssqlLexicalRules, "EXEC sp_executesql N'SELECT 1'", {"DYNAMIC_SQL"}},
      {"mssql", kMssqlLexicalRules, "EXECUTE dbo.p", {"DYNAMIC_SQL"}},
      {"oracle", kOracleLexicalRules, "BEGIN EXECUTE IMMEDIATE 'DROP TABLE t'; END;", {"DYNAMIC_SQL"}},
  };
  for (const AnalyzeCase& c : cases) EXPECT_EQ(D::analyze(c.sql, c.rules), c.expected) << c.dialect << ": " << c.sql;
}

// The rule texts are looked for sixteen positions at a time, and the last
// ones of a view through a block that overlaps those already looked at: a
// text near the end is found at every offset.
TEST(AnalyzeTest, RuleTextsNearTheEndAtEveryOffset) {
  // Names of 1 to 40 letters push the text that follows across more than two blocks of sixteen, so
  // that text starts at each offset within a block at least twice.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string name(pad + 1, 'a');
    // If the WHERE near the end were missed, the answer would turn into UPDATE_WITHOUT_WHERE.
    EXPECT_EQ(D::analyze("UPDATE t SET " + name + " = 1 WHERE b", kPostgresLexicalRules),
              std::vector<std::string>{"NON_READ_ONLY"})
        << pad;
    EXPECT_EQ(D::analyze("ALTER TABLE " + name + " DROP c", kPostgresLexicalRules),
              std::vector<std::string>{"ALTER_DROP"})
        << pad;
    // The WHERE belongs to the first DELETE. The second DELETE, at the very end, is the one that
    // must be found; without it the answer would be NON_READ_ONLY.
    EXPECT_EQ(D::analyze("BEGIN DELETE FROM " + name + " WHERE a; DELETE FROM u", kMssqlLexicalRules),
              std::vector<std::string>{"DELETE_WITHOUT_WHERE"})
        << pad;
  }
}

// Redshift reads a script with and without E'...' escapes (and under each
// backslash mode), and one reading cuts some statements that the other cuts
// at other places: a later reading takes over what an earlier one found for
// the same bytes elsewhere only where it would cut them alike, and goes on
// right after them.
TEST(AnalyzeTest, ReadingsThatCutTheSameBytesElsewhere) {
  // Holds one expected answer for analyze and one for read_only_violation, since both go through
  // the same readings and must agree on whether the script writes.
  struct Case {
    std::string sql;
    Labels labels;
    std::optional<std::string> violation;
  };
  // In the first case, a reading with escapes takes E'x\'y' as one literal and is left with a last
  // statement that begins with a quote, hence UNKNOWN. A reading without them closes the literal
  // at the backslash, and the quote after y opens a new one that swallows the semicolon. In the
  // last case, DELETE is code only with escapes, where e'\'' is complete; without them, the
  // literal runs on past it. There the violation is E because the script's first statement starts
  // with that word, not with a known operation.
  const Case cases[] = {
      // Bytes that an earlier reading cut as one statement and a later one
      // reads otherwise are read again: the later reading finds the write
      // that the earlier one saw inside a string.
      {"SELECT 'q';\nSELECT E'x\\'y';\n';", {"NON_READ_ONLY"}, "UNKNOWN"},
      {"';\n';e'\\'';DELETE FROM t;';", {"DELETE_WITHOUT_WHERE"}, "UNKNOWN"},
      // Statements that follow the ones taken over start at their first byte.
      {"SELECT E'x\\'y';\nSELECT 'it''s';SELECT E'x\\'y';\nSELECT 'it''s';", {}, std::nullopt},
      {"e'\\'';UPDATE t SET a = 1;DELETE FROM t;';UPDATE t SET a = 1;",
       {"UPDATE_WITHOUT_WHERE", "DELETE_WITHOUT_WHERE"},
       "E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D::analyze(c.sql, kRedshiftLexicalRules), c.labels) << c.sql;
    EXPECT_EQ(D::read_only_violation(c.sql, kRedshiftLexicalRules), c.violation) << c.sql;
  }
}

TEST(ReadOnlyViolationTest, FirstOperationOverAllPasses) {
  struct Case {
    SqlLexicalRules rules;
    std::string sql;
    std::optional<std::string> expected;
  };
  // An empty optional means that nothing breaks the read-only rule, as for an empty script or for
  // SET of an ordinary setting; SET ROLE changes privileges and is refused. The name reported need
  // not be the leftmost write: the SQL Server case expects UPDATE although DELETE comes earlier in
  // the text.
  const Case cases[] = {
      {kPostgresLexicalRules, "SELECT 1; INSERT INTO t VALUES (1)", "INSERT"},
      {kPostgresLexicalRules, "SET ROLE admin", "SET"},
      {kPostgresLexicalRules, "SET search_path = public", std::nullopt},
      // Only the names view shows the privileged target.
      {kPostgresLexicalRules, "SET \"role\" admin", "SET"},
      {kMssqlLexicalRules, "SELECT 1 DELETE FROM t UPDATE u SET a = 2", "UPDATE"},
      {kMysqlLexicalRules, "SELECT 'a\\'';DELETE FROM t; '", "DELETE"},
      {kSqliteLexicalRules, "SELECT 'a\\'';DELETE FROM t; '", std::nullopt},
      {kOracleLexicalRules, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(D::read_only_violation(c.sql, c.rules), c.expected) << c.sql;
}

// Comments and parentheses ahead of a statement hide nothing from the
// labels or the read-only rail.
TEST(ReadOnlyViolationTest, LeadingCommentsHideNoWrite) {
  struct Case {
    SqlLexicalRules rules;
    std::string sql;
    Labels labels;
    std::optional<std::string> violation;
  };
  const Case cases[] = {
      {kPostgresLexicalRules, "-- tidy\nDELETE FROM t", {"DELETE_WITHOUT_WHERE"}, "DELETE"},
      {kMysqlLexicalRules, "# tidy\nDELETE FROM t", {"DELETE_WITHOUT_WHERE"}, "DELETE"},
      {kMysqlLexicalRules, "-- tidy\n/* more */ UPDATE t SET a = 1", {"UPDATE_WITHOUT_WHERE"}, "UPDATE"},
      {kSqliteLexicalRules, "/* x */ DROP TABLE t", {"DROP"}, "DROP"},
      {kPostgresLexicalRules, "-- c\nINSERT INTO t VALUES (1) RETURNING id", {"NON_READ_ONLY"}, "INSERT"},
      {kSqliteLexicalRules, "  /* c */ delete from t where id = 1 returning *", {"NON_READ_ONLY"}, "DELETE"},
      {kPostgresLexicalRules, "/* a /* b */ c */ UPDATE t SET a = 1 WHERE b = 2", {"NON_READ_ONLY"}, "UPDATE"},
      {kMysqlLexicalRules, "-- c\nCALL p()", {"DYNAMIC_SQL"}, "CALL"},
      {kPostgresLexicalRules, "-- report\n(SELECT 1) UNION (SELECT 2)", {}, std::nullopt},
      {kMysqlLexicalRules, "# report\nSELECT 1", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D::analyze(c.sql, c.rules), c.labels) << c.sql;
    EXPECT_EQ(D::read_only_violation(c.sql, c.rules), c.violation) << c.sql;
  }
}

TEST(SideEffectLabelsTest, LevelsSelectTheTables) {
  struct Case {
    SqlLexicalRules rules;
    std::string sql;
    // The answers of three checks on the same text, from the narrowest to wider ones. In this
    // table, whatever for_agent names the other two name as well. The approval column equals
    // in_read_only except in the two UPDATE cases, where it is empty: nextval inside an UPDATE
    // needs no approval by this check, while nextval in a SELECT does.
    std::optional<std::string_view> for_agent, in_read_only, approval;
  };
  // A name is enough and no call parentheses are needed, so a MySQL column called sleep is
  // reported too; a name inside a literal is not. Quotes and blanks around the dot make no
  // difference: "dbms_lock"."sleep" and dbms_lock . sleep both match DBMS_LOCK.SLEEP. A label that
  // ends in a dot, such as UTL_HTTP., stands for anything called from that package, also behind a
  // schema name.
  const Case cases[] = {
      {kPostgresLexicalRules, "SELECT pg_sleep(10)", "PG_SLEEP", "PG_SLEEP", "PG_SLEEP"},
      {kPostgresLexicalRules, "SELECT pg_catalog.pg_sleep(5)", "PG_SLEEP", "PG_SLEEP", "PG_SLEEP"},
      {kPostgresLexicalRules, "SELECT * FROM t FOR UPDATE", std::nullopt, "FOR UPDATE", "FOR UPDATE"},
      {kPostgresLexicalRules, "UPDATE t SET a = nextval('s')", std::nullopt, "NEXTVAL", std::nullopt},
      {kPostgresLexicalRules, "SELECT nextval('s')", std::nullopt, "NEXTVAL", "NEXTVAL"},
      {kPostgresLexicalRules, "SELECT pg_advisory_lock(1)", std::nullopt, "PG_ADVISORY_LOCK", "PG_ADVISORY_LOCK"},
      {kPostgresLexicalRules, "COPY t TO PROGRAM 'ls'", "TO PROGRAM", "TO PROGRAM", "TO PROGRAM"},
      {kPostgresLexicalRules, "SELECT 'pg_sleep(1)'", std::nullopt, std::nullopt, std::nullopt},
      {kPostgresLexicalRules, "SELECT a FROM t; SELECT pg_sleep(1)", "PG_SLEEP", "PG_SLEEP", "PG_SLEEP"},
      {kMysqlLexicalRules, "SELECT sleep FROM t", "SLEEP", "SLEEP", "SLEEP"},
      {kMysqlLexicalRules, "SELECT * FROM t LOCK IN SHARE MODE;", std::nullopt, "LOCK IN SHARE MODE",
       "LOCK IN SHARE MODE"},
      {kMysqlLexicalRules, "SELECT 1 INTO OUTFILE '/tmp/x'", "INTO OUTFILE", "INTO OUTFILE", "INTO OUTFILE"},
      {kOracleLexicalRules, "SELECT \"dbms_lock\".\"sleep\"(1) FROM dual", "DBMS_LOCK.SLEEP", "DBMS_LOCK.SLEEP",
       "DBMS_LOCK.SLEEP"},
      {kOracleLexicalRules, "SELECT dbms_lock . sleep(1) FROM dual", "DBMS_LOCK.SLEEP", "DBMS_LOCK.SLEEP",
       "DBMS_LOCK.SLEEP"},
      {kOracleLexicalRules, "SELECT utl_http.request('x') FROM dual", std::nullopt, "UTL_HTTP.", "UTL_HTTP."},
      {kOracleLexicalRules, "SELECT sys.utl_http.request('x') FROM dual", std::nullopt, "UTL_HTTP.", "UTL_HTTP."},
      {kMssqlLexicalRules, "SELECT * FROM t WITH (UPDLOCK)", std::nullopt, "UPDLOCK", "UPDLOCK"},
      {kMssqlLexicalRules, "UPDATE t WITH (TABLOCKX) SET a = 1", std::nullopt, "TABLOCKX", std::nullopt},
      {kMssqlLexicalRules, "WAITFOR DELAY '00:00:05'", "WAITFOR DELAY", "WAITFOR DELAY", "WAITFOR DELAY"},
      {kMssqlLexicalRules, "SELECT * FROM OPENROWSET('x')", std::nullopt, "OPENROWSET", "OPENROWSET"},
      // A pass that reads past the backslash finds the call.
      {kMysqlLexicalRules, "SELECT 'a\\'' sleep(1) '", "SLEEP", "SLEEP", "SLEEP"},
      {kSqliteLexicalRules, "SELECT 'a\\'' sleep(1) '", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D::dangerous_for_agent(c.sql, c.rules), c.for_agent) << c.sql;
    EXPECT_EQ(D::dangerous_in_read_only(c.sql, c.rules), c.in_read_only) << c.sql;
    EXPECT_EQ(D::needs_agent_approval(c.sql, c.rules), c.approval) << c.sql;
  }
}

TEST(SideEffectLabelsTest, MatchingRules) {
  // The texts given to the two matchers are already in upper case with brackets replaced by
  // blanks, the form that label_view produces.
  EXPECT_TRUE(contains_function_token("SELECT PG_SLEEP 5", "PG_SLEEP"));
  EXPECT_TRUE(contains_function_token("PG_SLEEP;", "PG_SLEEP"));
  // The two sides of a token are not treated alike. A dot before it is accepted, because the name
  // may be qualified by a schema. A dot after it is refused, because the word is then itself the
  // qualifier of something else.
  EXPECT_TRUE(contains_function_token("SELECT X.PG_SLEEP", "PG_SLEEP"));
  EXPECT_FALSE(contains_function_token("SELECT PG_SLEEPY 5", "PG_SLEEP"));
  EXPECT_FALSE(contains_function_token("SELECT MY_PG_SLEEP 5", "PG_SLEEP"));
  EXPECT_FALSE(contains_function_token("SELECT PG_SLEEP.X", "PG_SLEEP"));
  EXPECT_TRUE(contains_package_prefix("SELECT UTL_HTTP.REQUEST ?", "UTL_HTTP."));
  EXPECT_TRUE(contains_package_prefix("SELECT SYS.UTL_HTTP.REQUEST ?", "UTL_HTTP."));
  // The dot in the prefix closes it on the right, so only the left side needs a boundary; X makes
  // this the end of a longer name.
  EXPECT_FALSE(contains_package_prefix("SELECT XUTL_HTTP.REQUEST ?", "UTL_HTTP."));
  // Quotes around names, brackets, parentheses, commas and the no-break space all become
  // separators, runs of them shrink to one blank and the ends are trimmed. A string literal keeps
  // its quotes, but its content is also put in upper case and its double blank reduced to one.
  EXPECT_EQ(label_view("  select \"a\"(b),[c]`d`\u00a0'x  y' "), "SELECT A B C D 'X Y'");
  // Only ASCII letters change case; the accented ones pass through as they are.
  EXPECT_EQ(label_view("\u00e9t\u00e9"), "\u00e9T\u00e9");
}

// The classifier reads a statement's facts from its normalized view instead
// of writing its label view when the two are the same: code and comments
// only, without the bytes that only the label view reads as separators.
TEST(SideEffectLabelsTest, LabelViewOfCodeAndCommentsIsTheNormalizedView) {
  struct Case {
    SqlLexicalRules rules;
    std::string sql;
    bool same;
  };
  // Packs operators, parentheses, a qualified name, both comment forms, a line break and a wide
  // Unicode space into code that still has identical views. One case appends a[1] to it, so a
  // bracket near the end of a long text must still be noticed.
  const std::string long_code = "UPDATE t SET a = a + 1, b = (b * 2) /* c */ WHERE x.y = 2 -- z\r\n AND \u3000 c <> 0";
  const Case cases[] = {
      {kPostgresLexicalRules, long_code, true},       {kMysqlLexicalRules, "/*!40101 SET NAMES utf8 */", true},
      {kPostgresLexicalRules, "SELECT 'a'", false},   {kPostgresLexicalRules, "SELECT \"a\"", false},
      {kPostgresLexicalRules, "SELECT $$a$$", false}, {kPostgresLexicalRules, "SELECT 1from t", false},
      {kPostgresLexicalRules, "SELECT a[1]", false},  {kPostgresLexicalRules, long_code + " AND d = a[1]", false},
      {kPostgresLexicalRules, "SELECT a]", false},    {kPostgresLexicalRules, "SELECT a`b", false},
      {kMssqlLexicalRules, "SELECT [a]", false},
  };
  for (const Case& c : cases) {
    // The check on the views runs inside the callback and would pass unnoticed if no statement
    // were visited; the count afterwards rules that out.
    std::size_t statements = 0;
    core::visit_statements(c.sql, c.rules, {}, [&](core::StatementCut& cut) {
      ++statements;
      EXPECT_EQ(detail::label_view_is_normalized(cut.segments(), c.sql), c.same) << c.sql;
      return true;
    });
    EXPECT_EQ(statements, 1u) << c.sql;
  }

  // Wherever it says so, the two views agree.
  const char* pieces[] = {"select", " ",      "a", ".",       "(",      ")",  ",",   "\"q\"", "'s'",
                          "[b]",    "`c`",    "]", "/* k */", "-- l\n", "1",  "1x",  "\t",    "\u00a0",
                          "\u2003", "\u00e9", ";", "#h\n",    "/*!1 ",  "*/", "e'x'"};
  const SqlLexicalRules dialects[] = {kPostgresLexicalRules, kMysqlLexicalRules, kSqliteLexicalRules,
                                      kMssqlLexicalRules, kOracleLexicalRules};
  // A fixed seed and plain unsigned arithmetic, which wraps around by definition, give the same
  // texts on each run, so a failure can be repeated.
  std::uint32_t state = 7;
  std::size_t agreeing = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    // Lengths go from 0 to 29 pieces and each length comes up in 100 of the 3000 rounds. Pieces
    // are joined without blanks, so quotes and comment marks often stay open or run into each
    // other.
    for (int k = 0; k < round % 30; ++k) {
      state = state * 1664525u + 1013904223u;
      // Takes the upper half of the state, because the low bits of such a generator repeat after
      // short periods.
      sql += pieces[(state >> 16) % std::size(pieces)];
    }
    for (const SqlLexicalRules& rules : dialects) {
      core::visit_statements(sql, rules, {}, [&](core::StatementCut& cut) {
        // The promise goes one way only. A no merely costs the writing of a label view, so views
        // that happen to agree after a no are not a failure; a wrong yes would hand the classifier
        // the wrong text.
        if (!detail::label_view_is_normalized(cut.segments(), sql)) return true;
        ++agreeing;
        // Both the stripped and the normalized text are read below, so all views are asked for.
        const core::SqlStatement& statement = cut.views(core::StatementViews::All);
        EXPECT_EQ(label_view(statement.stripped()), statement.normalized()) << sql;
        return true;
      });
    }
  }
  // Keeps the loop from passing for lack of evidence: if the check above answered no nearly
  // everywhere, hardly anything would have been compared.
  EXPECT_GT(agreeing, 1000u);
}

TEST(HasMultipleStatementsTest, AnyPassWithTwo) {
  EXPECT_TRUE(D::has_multiple_statements("SELECT 1; SELECT 2", kPostgresLexicalRules));
  EXPECT_FALSE(D::has_multiple_statements("SELECT 1;", kPostgresLexicalRules));
  EXPECT_FALSE(D::has_multiple_statements("SELECT 1; -- done", kPostgresLexicalRules));
  EXPECT_FALSE(D::has_multiple_statements("", kPostgresLexicalRules));
  // Two statements exist only in the reading where the backslash is an ordinary character and the
  // literal ends right after it; if it escapes the quote, the rest of the text belongs to an open
  // literal.
  EXPECT_TRUE(D::has_multiple_statements("SELECT 'a\\'; SELECT 2", kMysqlLexicalRules));
  EXPECT_FALSE(D::has_multiple_statements("SELECT $$a;b$$", kPostgresLexicalRules));
}

// Reads and row writes keep the names autocomplete holds; anything that can
// add, drop or rename a table or column, or end a transaction that did, does not.
TEST(MayChangeCatalogueTest, OnlyReadsAndRowWritesKeepTheNames) {
  struct Case {
    const char* dialect;
    SqlLexicalRules rules;
    std::string sql;
    bool changes;
  };
  // The answer leans towards true. TRUNCATE empties a table but keeps its names, so it is false,
  // while SELECT ... INTO creates a table and is true. What a DO block or a CALL does cannot be
  // told from its text, so both count as a change, and so does COMMENT ON, which renames nothing.
  // In the last row, the DROP is code if the literal closes at the quote after the backslash, and
  // that one reading is enough.
  const Case cases[] = {
      {"postgres", kPostgresLexicalRules, "SELECT * FROM t", false},
      {"postgres", kPostgresLexicalRules, "", false},
      {"postgres", kPostgresLexicalRules, "INSERT INTO t VALUES (1)", false},
      {"mysql", kMysqlLexicalRules, "UPDATE t SET a = 1; DELETE FROM t WHERE a = 2", false},
      {"mysql", kMysqlLexicalRules, "REPLACE INTO t VALUES (1)", false},
      {"postgres", kPostgresLexicalRules, "TRUNCATE t", false},
      {"postgres", kPostgresLexicalRules, "INSERT INTO notes VALUES ('create table x')", false},
      {"postgres", kPostgresLexicalRules, "CREATE TABLE t (a int)", true},
      {"sqlite", kSqliteLexicalRules, "create index i on t (a)", true},
      {"mysql", kMysqlLexicalRules, "ALTER TABLE t ADD COLUMN b int", true},
      {"mysql", kMysqlLexicalRules, "RENAME TABLE t TO u", true},
      {"sqlite", kSqliteLexicalRules, "DROP TABLE t", true},
      {"postgres", kPostgresLexicalRules, "COMMENT ON TABLE t IS 'x'", true},
      {"postgres", kPostgresLexicalRules, "INSERT INTO t VALUES (1); CREATE TABLE u (a int)", true},
      {"postgres", kPostgresLexicalRules, "SELECT * INTO u FROM t", true},
      {"postgres", kPostgresLexicalRules, "DO $$ BEGIN EXECUTE 'CREATE TABLE u ()'; END $$", true},
      {"mysql", kMysqlLexicalRules, "CALL make_tables()", true},
      {"postgres", kPostgresLexicalRules, "COMMIT", true},
      // A pass that reads the backslash as an escape sees a DROP.
      {"mysql", kMysqlLexicalRules, "INSERT INTO t VALUES ('a\\'); DROP TABLE t; -- ')", true},
  };
  for (const Case& c : cases) {
    // Puts the dialect and the text into the message of a failure in this round, which would
    // otherwise show just two booleans.
    SCOPED_TRACE(std::string(c.dialect) + ": " + c.sql);
    EXPECT_EQ(D::may_change_catalogue(c.sql, c.rules), c.changes);
  }
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
