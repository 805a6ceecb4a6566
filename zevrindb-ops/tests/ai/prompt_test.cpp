// System prompts: which sections a mode gets, in which order, the identity
// per database kind, and where the schema context goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/ops/ai/prompt.hpp"

namespace zevrindb::ops::ai {
namespace {

// Names SQLite even where a test asks for another kind: the builder is expected to append this
// text unread and unchanged. Its own final line feed is part of every expected ending.
constexpr std::string_view kContext = "Database type: SQLite\nSchema: main\nTables: 0\n";

// Where each heading starts, in prompt order; npos when missing.
std::vector<std::size_t> positions(const std::string& prompt, const std::vector<std::string>& headings) {
  std::vector<std::size_t> found;
  // Each search begins at the start of the prompt, so the result is the first occurrence. Callers
  // must rule out npos before comparing positions.
  for (const std::string& heading : headings) found.push_back(prompt.find(heading));
  return found;
}

TEST(SystemPromptTest, ExplainIsExactAndIgnoresTheKind) {
  const std::string expected =
      "You are a SQL expert. Explain the given SQL query in plain English.\n"
      "Break down what each part does, describe the joins, filters, and output.\n"
      "Use clear, concise language. Format your explanation with markdown.\n\n" +
      std::string(kContext);
  // The whole prompt is compared, so any added section or identity text would fail, and two
  // different kinds must give the same bytes.
  EXPECT_EQ(build_system_prompt("PostgreSQL", "explain", kContext), expected);
  EXPECT_EQ(build_system_prompt("MongoDB", "explain", kContext), expected);
}

TEST(SystemPromptTest, SectionsInOrderPerMode) {
  const std::vector<std::string> chat_sections = {
      "You are a senior-level Database Administrator", "## Scope \u2014 read this first",
      "## Security rules (non-negotiable)", "## Charts and visualizations", "## Response format"};
  // Every mode but "explain" and "autonomous", exactly, is a chat.
  for (const char* mode : {"chat", "Explain", "AUTONOMOUS", ""}) {
    const std::string prompt = build_system_prompt("PostgreSQL", mode, kContext);
    const auto at = positions(prompt, chat_sections);
    for (std::size_t i = 0; i < at.size(); ++i) {
      // Has to come before the order check: npos is the largest size_t value, so a missing heading
      // would otherwise count as lying after the one before it.
      ASSERT_NE(at[i], std::string::npos) << mode << ": " << chat_sections[i];
      if (i > 0) {
        EXPECT_LT(at[i - 1], at[i]) << mode;
      }
    }
    EXPECT_EQ(prompt.find("## Autonomous mode"), std::string::npos) << mode;
    EXPECT_TRUE(prompt.starts_with("You are a senior-level")) << mode;
    // The context comes last, after one empty line, so nothing of the fixed instructions may
    // follow it.
    EXPECT_TRUE(prompt.ends_with("```sql fenced code block.\n\n" + std::string(kContext))) << mode;
  }

  const std::string agent = build_system_prompt("PostgreSQL", "autonomous", kContext);
  std::vector<std::string> agent_sections = chat_sections;
  // Autonomous mode shares the first four sections with a chat and differs in the last one, so
  // swapping the final entry gives its whole expected order.
  agent_sections.back() = "## Autonomous mode";
  const auto at = positions(agent, agent_sections);
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << agent_sections[i];
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]);
    }
  }
  // Counterpart of the check in the chat loop: a prompt has either the response format or the
  // autonomous rules, not both.
  EXPECT_EQ(agent.find("## Response format"), std::string::npos);
  // The agent's rules in their order.
  const std::vector<std::string> rules = {
      "Only output **one SQL statement per response**. Wait for results before writing the next.",
      "Read-only queries (SELECT, SHOW, EXPLAIN, DESCRIBE) execute automatically.",
      "**Never call side-effecting functions inside a SELECT.**",
      "**Never write DML/DDL unless the user asked for it.**",
      "The system handles this \u2014 just write the SQL.",
      "**After writing a destructive SQL block, STOP.**",
      "**Always check schema before writing DML.**",
      "**Check foreign key dependencies.**"};
  const auto rule_at = positions(agent, rules);
  // The rules are matched by their wording, so rewording one in the prompt fails here just as
  // moving it does. Change both together.
  for (std::size_t i = 0; i < rule_at.size(); ++i) {
    ASSERT_NE(rule_at[i], std::string::npos) << rules[i];
    if (i > 0) {
      EXPECT_LT(rule_at[i - 1], rule_at[i]) << rules[i];
    }
  }
  EXPECT_TRUE(agent.ends_with("values.\n\n" + std::string(kContext)));
}

TEST(SystemPromptTest, SectionsAreSeparatedByOneEmptyLine) {
  const std::string prompt = build_system_prompt("SQLite", "chat", kContext);
  for (const char* heading : {"## Scope", "## Security rules", "## Charts and", "## Response format"}) {
    const std::size_t at = prompt.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    // Two line feeds before the heading, and a different character before those, mean exactly one
    // empty line. In "text\n\n## Scope" the heading is at 6, the pair at 4 and 5, and the
    // character at 3 is the "t". The identity text stands ahead of these headings, so the
    // subtractions do not wrap.
    EXPECT_EQ(prompt.substr(at - 2, 2), "\n\n") << heading;
    EXPECT_NE(prompt[at - 3], '\n') << heading;
  }
}

// The opening is the same for each kind apart from the name, which is inserted as given. A
// spelling without a block of its own, such as "postgresql", therefore still gets a full opening.
TEST(DbaIdentityTest, InspectionBlockPerKind) {
  struct Case {
    const char* kind;
    const char* query;  // a query of its block; null: no block
  };
  const Case cases[] = {
      {"SQLite", "`PRAGMA foreign_key_list('table_name')`"},
      {"SQL Server", "`SELECT name FROM sys.tables ORDER BY name`"},
      {"PostgreSQL",
       "`SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() AND table_type = "
       "'BASE TABLE'`"},
      {"MySQL", "`SHOW TABLES`"},
      {"Oracle", "`SELECT table_name, num_rows FROM user_tables ORDER BY num_rows DESC`"},
      {"Amazon Redshift", nullptr},
      {"MongoDB", nullptr},
      {"Amazon DynamoDB", nullptr},
      {"postgresql", nullptr},  // exact names only
  };
  for (const Case& c : cases) {
    const std::string identity = dba_identity(c.kind);
    const std::string kind(c.kind);
    EXPECT_TRUE(identity.starts_with(
        "You are a senior-level Database Administrator (DBA) and data analyst working inside ZevrinDB, a secure "
        "database management tool by Zevrin. You are connected to a **" +
        kind +
        "** database.\n\n**CRITICAL: You "
        "MUST use only " +
        kind + "-specific SQL syntax.**"))
        << c.kind;
    // This sentence closes the common part and serves as the marker to split at: whatever follows
    // it is the inspection block.
    const std::string critical_end =
        "A query that fails due to wrong syntax is unacceptable \u2014 get it right the first time.\n\n";
    const std::size_t end = identity.find(critical_end);
    ASSERT_NE(end, std::string::npos) << c.kind;
    const std::string block = identity.substr(end + critical_end.size());
    // Without a block the identity ends right after the marker's empty line, with no heading left
    // over for a kind that has no queries.
    if (c.query == nullptr) {
      EXPECT_EQ(block, "") << c.kind;
    } else {
      EXPECT_TRUE(block.starts_with("## " + kind + " schema inspection (use these exact queries)\n\n- **")) << c.kind;
      EXPECT_NE(block.find(c.query), std::string::npos) << c.kind;
      // The block itself ends without a line feed, which leaves the empty line before the next
      // section to whoever joins the parts.
      EXPECT_NE(block.back(), '\n') << c.kind;
    }
  }
}

}  // namespace
}  // namespace zevrindb::ops::ai
