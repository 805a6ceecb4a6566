#include <gtest/gtest.h>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {
namespace {

TEST(AppendLimitSuffixTest, AddsTheClauseOnlyToUnlimitedSelects) {
  const std::pair<const char*, const char*> cases[] = {
      {"select * from t", "select * from t\nLIMIT 100"},
      {"  SELECT 1;;  ", "SELECT 1\nLIMIT 100"},
      // Leading comments do not hide the SELECT; the clause still goes last.
      {"-- c\nSELECT 1", "-- c\nSELECT 1\nLIMIT 100"},
      {"/* a */ /* b */\n  with x as (select 1) select * from x;",
       "/* a */ /* b */\n  with x as (select 1) select * from x\nLIMIT 100"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "WITH x AS (SELECT 1) SELECT * FROM x\nLIMIT 100"},
      {"SELECT * FROM t -- note", "SELECT * FROM t -- note\nLIMIT 100"},
      {"\n\tselect\n*\nfrom t\n", "select\n*\nfrom t\nLIMIT 100"},
      // Unicode: blanks trimmed and collapsed, full upper-casing ("ſ" is a long s).
      {"\u00a0\u2003\u017felect 1\u3000", "\u017felect 1\nLIMIT 100"},
      {"SELECTED", "SELECTED\nLIMIT 100"},
      {"select * from for_update", "select * from for_update\nLIMIT 100"},
      {"select 'LIMIT' from t", "select 'LIMIT' from t\nLIMIT 100"},
      // Unchanged.
      {"SELECT * FROM t limit 5", nullptr},
      {"select a as limit from t", nullptr},
      {"select * from (select 1 Limit 1) s", nullptr},
      {"select * from t\u00a0limit\u20035", nullptr},
      {"select * from t l\u0131mit 5", nullptr},
      {"SELECT * FROM t FETCH FIRST 5 ROWS ONLY", nullptr},
      {"select * from t fetch  next 5 rows only", nullptr},
      {"SELECT * FROM t FOR UPDATE", nullptr},
      {"select * from t for no key update", nullptr},
      {"select * from t\nfor share", nullptr},
      {"select * from t for key share", nullptr},
      {"select * from t lock in share mode", nullptr},
      {"SELECT * FROM t /* for update */", nullptr},  // words count wherever they stand
      {"UPDATE t SET a = 1", nullptr},
      {"  update t set a = 1", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      // A clause after several statements would limit only the last, or
      // stand alone: the engine caps those by reading instead.
      {"SELECT 1; ;", nullptr},
      {"SELECT 1; SELECT 2", nullptr},
      {"SELECT * FROM t; -- done", nullptr},
      {"-- limit of the report\nSELECT 1", nullptr},
      {"(SELECT 1) UNION (SELECT 2)", nullptr},
      {"/* unterminated SELECT 1", nullptr},
      {"# not a comment here\nSELECT 1", nullptr},
      {"-- c\nUPDATE t SET a = 1 RETURNING a", nullptr},
  };
  for (const auto& [sql, expected] : cases) {
    EXPECT_EQ(append_limit_suffix(sql, "LIMIT 100"), expected == nullptr ? sql : expected) << sql;
  }
  EXPECT_EQ(append_limit_suffix("select 1", "FETCH FIRST 7 ROWS ONLY"), "select 1\nFETCH FIRST 7 ROWS ONLY");
}

TEST(AppendLimitSuffixTest, ReadsLeadingCommentsAsTheDialectDoes) {
  struct Case {
    const char* sql;
    const SqlLexicalRules& rules;
    const char* expected;
  };
  const Case cases[] = {
      {"# note\nSELECT 1", kMysqlLexicalRules, "# note\nSELECT 1\nLIMIT 100"},
      {"-- note\nSELECT 1", kMysqlLexicalRules, "-- note\nSELECT 1\nLIMIT 100"},
      {"--note\nSELECT 1", kMysqlLexicalRules, nullptr},  // "--" needs a blank after it
      {"/*!40101 SET x = 1 */ SELECT 1", kMysqlLexicalRules, nullptr},
      {"/* a /* b */ c */ SELECT 1", kPostgresLexicalRules, "/* a /* b */ c */ SELECT 1\nLIMIT 100"},
      // Without nesting, "c */" is code: nothing is appended to it.
      {"/* a /* b */ c */ SELECT 1", kSqliteLexicalRules, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(append_limit_suffix(c.sql, "LIMIT 100", c.rules), c.expected == nullptr ? c.sql : c.expected) << c.sql;
  }
}

}  // namespace
}  // namespace zevrindb::core
