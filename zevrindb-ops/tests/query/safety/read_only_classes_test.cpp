/*
 * Checks which SQL statements are refused as not read-only, and under what name. view_of turns one
 * statement into its normalized view, statement_violation judges that view with or without the
 * strict scan, and the small helpers it may rest on are tried directly. The last test sends very
 * long texts through the whole detector on a thread with a small stack, to show that the depth of
 * EXPLAIN prefixes does not use up the stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>

#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

// The `normalized` view of the text's only statement.
std::string view_of(const std::string& sql) {
  const auto statements = core::split_statements(sql, core::kDefaultLexicalRules, {});
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // the next line still has to handle an empty split. It returns a string of its own because the
  // statements end with this call.
  EXPECT_EQ(statements.size(), 1u) << sql;
  return statements.empty() ? std::string() : std::string(statements[0].normalized());
}

// An empty expected value means the statement is allowed; otherwise it is the name reported.
// strict adds a search for write words anywhere in the statement, not just where it starts.
struct ViolationCase {
  const char* sql;
  bool strict;
  std::optional<std::string> expected;
};

// The name reported need not be the first write word in the text. In strict mode, SELECT 1 DELETE
// FROM t UPDATE u SET a = 2 gives UPDATE, and adding INTO x to a stray DELETE gives SELECT INTO.
// EXPLAIN ANALYZE runs its statement, so a violation inside is reported under the outer name,
// while a plain EXPLAIN inside it only plans and lets DELETE pass. SET matches whole words: ROLE
// is refused, ROLEX is not.
const ViolationCase kViolationCases[] = {
    {"select * from t", false, std::nullopt},
    {"SELECT * INTO backup FROM t", false, "SELECT INTO"},
    {"WITH c AS (SELECT 1) INSERT INTO t SELECT * FROM c", false, "SELECT INTO"},
    {"VALUES (1) INTO x", false, "SELECT INTO"},
    {"WITH c AS (SELECT 1) SELECT * FROM c", false, std::nullopt},
    {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false, "WITH"},
    {"INSERT INTO t VALUES (1)", false, "INSERT"},
    {"COMMIT", false, "COMMIT"},
    {"BEGIN TRANSACTION", false, "BEGIN"},
    {"DO", false, "DO"},
    {"DECLARE x int", false, "DECLARE"},
    {"'only a literal'", false, "UNKNOWN"},
    {"1 + 1", false, "UNKNOWN"},
    {"SHOW TABLES", false, std::nullopt},
    {"USE db", false, std::nullopt},
    {"RESET ALL", false, std::nullopt},
    {"TABLE t", false, std::nullopt},
    {"SELECT", false, std::nullopt},
    // PRAGMA
    {"PRAGMA table_info(users)", false, std::nullopt},
    {"PRAGMA main.user_version", false, std::nullopt},
    {"PRAGMA table_list", false, std::nullopt},
    {"PRAGMA table_list(t)", false, std::nullopt},
    {"PRAGMA foreign_key_check(t)", false, std::nullopt},
    {"PRAGMA journal_mode = WAL", false, "PRAGMA"},
    {"PRAGMA journal_mode(WAL)", false, "PRAGMA"},
    {"PRAGMA optimize", false, "PRAGMA"},
    {"PRAGMA", false, "PRAGMA"},
    {"PRAGMA table_info(a, b)", false, "PRAGMA"},
    {"PRAGMA user_version", true, std::nullopt},
    // EXPLAIN
    {"EXPLAIN DELETE FROM t", false, std::nullopt},
    {"EXPLAIN ANALYZE DELETE FROM t", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN (ANALYZE, FORMAT JSON) UPDATE t SET a = 1", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN (ANALYSE true, buffers 1) DELETE FROM t", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN ANALYZE SELECT 1", false, std::nullopt},
    {"EXPLAIN ANALYZE SELECT * INTO b FROM t", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN ANALYZE", false, std::nullopt},
    {"EXPLAIN", false, std::nullopt},
    {"EXPLAIN ANALYZE EXPLAIN ANALYZE INSERT INTO t VALUES (1)", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN ANALYZE EXPLAIN DELETE FROM t", false, std::nullopt},
    {"EXPLAIN 'x' DELETE FROM t", false, "EXPLAIN ANALYZE"},  // a quoted option reads "?"
    {"DESC 'x' DELETE FROM t", false, std::nullopt},
    {"DESCRIBE ANALYZE DELETE FROM t", false, "EXPLAIN ANALYZE"},
    {"EXPLAIN format=json ANALYZE DELETE FROM t", false, "EXPLAIN ANALYZE"},
    // SET
    {"SET GLOBAL max_connections = 10", false, "SET"},
    {"SET @@global.max_connections = 10", false, "SET"},
    {"SET PERSIST_ONLY x = 1", false, "SET"},
    {"SET PASSWORD = 'secret'", false, "SET"},
    {"SET PASSWORD FOR u = 'x'", false, "SET"},
    {"SET SESSION AUTHORIZATION u", false, "SET"},
    {"SET LOCAL ROLE r", false, "SET"},
    {"SET DEFAULT ROLE r TO u", false, "SET"},
    {"SET ROLE=r", false, "SET"},
    {"SET ROLEX = 1", false, std::nullopt},
    {"SET GLOBALS = 1", false, std::nullopt},
    {"SET NAMES utf8", false, std::nullopt},
    {"SET search_path = public", false, std::nullopt},
    // The strict scan: first token in table order, after the INTO rule.
    {"SELECT 1 DELETE FROM t", true, "DELETE"},
    {"SELECT 1 DELETE FROM t", false, std::nullopt},
    {"SELECT * FROM t WHERE a IN (SELECT b FROM u)", true, std::nullopt},
    {"SELECT 1 DELETE FROM t UPDATE u SET a = 2", true, "UPDATE"},
    {"SELECT 1 DELETE FROM t INTO x", true, "SELECT INTO"},
    {"EXPLAIN SELECT 1 BACKUP x", true, "BACKUP"},
    {"EXPLAIN ANALYZE SELECT 1 BACKUP x", true, "EXPLAIN ANALYZE"},
    {"EXPLAIN ANALYZE EXPLAIN SELECT 1 KILL", true, "EXPLAIN ANALYZE"},
    {"SET NAMES utf8 COMMIT", true, "COMMIT"},
};

TEST(StatementViolationTest, Classes) {
  for (const ViolationCase& c : kViolationCases) {
    EXPECT_EQ(statement_violation(view_of(c.sql), c.strict), c.expected) << c.sql << (c.strict ? " (strict)" : "");
  }
  EXPECT_EQ(statement_violation("", true), std::nullopt);
}

TEST(ReadOnlyHelpersTest, TokensMarkersAndNames) {
  EXPECT_TRUE(has_token("SELECT A INTO B", "INTO"));
  EXPECT_FALSE(has_token("SELECT INTOX", "INTO"));
  // A dot does not end a word here, so a qualified column named INTO is not taken for the keyword.
  EXPECT_FALSE(has_token("SELECT X.INTO", "INTO"));
  EXPECT_TRUE(is_cte_read_only("WITH C AS SELECT 1 SELECT * FROM C"));
  EXPECT_FALSE(is_cte_read_only("WITH C AS SELECT 1 REPLACE INTO T SELECT 1"));
  // The name is the leading run of letters and underscores, so it stops at the digit 1. A view
  // that starts with ? has no such run and gives UNKNOWN, as in the table row that is only a
  // literal.
  EXPECT_EQ(operation_name("ALTER_X1 TABLE"), "ALTER_X");
  EXPECT_EQ(operation_name("? X"), "UNKNOWN");
  EXPECT_EQ(operation_name(""), "UNKNOWN");
}

// A text of many EXPLAIN ANALYZE prefixes is judged without recursing once
// per prefix: run it on a thread whose stack is far too small for that.
std::optional<std::string> violation_on_small_stack(const std::string& text, const core::SqlLexicalRules& rules) {
  // Carries the arguments in and the answer out, since a thread function takes a single pointer.
  // It points at the caller's objects without owning them.
  struct Job {
    const std::string* text;
    const core::SqlLexicalRules* rules;
    std::optional<std::string> result;
  } job{&text, &rules, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KiB shared among 100000 prefixes is under 3 bytes for each, so one call frame per prefix
  // could not fit.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result = DangerousStatementDetector::read_only_violation(*j->text, *j->rules);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(started, 0);
  // The join has to come before the return: the thread writes into job, which lives on this stack,
  // and result may be read only once the thread has ended. A thread that did not start must not be
  // joined.
  if (started == 0) pthread_join(thread, nullptr);
  return job.result;
}

TEST(StatementViolationTest, HundredThousandExplainPrefixes) {
  std::string prefixes;
  // Each prefix is 16 characters, so the text grows to 1.6 million characters and work repeated
  // over the rest at each level would be very slow.
  for (int i = 0; i < 100000; ++i) prefixes += "EXPLAIN ANALYZE ";
  EXPECT_EQ(violation_on_small_stack(prefixes + "DELETE FROM t", core::kPostgresLexicalRules), "EXPLAIN ANALYZE");
  EXPECT_EQ(violation_on_small_stack(prefixes + "SELECT 1", core::kPostgresLexicalRules), std::nullopt);
  // Strict: every level's own scan is looked up, not repeated over the rest.
  EXPECT_EQ(violation_on_small_stack(prefixes + "SELECT 1", core::kMssqlLexicalRules), std::nullopt);
  // BACKUP does not start a statement here, so it takes the strict scan to find it; the answer
  // still carries the name of the outer EXPLAIN ANALYZE.
  EXPECT_EQ(violation_on_small_stack(prefixes + "SELECT 1 BACKUP", core::kMssqlLexicalRules), "EXPLAIN ANALYZE");
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
