// Which statements an SQL import takes, read by tokens: the shapes the
// program's SQL export writes in each dialect are taken with their INSERT
// target rewritten to the chosen table; anything whose effect could reach
// beyond that table is refused, and a refusal names the statement.

#include "zevrindb/ops/data/sql_import_target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevrindb::ops::data {
namespace {

using core::DatabaseType;

// Builds the destination table that both tests pass to the planner. The quoted form differs per
// dialect and is what replaces the target of each accepted INSERT. The bare schema and table names
// match what the accepted UPDATE and DELETE cases write, and those statements pass through with
// their own spelling. The lexical rules travel with the table, so a script is tokenized by the
// dialect it is meant for.
SqlImportTable chosen(DatabaseType database) {
  SqlImportTable table;
  table.database = database;
  switch (database) {
    case DatabaseType::Postgres:
      table.rules = core::kPostgresLexicalRules;
      table.quoted = R"("copy"."genre")";
      break;
    case DatabaseType::Mysql:
      table.rules = core::kMysqlLexicalRules;
      table.quoted = "`copy`.`genre`";
      break;
    case DatabaseType::Mssql:
      table.rules = core::kMssqlLexicalRules;
      table.quoted = "[copy].[genre]";
      break;
    case DatabaseType::Oracle:
      table.rules = core::kOracleLexicalRules;
      table.quoted = R"("copy"."genre")";
      break;
    // SQLite has no case of its own and lands here, as would any other DatabaseType. A dialect
    // added to these tests needs its own case, or its scripts are read by SQLite's rules.
    default:
      table.rules = core::kSqliteLexicalRules;
      table.quoted = R"("copy"."genre")";
      break;
  }
  table.schema = "copy";
  table.table = "genre";
  // The accepted UPDATE and DELETE cases name just these columns. The word "lower" in
  // "lower(name)" is not among them, and that statement is refused.
  table.columns = {"id", "name"};
  return table;
}

// One row of either test's table. The first test compares the whole outcome with "expected", while
// the second takes it as a prefix, so a refusal can be pinned as loosely as "Statement 1: " or as
// tightly as its full text.
struct Case {
  DatabaseType database;
  std::string script;
  std::string expected;  // the statement that runs (without its closing ";"), or the start of the first refusal
};

// Folds a plan into one comparable string. A refusal takes precedence over the statements, so a
// script that should have been taken but was not shows its reason in the failure message. Accepted
// statements are joined by a newline with none before the first, which is why the case with two
// INSERTs expects one line break between them.
std::string outcome(const SqlImportPlan& plan) {
  if (!plan.refusals.empty()) return plan.refusals.front();
  std::string texts;
  for (const auto& statement : plan.statements) texts += (texts.empty() ? "" : "\n") + statement.text;
  return texts;
}

// Each expected text is the script with just the INSERT target replaced and the closing semicolon
// gone; comments, keyword case, column lists and literals must come through unchanged. Function
// calls are accepted per dialect: char(13) passes here for SQLite, while the next test has
// CHAR(13) refused for MySQL. In the PostgreSQL script with two INSERTs, genre and GENRE are
// unquoted and fold to the same name, so they count as one table.
TEST(SqlImportTargetTest, ExportShapesLandInTheChosenTable) {
  const std::vector<Case> cases = {
      // Texts with a keyword inside, doubled quotes, escapes and byte literals.
      {DatabaseType::Postgres,
       R"(INSERT INTO "Chinook"."genre" ("id", "name") VALUES (1, 'The Call Of Ktulu; DROP TABLE x');)",
       R"(INSERT INTO "copy"."genre" ("id", "name") VALUES (1, 'The Call Of Ktulu; DROP TABLE x'))"},
      {DatabaseType::Postgres,
       R"(INSERT INTO public.genre (id, name) VALUES (-2, E'back\\slash\r''q'), (3.5e+300, '\x00ff'::bytea);)",
       R"(INSERT INTO "copy"."genre" (id, name) VALUES (-2, E'back\\slash\r''q'), (3.5e+300, '\x00ff'::bytea))"},
      {DatabaseType::Postgres, R"(INSERT INTO "s"."genre" VALUES ('NaN', '-Infinity', NULL, TRUE, FALSE, DEFAULT))",
       R"(INSERT INTO "copy"."genre" VALUES ('NaN', '-Infinity', NULL, TRUE, FALSE, DEFAULT))"},
      {DatabaseType::Mysql, "INSERT INTO `Chinook`.`Genre` (`id`, `name`) VALUES (1, _utf8mb4 X'5c27'), (2, X'00ff');",
       "INSERT INTO `copy`.`genre` (`id`, `name`) VALUES (1, _utf8mb4 X'5c27'), (2, X'00ff')"},
      {DatabaseType::Sqlite, R"(INSERT INTO "main"."Genre" ("id") VALUES ('a' || char(13) || 'b', 9e999, -9e999);)",
       R"(INSERT INTO "copy"."genre" ("id") VALUES ('a' || char(13) || 'b', 9e999, -9e999))"},
      {DatabaseType::Mssql, "INSERT INTO [dbo].[Genre] ([id]) VALUES (N'a' + NCHAR(13) + N'b', 0x00ff, 1)",
       "INSERT INTO [copy].[genre] ([id]) VALUES (N'a' + NCHAR(13) + N'b', 0x00ff, 1)"},
      {DatabaseType::Oracle,
       R"(INSERT INTO "S"."GENRE" ("ID") VALUES ('a' || CHR(13) || 'b', HEXTORAW('00'), EMPTY_BLOB()))",
       R"(INSERT INTO "copy"."genre" ("ID") VALUES ('a' || CHR(13) || 'b', HEXTORAW('00'), EMPTY_BLOB()))"},
      // Comments around the parts; every INSERT names the same table, however it is spelled.
      {DatabaseType::Postgres, "-- a copy\nINSERT INTO /* here */ genre VALUES (1);\ninsert into GENRE values (2);",
       "-- a copy\nINSERT INTO /* here */ \"copy\".\"genre\" VALUES (1)\ninsert into \"copy\".\"genre\" values (2)"},
      // UPDATE and DELETE of the chosen table, by its columns and literals.
      {DatabaseType::Postgres, "UPDATE copy.genre SET name = 'x' || name WHERE id IN (1, 2) AND name IS NOT NULL;",
       "UPDATE copy.genre SET name = 'x' || name WHERE id IN (1, 2) AND name IS NOT NULL"},
      {DatabaseType::Mysql, "DELETE FROM `copy`.`genre` WHERE `id` BETWEEN 1 AND 3",
       "DELETE FROM `copy`.`genre` WHERE `id` BETWEEN 1 AND 3"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
  // script tells which one failed.
  for (const Case& c : cases) {
    const SqlImportPlan plan = plan_sql_import(c.script, chosen(c.database));
    EXPECT_EQ(outcome(plan), c.expected) << c.script;
  }
}

// Refusals count statements from 1, so a DROP after one good INSERT is reported as statement 2.
// Quoted "Genre" and unquoted genre are different tables in PostgreSQL, so the second INSERT of
// that script is refused. An UPDATE of plain genre is refused too: its target is not rewritten,
// and without a schema the server would resolve the name by its search path.
TEST(SqlImportTargetTest, StatementsThatCouldWriteElsewhereAreRefused) {
  const std::vector<Case> cases = {
      {DatabaseType::Postgres, "INSERT INTO a.genre VALUES (1);\nINSERT INTO b.genre VALUES (2);",
       "Statement 2: INSERT into b.genre, another table than the script's first INSERT names (a.genre)"},
      {DatabaseType::Postgres, R"(INSERT INTO "Genre" VALUES (1); INSERT INTO genre VALUES (2))",
       "Statement 2: INSERT into genre, another table than"},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES (1);\nDROP TABLE genre;", "Statement 2: DROP is not imported"},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES (nextval('s'))", "Statement 1: VALUES holds \"nextval\""},
      {DatabaseType::Postgres, "INSERT INTO genre SELECT * FROM other", "Statement 1: INSERT holds \"SELECT\""},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES (1) RETURNING id", "Statement 1: INSERT holds \"RETURNING\""},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES (1) ON CONFLICT DO NOTHING",
       "Statement 1: INSERT holds \"ON\""},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES ('1'::regclass)", "Statement 1: VALUES holds \"::\""},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES ($1)", "Statement 1: VALUES holds \"$\""},
      {DatabaseType::Postgres, "INSERT INTO genre VALUES ((SELECT 1))", "Statement 1: VALUES holds \"(\""},
      {DatabaseType::Postgres, "WITH x AS (DELETE FROM other) INSERT INTO genre VALUES (1)",
       "Statement 1: WITH is not imported"},
      {DatabaseType::Postgres, "COMMIT", "Statement 1: COMMIT is not imported"},
      {DatabaseType::Postgres, "INSERT INTO db.s.genre VALUES (1)", "Statement 1: INSERT's table name holds"},
      {DatabaseType::Postgres, "UPDATE genre SET name = 'x'",
       "Statement 1: UPDATE names genre, not the chosen table \"copy\".\"genre\""},
      {DatabaseType::Postgres, "UPDATE other.genre SET name = 'x'", "Statement 1: UPDATE names other.genre"},
      {DatabaseType::Postgres, "UPDATE copy.genre SET name = lower(name)", "Statement 1: UPDATE holds \"lower\""},
      {DatabaseType::Postgres, "DELETE FROM copy.genre WHERE id IN (SELECT id FROM other)",
       "Statement 1: DELETE holds \"SELECT\""},
      {DatabaseType::Postgres, "DELETE FROM copy.genre USING other", "Statement 1: DELETE holds \"USING\""},
      {DatabaseType::Postgres, "UPDATE copy.genre SET name = 'x' FROM other", "Statement 1: UPDATE holds \"FROM\""},
      // A literal that another backslash setting ends elsewhere hides a second statement.
      {DatabaseType::Mysql, R"(INSERT INTO genre VALUES ('a\'); DROP TABLE x; -- ');)", "Statement 1: "},
      {DatabaseType::Mysql, R"(INSERT INTO "genre" VALUES (1))", "Statement 1: INSERT's table name holds"},
      {DatabaseType::Mysql, "INSERT INTO genre VALUES (/*!50000 (SELECT 1) */ 1)", "Statement 1: VALUES holds"},
      {DatabaseType::Mysql, "INSERT INTO genre VALUES (CHAR(13))", "Statement 1: VALUES holds \"CHAR\""},
      {DatabaseType::Mysql, "REPLACE INTO genre VALUES (1)", "Statement 1: REPLACE is not imported"},
      {DatabaseType::Sqlite, "INSERT INTO genre VALUES (load_extension('x'))", "Statement 1: VALUES holds"},
      {DatabaseType::Sqlite, "ATTACH 'x.db' AS x", "Statement 1: ATTACH is not imported"},
  };
  for (const Case& c : cases) {
    const SqlImportPlan plan = plan_sql_import(c.script, chosen(c.database));
    // The next line calls front(), which is undefined on an empty vector, so a script that was
    // wrongly taken has to stop the test here. The cases after it are then not run.
    ASSERT_FALSE(plan.refusals.empty()) << c.script;
    EXPECT_TRUE(plan.refusals.front().starts_with(c.expected)) << c.script << "\n" << plan.refusals.front();
  }
}

}  // namespace
}  // namespace zevrindb::ops::data
