/*
 * Checks how a SQL text is lexed when its dialect leaves some settings open, such as backslash
 * escapes or nested comments. lex_passes lists the combinations to try, DistinctCuts skips those
 * that cannot cut the text differently, and all_statements walks the statements of one pass after
 * another. statements_for_execution hands out separate pieces, or the whole text where the passes
 * disagree on the cuts or no statement is found.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "query/safety/distinct_cuts.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using core::BackslashMode;
using core::LexOptions;
using Texts = std::vector<std::string_view>;

TEST(LexPassesTest, CountsPerDialect) {
  const std::pair<const char*, core::SqlLexicalRules> dialects[] = {
      {"postgres", core::kPostgresLexicalRules}, {"redshift", core::kRedshiftLexicalRules},
      {"mysql", core::kMysqlLexicalRules},       {"sqlite", core::kSqliteLexicalRules},
      {"mssql", core::kMssqlLexicalRules},       {"oracle", core::kOracleLexicalRules},
      {"default", core::kDefaultLexicalRules},
  };
  // Matched to dialects by index, so both lists must change together. Each count is a product of
  // the open settings: Postgres has 3 backslash modes times 2 line-end settings, which is 6;
  // Redshift also leaves nested comments and escapes open, so 3 * 2 * 2 * 2 = 24.
  const std::size_t expected[] = {6, 24, 6, 2, 2, 2, 6};
  for (std::size_t i = 0; i < std::size(dialects); ++i) {
    const auto passes = lex_passes(dialects[i].second);
    EXPECT_EQ(passes.size(), expected[i]) << dialects[i].first;
    // Stops the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.front().backslash, BackslashMode::Off) << dialects[i].first;
    EXPECT_TRUE(passes.front().cr_ends_line_comment) << dialects[i].first;
  }
}

TEST(LexPassesTest, OrderNestsModeThenCommentsThenEscapesThenLineEnds) {
  const std::vector<LexOptions> postgres = {
      {BackslashMode::Off, true, true, true},          {BackslashMode::Off, true, true, false},
      {BackslashMode::SingleQuotes, true, true, true}, {BackslashMode::SingleQuotes, true, true, false},
      {BackslashMode::AllStrings, true, true, true},   {BackslashMode::AllStrings, true, true, false},
  };
  EXPECT_EQ(lex_passes(core::kPostgresLexicalRules), postgres);
  const auto redshift = lex_passes(core::kRedshiftLexicalRules);
  // The last setting changes fastest. Four passes use up the pairs of escapes and line ends, so
  // the fifth is the first to switch the comment setting, still with backslashes off.
  const std::vector<LexOptions> redshift_head = {
      {BackslashMode::Off, false, false, true}, {BackslashMode::Off, false, false, false},
      {BackslashMode::Off, false, true, true},  {BackslashMode::Off, false, true, false},
      {BackslashMode::Off, true, false, true},
  };
  EXPECT_EQ(std::vector<LexOptions>(redshift.begin(), redshift.begin() + 5), redshift_head);
}

// The passes the classifier scans: after each complete scan, the passes that
// agree with it on every setting it read are skipped.
std::vector<LexOptions> scanned_passes(std::string_view text, const core::SqlLexicalRules& rules) {
  std::vector<LexOptions> scanned;
  detail::DistinctCuts cuts(rules);
  while (const LexOptions* pass = cuts.next()) {
    scanned.push_back(*pass);
    // The result must be reported before the next call to next(), since it decides which later
    // passes are skipped. The callback returns true so that the scan runs to the end and the
    // dependence covers the whole text.
    cuts.scanned(*pass,
                 core::visit_statements(text, rules, *pass, [](core::StatementCut&) { return true; }).dependence);
  }
  return scanned;
}

TEST(DistinctCutsTest, ScansOnlyPassesThatMayCutDifferently) {
  // Nothing that any open setting reads: one scan of Redshift's 24 passes.
  EXPECT_EQ(scanned_passes("SELECT 'a'; /* b */ SELECT 2 -- c\n", core::kRedshiftLexicalRules).size(), 1u);
  // A backslash in a string: off, then single quotes (which also stands for all strings).
  const std::vector<LexOptions> backslash = {{BackslashMode::Off, false, false, true},
                                             {BackslashMode::SingleQuotes, false, false, true}};
  // MySQL has six passes, but the text has no line comment, so the line-end setting is not read
  // and does not double the scans.
  EXPECT_EQ(scanned_passes("SELECT 'a\\'; SELECT 2", core::kMysqlLexicalRules), backslash);
  // A carriage return in a line comment: both line-end passes.
  EXPECT_EQ(scanned_passes("SELECT 1 -- c\r\n", core::kSqliteLexicalRules).size(), 2u);
  // A backslash in an E string is read by no backslash mode: escapes on and off.
  EXPECT_EQ(scanned_passes("SELECT E'a\\''", core::kRedshiftLexicalRules).size(), 3u);
}

TEST(AllStatementsTest, PassAfterPass) {
  std::vector<std::string> seen;
  // Unlike DistinctCuts, this walk keeps passes that cut alike, so repeats are expected. Two
  // passes with backslashes off give two statements each and four escaping passes give one each: 2
  // * 2 + 4 = 8 views.
  for (const core::SqlStatement& statement : all_statements("SELECT 'a\\'; SELECT 2", core::kMysqlLexicalRules)) {
    seen.emplace_back(statement.normalized());
  }
  // Mode Off cuts twice (two line-end passes); the escaping modes see one literal.
  const std::vector<std::string> expected = {"SELECT ?", "SELECT 2", "SELECT ?", "SELECT 2",
                                             "SELECT ?", "SELECT ?", "SELECT ?", "SELECT ?"};
  EXPECT_EQ(seen, expected);
  auto none = all_statements("-- nothing", core::kRedshiftLexicalRules);
  EXPECT_TRUE(none.begin() == none.end());
}

TEST(StatementsForExecutionTest, PiecesOrTheWholeText) {
  struct Case {
    const char* dialect;
    core::SqlLexicalRules rules;
    std::string sql;
    std::vector<std::string> expected;  // empty: the whole input
  };
  const Case cases[] = {
      {"postgres", core::kPostgresLexicalRules, "SELECT 1; SELECT 2;", {"SELECT 1;", "SELECT 2;"}},
      {"postgres", core::kPostgresLexicalRules, "SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"oracle", core::kOracleLexicalRules, "SELECT 1 FROM dual;", {"SELECT 1 FROM dual"}},
      {"oracle", core::kOracleLexicalRules, "BEGIN NULL; END;", {"BEGIN NULL", "END"}},
      {"mysql", core::kMysqlLexicalRules, "SELECT 'a\\'; SELECT 2", {}},
      {"mysql", core::kMysqlLexicalRules, "SELECT 1 -- x\r; SELECT 2", {}},
      {"redshift", core::kRedshiftLexicalRules, "/* /* */ SELECT 1; */ SELECT 2", {}},
      {"redshift", core::kRedshiftLexicalRules, "SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"sqlite", core::kSqliteLexicalRules, "", {}},
      {"sqlite", core::kSqliteLexicalRules, "  -- only a comment\n ", {}},
      {"mssql", core::kMssqlLexicalRules, " SELECT [a;b] ;\n SELECT 2 ", {"SELECT [a;b] ;", "SELECT 2"}},
  };
  for (const Case& c : cases) {
    const Texts pieces = statements_for_execution(c.sql, c.rules);
    ASSERT_FALSE(pieces.empty()) << c.sql;
    if (c.expected.empty()) {
      ASSERT_EQ(pieces.size(), 1u) << c.dialect << ": " << c.sql;
      // Comparing pointers, not just characters, shows that the result is a view of the caller's
      // text and not a copy, so the text must outlive the pieces.
      EXPECT_EQ(pieces[0].data(), c.sql.data());
      EXPECT_EQ(pieces[0].size(), c.sql.size());
      continue;
    }
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.expected) << c.dialect << ": " << c.sql;
    for (const std::string_view piece : pieces) {
      EXPECT_GE(piece.data(), c.sql.data());
      EXPECT_LE(piece.data() + piece.size(), c.sql.data() + c.sql.size());
    }
  }
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
