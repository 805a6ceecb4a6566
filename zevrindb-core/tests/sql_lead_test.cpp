/*
 * Checks helpers that judge SQL text without parsing it: finding the first keyword behind blanks,
 * comments and parentheses, telling whether a text is one single read, and refusing text with a
 * NUL byte. The first two run over tables that pair a text with its expected answer, because the
 * dialect's lexical rules decide as much as the text does.
 */
#include <gtest/gtest.h>

#include "zevrindb/core/sql_lead.hpp"
#include "zevrindb/core/sql_nul.hpp"

namespace zevrindb::core {
namespace {

TEST(SqlLeadTest, FindsTheFirstWordPastCommentsAndParentheses) {
  struct Case {
    const char* sql;
    const SqlLexicalRules& rules;
    const char* keyword;
  };
  // An empty keyword means that none was found. The same # line is a comment under the MySQL rules
  // and stops the search under the PostgreSQL rules.
  const Case cases[] = {
      {"  select 1", kPostgresLexicalRules, "SELECT"},
      {"-- report\r\n/* x */ (( Values (1)))", kPostgresLexicalRules, "VALUES"},
      {"/* a /* nested */ b */ table t", kPostgresLexicalRules, "TABLE"},
      {"\u00a0\u2003call p()", kPostgresLexicalRules, "CALL"},
      {"# c\nshow tables", kMysqlLexicalRules, "SHOW"},
      {"# c\nshow tables", kPostgresLexicalRules, ""},
      {"-- c\nINSERT INTO t VALUES (1) RETURNING *", kSqliteLexicalRules, "INSERT"},
      {"--c\nSELECT 1", kMysqlLexicalRules, ""},
      {"/*!50000 SELECT 1 */", kMysqlLexicalRules, ""},
      {"/* never closed SELECT", kSqliteLexicalRules, ""},
      {"-- only a comment", kSqliteLexicalRules, ""},
      {"WITHDRAWAL", kSqliteLexicalRules, "WITHDRAWAL"},
      {"", kDefaultLexicalRules, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_keyword(c.sql, c.rules), c.keyword) << c.sql;
  // The comment with its line feed and the blank make 6 bytes; the noise length also passes the
  // parenthesis, hence 7.
  EXPECT_EQ(leading_comments_length("-- a\n (SELECT 1)", kDefaultLexicalRules), 6u);
  EXPECT_EQ(leading_noise_length("-- a\n (SELECT 1)", kDefaultLexicalRules), 7u);
}

TEST(SqlLeadTest, OnlyALoneReadMayBeStoppedEarly) {
  struct Case {
    const char* sql;
    bool lone_read;
  };
  // The answer leans towards false: SELECT ';' is refused although its semicolon is inside a
  // literal. After WITH, a writing keyword counts only as a whole word, so insertion passes and
  // DELETE does not.
  const Case cases[] = {
      {"SELECT generate_series(1, 10)", true},
      {" -- c\n(select 1) ;  \n", true},
      {"VALUES (1), (2)", true},
      {"table t", true},
      {"SHOW search_path", true},
      {"WITH a AS (SELECT 1) SELECT * FROM a", true},
      {"WITH insertion AS (SELECT 1) SELECT * FROM insertion", true},
      {"WITH gone AS (DELETE FROM t RETURNING *) SELECT * FROM gone", false},
      {"with a as (select 1) update t set n = 1", false},
      {"WITH a AS (SELECT 1) MERGE INTO t USING a ON true WHEN MATCHED THEN DELETE", false},
      {"SELECT 1; INSERT INTO t VALUES (1)", false},
      {"SELECT 1; SELECT 2", false},
      {"SELECT ';'", false},
      {"INSERT INTO t SELECT 1 RETURNING *", false},
      {"EXPLAIN ANALYZE DELETE FROM t", false},
      {"CALL p()", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_lone_read(c.sql, kPostgresLexicalRules), c.lone_read) << c.sql;
  EXPECT_FALSE(is_lone_read("/*!50000 SELECT 1 */", kMysqlLexicalRules));
  EXPECT_FALSE(is_lone_read("WITH a AS (SELECT 1) REPLACE INTO t SELECT * FROM a", kMysqlLexicalRules));
}

TEST(SqlLeadTest, NulBytesAreRefusedWithTheirOffset) {
  EXPECT_TRUE(refuse_nul_in_sql("SELECT '\\0'"));
  // The length is passed because a plain literal would end at the NUL. DELETE FROM t takes 13
  // bytes, so the NUL is at offset 13.
  const auto refused = refuse_nul_in_sql(std::string_view("DELETE FROM t\0 WHERE 1=0", 24));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::BadRequest);
  EXPECT_EQ(refused.error().message(),
            "SQL text contains a NUL byte (0x00) at byte offset 13; remove it and run the statement again");
  EXPECT_FALSE(refuse_nul_in_sql(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace zevrindb::core
