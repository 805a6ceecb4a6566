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
  EXPECT_EQ(leading_comments_length("-- a\n (SELECT 1)", kDefaultLexicalRules), 6u);
  EXPECT_EQ(leading_noise_length("-- a\n (SELECT 1)", kDefaultLexicalRules), 7u);
}

TEST(SqlLeadTest, NulBytesAreRefusedWithTheirOffset) {
  EXPECT_TRUE(refuse_nul_in_sql("SELECT '\\0'"));
  const auto refused = refuse_nul_in_sql(std::string_view("DELETE FROM t\0 WHERE 1=0", 24));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::BadRequest);
  EXPECT_EQ(refused.error().message(),
            "SQL text contains a NUL byte (0x00) at byte offset 13; remove it and run the statement again");
  EXPECT_FALSE(refuse_nul_in_sql(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace zevrindb::core
