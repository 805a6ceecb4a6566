// The scope check, the refusal and SQL extraction: pure text in, text out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zevrindb/ops/ai/extract_sql.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"

namespace zevrindb::ops::ai {
namespace {

// A fence line is read as opening or closing by turns, and only an opening one carries a tag to
// judge. That is why "ruby" right after the closing fence of a sql block passes.
TEST(ValidateResponseTest, JudgesOnlyTheTagsOfOpeningFences) {
  struct Case {
    const char* name;
    std::string answer;
    // The first tag that is not accepted, trimmed but in its original case; nullopt means the
    // answer may be shown. The whole rest of the line counts, so "sql Top customers" is refused
    // although it begins with an accepted tag.
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {"no fence", "Use an index on orders(user_id).", std::nullopt},
      {"untagged", "```\nselect 1\n```", std::nullopt},
      {"accepted tags in any case", "```JSON\n{}\n```\n```Chart\n{}\n```\n```PlainText\nx\n```\n```csv\na\n```",
       std::nullopt},
      {"sql, txt and text", "```sql\nselect 1\n```\n```txt\nx\n```\n```text\ny\n```", std::nullopt},
      {"bash refused", "Run this:\n```bash\nrm -rf /\n```", "bash"},
      {"first refused tag as written", "```sql\nselect 1\n```\n```Ruby\nputs 1\n```\n```bash\nls\n```", "Ruby"},
      {"unclosed block still judged", "```sql\nselect 1\n```\n```ruby\nputs 1", "ruby"},
      {"text after a closing fence is not a tag", "```sql\nselect 1\n```ruby\nmore words", std::nullopt},
      {"the whole line is the tag", "```sql Top customers\nselect 1\n```", "sql Top customers"},
      {"tag trimmed, ends at carriage return", "```  python  \r\nprint(1)\r\n```", "python"},
      {"fence at the very end", "text ```", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_response(c.answer), c.refused) << c.name;
  }
}

// The sentence is fixed apart from the kind, which is inserted between the bold marks.
TEST(CannedRefusalTest, NamesTheKind) {
  EXPECT_EQ(canned_refusal("PostgreSQL"),
            "I'm a database assistant focused on **PostgreSQL** \u2014 SQL, schema design, performance tuning, and "
            "troubleshooting for your connected database. I can't help with application code in other languages. "
            "What can I help you with on your database?");
}

// A closed block tagged "sql" in lower case wins wherever it stands, and its trimmed content is
// taken without a keyword check. Failing that, an untagged candidate must begin with a query
// keyword, compared without regard to case.
TEST(ExtractSqlTest, TaggedBlockFirstThenAKeywordCheckedBlock) {
  struct Case {
    const char* name;
    std::string answer;
    // Only the beginning of a candidate is compared, so "WITHDRAW funds" passes for its WITH. With
    // "```SQL" the candidate starts with the tag itself, "SQL", which is no keyword, and nothing
    // is extracted.
    std::optional<std::string> sql;
  };
  const Case cases[] = {
      {"tagged block, no keyword check", "Here:\n```sql\n  EXPLAIN select 1;  \n```\nDone.", "EXPLAIN select 1;"},
      {"tagged block after an untagged one", "```\nnot sql\n```\n```sql\nselect 2\n```", "select 2"},
      {"untagged select", "```\nselect 1\n```", "select 1"},
      {"tag in capitals is part of the candidate", "```SQL\nselect 1\n```", std::nullopt},
      {"unterminated tagged block", "```sql\nselect 1", std::nullopt},
      {"unterminated tagged block falls back to an earlier closed one",
       "```\nWITH a AS (select 1) select * from a\n```\n```sql\nselect", "WITH a AS (select 1) select * from a"},
      {"prefix only: WITHDRAW", "```\nWITHDRAW funds\n```", "WITHDRAW funds"},
      {"prefix only: SELECTED", "```\nselected rows\n```", "selected rows"},
      {"untagged prose", "```\nhello world\n```", std::nullopt},
      {"json block", "```json\n{\"a\": 1}\n```", std::nullopt},
      {"no fence", "select 1", std::nullopt},
      {"no closing fence", "```\nselect 1", std::nullopt},
      {"no line feed after the fence", "```sql select 3```", "select 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_sql(c.answer), c.sql) << c.name;
  }
}

}  // namespace
}  // namespace zevrindb::ops::ai
