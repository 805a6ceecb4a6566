/*
 * Tests the SQL lexer that cuts a text into statements and writes reduced views of each. Two entry
 * points are held against each other: split_statements returns a list whose views are written on
 * first read, while visit_statements hands one cut at a time to a callback, and its views serve as
 * the reference for the split. The scanner tests look lower down, at the segments of a text. The
 * dependence tests check which option settings a scan has read, which decides whether two option
 * sets give the same cut. The last tests compare the fast collapsing of blanks with simpler ways
 * to the same result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {
namespace {

// One row of the dialect table. Rules and options are separate because the same dialect is run
// under several options; an empty normalized list means that no statement may come out.
struct SplitCase {
  const char* name;
  SqlLexicalRules rules;
  LexOptions options;
  std::string text;
  std::vector<std::string> normalized;  // one entry per statement
};

// GoogleTest finds this overload through the argument's namespace and prints the case name on
// failure instead of the bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Copies the views into strings, so the result may outlive the statements. Reading normalized() is
// also what makes a split write its views.
std::vector<std::string> normalized_of(const std::vector<SqlStatement>& statements) {
  std::vector<std::string> out;
  for (const SqlStatement& s : statements) out.emplace_back(s.normalized());
  return out;
}

// Each set below changes one setting from the defaults, so a row that turns out differently points
// to that setting. A carriage return ends a line comment by default, which is why the last set
// switches it off.
constexpr LexOptions kPlain{};
constexpr LexOptions kNested{.nested_comments = true};
constexpr LexOptions kEscapes{.escape_strings = true};
constexpr LexOptions kSingleQuoteEscapes{.backslash = BackslashMode::SingleQuotes};
constexpr LexOptions kAllEscapes{.backslash = BackslashMode::AllStrings};
constexpr LexOptions kLineFeedOnly{.cr_ends_line_comment = false};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// One comparison covers cutting and masking: the list length is the number of statements, literals
// and quoted names become ?, runs of blanks, commas and parentheses become one blank, and ASCII
// letters are upper-cased.
TEST_P(SplitTest, CutsAndMasks) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(normalized_of(split_statements(c.text, c.rules, c.options)), c.normalized);
}

// Many rows run a text with a feature on and a similar one with it off. With escape strings on,
// E'a\'; b' is one literal, so the rest cuts into SELECT ? and SELECT 2. With them off, the quote
// after the backslash closes the literal, the semicolon cuts, and the last quote opens a literal
// that swallows the rest: SELECT E ? and B ?. Row names become test names through the generator at
// the end, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialects, SplitTest,
    ::testing::Values(
        SplitCase{"two_statements", kDefaultLexicalRules, kPlain, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"separator_in_literal", kDefaultLexicalRules, kPlain, "SELECT ';' AS x; -- done", {"SELECT ? AS X"}},
        SplitCase{"only_separators", kDefaultLexicalRules, kPlain, ";;", {}},
        SplitCase{"comment_and_separator", kDefaultLexicalRules, kPlain, "/* c */;", {}},
        SplitCase{"parentheses_only", kDefaultLexicalRules, kPlain, "( , )", {}},
        SplitCase{"empty", kDefaultLexicalRules, kPlain, "", {}},
        SplitCase{"count_star", kDefaultLexicalRules, kPlain, "select count(*) from t", {"SELECT COUNT * FROM T"}},
        SplitCase{"unterminated_string", kDefaultLexicalRules, kPlain, "SELECT 'abc; DROP TABLE t", {"SELECT ?"}},
        SplitCase{"unterminated_name", kDefaultLexicalRules, kPlain, "SELECT \"abc; DROP", {"SELECT ?"}},
        SplitCase{"unterminated_comment", kDefaultLexicalRules, kPlain, "SELECT 1 /* ; SELECT 2", {"SELECT 1"}},
        SplitCase{"doubled_quotes",
                  kDefaultLexicalRules,
                  kPlain,
                  "SELECT 'a'';b'; SELECT \"x\"\";y\"",
                  {"SELECT ?", "SELECT ?"}},
        SplitCase{"glued_number", kDefaultLexicalRules, kPlain, "SELECT 1from t", {"SELECT 1 FROM T"}},
        SplitCase{"glued_hex", kDefaultLexicalRules, kPlain, "SELECT 0x1Fz", {"SELECT 0X1F Z"}},
        SplitCase{"glued_exponent_without_digits", kDefaultLexicalRules, kPlain, "SELECT 1ex", {"SELECT 1 EX"}},
        SplitCase{"mssql_exponent_without_digits", kMssqlLexicalRules, kPlain, "SELECT 1e+x", {"SELECT 1E+ X"}},
        SplitCase{"decimal_and_exponent", kDefaultLexicalRules, kPlain, "SELECT 1.5e-3x", {"SELECT 1.5E-3 X"}},
        SplitCase{"unicode_space", kDefaultLexicalRules, kPlain, "SELECT\u3000a\u00a0,b\u2028", {"SELECT A B"}},
        SplitCase{"only_ascii_upper_cased", kDefaultLexicalRules, kPlain, "select stra\u00dfe", {"SELECT STRA\u00dfE"}},
        SplitCase{"invalid_utf8_passes", kDefaultLexicalRules, kPlain, "select \xff\xfe;", {"SELECT \xff\xfe"}},
        // PostgreSQL
        SplitCase{
            "pg_dollar_body", kPostgresLexicalRules, kNested, "SELECT $$a;b$$; SELECT 2", {"SELECT ?", "SELECT 2"}},
        SplitCase{"pg_dollar_tag",
                  kPostgresLexicalRules,
                  kNested,
                  "SELECT $f$ $$; $g$ $f$; SELECT 2",
                  {"SELECT ?", "SELECT 2"}},
        SplitCase{"pg_parameter", kPostgresLexicalRules, kNested, "SELECT $1", {"SELECT $1"}},
        SplitCase{"pg_lone_dollar", kPostgresLexicalRules, kNested, "SELECT $a; SELECT 2", {"SELECT $A", "SELECT 2"}},
        SplitCase{"pg_unterminated_dollar", kPostgresLexicalRules, kNested, "DO $x$ BEGIN; END", {"DO ?"}},
        SplitCase{"dollar_is_text_elsewhere", kMysqlLexicalRules, kPlain, "SELECT $$a;b$$", {"SELECT $$A", "B$$"}},
        SplitCase{"nested_comment_on", kPostgresLexicalRules, kNested, "/* a /* b */ c; */ SELECT 1", {"SELECT 1"}},
        SplitCase{"nested_comment_off", kPostgresLexicalRules, kPlain, "/* a /* b */ c */ SELECT 1", {"C */ SELECT 1"}},
        SplitCase{
            "escape_string", kPostgresLexicalRules, kEscapes, "SELECT E'a\\'; b'; SELECT 2", {"SELECT ?", "SELECT 2"}},
        SplitCase{
            "escape_string_off", kPostgresLexicalRules, kPlain, "SELECT E'a\\'; b'; SELECT 2", {"SELECT E ?", "B ?"}},
        SplitCase{
            "escape_string_after_dot", kPostgresLexicalRules, kEscapes, "SELECT t.e'a\\'; x'", {"SELECT T.E ?", "X ?"}},
        SplitCase{"escape_string_continues_after_line_break",
                  kPostgresLexicalRules,
                  kEscapes,
                  "SELECT E'a' -- c\n 'b;c'; SELECT 2",
                  {"SELECT ?", "SELECT 2"}},
        SplitCase{
            "escape_string_needs_line_break", kPostgresLexicalRules, kEscapes, "SELECT E'a' 'b;c'", {"SELECT ? ?"}},
        SplitCase{"redshift_dollar_and_escape",
                  kRedshiftLexicalRules,
                  kEscapes,
                  "SELECT $$a;b$$, E'\\';' ; SELECT 2",
                  {"SELECT ? ?", "SELECT 2"}},
        SplitCase{"redshift_without_escape_strings",
                  kRedshiftLexicalRules,
                  kPlain,
                  "SELECT E'\\';' ; SELECT 2",
                  {"SELECT E ?", "?"}},
        // Backslash modes
        SplitCase{"backslash_off", kMysqlLexicalRules, kPlain, "SELECT 'a\\'; SELECT 2", {"SELECT ?", "SELECT 2"}},
        SplitCase{
            "backslash_single_quotes", kMysqlLexicalRules, kSingleQuoteEscapes, "SELECT 'a\\'; SELECT 2", {"SELECT ?"}},
        SplitCase{"backslash_not_in_double_quotes",
                  kMysqlLexicalRules,
                  kSingleQuoteEscapes,
                  "SELECT \"a\\\"; SELECT 2",
                  {"SELECT ?", "SELECT 2"}},
        SplitCase{"backslash_all_strings", kMysqlLexicalRules, kAllEscapes, "SELECT \"a\\\"; SELECT 2", {"SELECT ?"}},
        SplitCase{"backslash_never_in_backticks",
                  kMysqlLexicalRules,
                  kAllEscapes,
                  "SELECT `a\\`; SELECT 2",
                  {"SELECT ?", "SELECT 2"}},
        // MySQL
        SplitCase{"mysql_dash_needs_space", kMysqlLexicalRules, kPlain, "SELECT 1 --x", {"SELECT 1 --X"}},
        SplitCase{"mysql_dash_comment", kMysqlLexicalRules, kPlain, "SELECT 1 -- x", {"SELECT 1"}},
        SplitCase{"mysql_dash_before_line_end", kMysqlLexicalRules, kPlain, "SELECT 1 --\n+2", {"SELECT 1 +2"}},
        SplitCase{"dash_comment_elsewhere", kDefaultLexicalRules, kPlain, "SELECT 1 --x", {"SELECT 1"}},
        SplitCase{"mysql_hash_comment", kMysqlLexicalRules, kPlain, "# c; d\nSELECT 1", {"SELECT 1"}},
        SplitCase{"hash_is_text_elsewhere", kPostgresLexicalRules, kNested, "SELECT a #- b", {"SELECT A #- B"}},
        SplitCase{
            "mysql_executable_comment", kMysqlLexicalRules, kPlain, "/*!40101 SET NAMES utf8 */", {"SET NAMES UTF8"}},
        SplitCase{"mysql_mariadb_executable_comment",
                  kMysqlLexicalRules,
                  kPlain,
                  "/*M!100100 SELECT 1; */ SELECT 2",
                  {"SELECT 1", "SELECT 2"}},
        SplitCase{"executable_comment_is_comment_elsewhere",
                  kPostgresLexicalRules,
                  kNested,
                  "/*!40101 SET NAMES utf8 */ SELECT 1",
                  {"SELECT 1"}},
        SplitCase{"mysql_backtick_name", kMysqlLexicalRules, kPlain, "SELECT `a;b` FROM t", {"SELECT ? FROM T"}},
        // SQL Server and SQLite
        SplitCase{"mssql_bracket_name", kMssqlLexicalRules, kNested, "SELECT [a;b]]c] FROM t", {"SELECT ? FROM T"}},
        SplitCase{"bracket_is_text_elsewhere", kPostgresLexicalRules, kNested, "SELECT a[1;2]", {"SELECT A[1", "2]"}},
        SplitCase{"sqlite_bracket_and_backtick", kSqliteLexicalRules, kPlain, "SELECT [a;b], `c;d`", {"SELECT ? ?"}},
        // Oracle
        SplitCase{
            "oracle_q_quote", kOracleLexicalRules, kPlain, "SELECT q'[it's; ok]' FROM dual", {"SELECT ? FROM DUAL"}},
        SplitCase{"oracle_nq_quote_same_delimiter",
                  kOracleLexicalRules,
                  kPlain,
                  "SELECT Nq'#a';b#' FROM dual",
                  {"SELECT ? FROM DUAL"}},
        SplitCase{"oracle_q_quote_multibyte_delimiter",
                  kOracleLexicalRules,
                  kPlain,
                  "SELECT q'\u00e9a';b\u00e9' FROM dual",
                  {"SELECT ? FROM DUAL"}},
        SplitCase{
            "q_quote_elsewhere", kPostgresLexicalRules, kNested, "SELECT q'[it's]' FROM dual", {"SELECT Q ? S] ?"}},
        SplitCase{"oracle_unterminated_q_quote", kOracleLexicalRules, kPlain, "SELECT q'(a; b", {"SELECT ?"}},
        // Line comment ends
        SplitCase{"carriage_return_ends_comment",
                  kDefaultLexicalRules,
                  kPlain,
                  "SELECT 1 -- c\r; SELECT 2",
                  {"SELECT 1", "SELECT 2"}},
        SplitCase{"carriage_return_inside_comment",
                  kDefaultLexicalRules,
                  kLineFeedOnly,
                  "SELECT 1 -- c\r; SELECT 2",
                  {"SELECT 1"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SqlStatementTest, TextSlicesExcludeAndIncludeTheTerminator) {
  // The outer white space, including the three-byte U+3000 at the end, belongs to neither slice.
  // The blank before the semicolon is part of text_with_terminator only.
  const std::string text = "  SELECT 1 ;\n\tSELECT 2\u3000";
  const auto statements = split_statements(text, kDefaultLexicalRules, {});
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0].text, "SELECT 1");
  EXPECT_EQ(statements[0].text_with_terminator, "SELECT 1 ;");
  EXPECT_EQ(statements[1].text, "SELECT 2");
  // Without a semicolon at its end, a statement has two equal slices.
  EXPECT_EQ(statements[1].text_with_terminator, "SELECT 2");
  for (const SqlStatement& s : statements) {
    // Slices of the input, not copies.
    EXPECT_GE(s.text.data(), text.data());
    EXPECT_LE(s.text_with_terminator.data() + s.text_with_terminator.size(), text.data() + text.size());
  }
}

TEST(SqlStatementTest, CopiesOutliveTheirSource) {
  // A statement copied during a visit keeps its views after the visit reuses
  // its storage; statements of a split stay whole after the list is gone.
  const std::string text = "SELECT \"long quoted name\" FROM a.b -- one\n; INSERT INTO t VALUES (1); DELETE FROM u";
  std::vector<SqlStatement> copied;
  visit_statements(text, kPostgresLexicalRules, {}, [&](StatementCut& cut) {
    copied.push_back(cut.views(StatementViews::All));
    return true;
  });
  SqlStatement kept;
  {
    const std::vector<SqlStatement> split = split_statements(text, kPostgresLexicalRules, {});
    EXPECT_EQ(copied, split);
    // The list dies with this block, so from here on the copy alone keeps the shared views alive.
    kept = split[0];
  }
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0].normalized(), "SELECT ? FROM A.B");
  // The plain normalized view masks a quoted name as ?, while this one writes its content out in
  // upper case.
  EXPECT_EQ(copied[0].normalized_names(), "SELECT LONG QUOTED NAME FROM A.B");
  // The stripped view keeps white space, so the blank after the previous semicolon is still there.
  EXPECT_EQ(copied[1].stripped(), " INSERT INTO t VALUES (1)");
  EXPECT_EQ(kept.normalized_qualified(), copied[0].normalized_qualified());
  // A comment turns into one blank: the blank before it, the one in its place and the line feed
  // give two blanks and a line feed.
  EXPECT_EQ(kept.stripped(), "SELECT \"long quoted name\" FROM a.b  \n");
}

TEST(SqlStatementTest, SplitViewsReadInAnyOrderOrFromThreadsMatchTheVisit) {
  // A split writes its views on first read, each view of every statement at
  // once: whichever view is read first, and from however many threads, each
  // statement reads as the visit writes it.
  const std::string text =
      "SELECT \"a . b\".c FROM s . t -- x\n; UPDATE \"q\" SET v = 'y' /* z */ WHERE s . t = 1.5;"
      " SELECT 1from t; /* only a comment */; INSERT INTO \"x.y\" VALUES (1)";
  std::vector<SqlStatement> visited;
  visit_statements(text, kPostgresLexicalRules, {}, [&](StatementCut& cut) {
    visited.push_back(cut.views(StatementViews::All));
    return true;
  });
  // The text has five pieces between its semicolons; the one that holds only a comment is dropped.
  ASSERT_EQ(visited.size(), 4u);
  using Read = std::string_view (SqlStatement::*)() const;
  // Pointers to the four readers let the loops below pick views by index and so vary which one is
  // read first.
  const std::array<Read, 4> reads = {&SqlStatement::normalized, &SqlStatement::normalized_names,
                                     &SqlStatement::normalized_qualified, &SqlStatement::stripped};
  // Must start sorted, since next_permutation stops after the last order: from here it goes
  // through all 24.
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    // A new split for each order, because only the first read of a split writes its views.
    const std::vector<SqlStatement> split = split_statements(text, kPostgresLexicalRules, {});
    ASSERT_EQ(split.size(), visited.size());
    for (const int k : order) {
      for (std::size_t i = 0; i < split.size(); ++i) {
        EXPECT_EQ((split[i].*reads[k])(), (visited[i].*reads[k])()) << "view " << k << ", statement " << i;
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));

  // Nothing reads a view of this split before the threads start, so the first reads are made by
  // the threads themselves.
  const std::vector<SqlStatement> shared = split_statements(text, kPostgresLexicalRules, {});
  std::vector<std::thread> threads;
  // One int per thread and not vector<bool>, whose elements share bytes, so that writing them from
  // several threads would be a data race.
  std::vector<int> matched(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another view, so that first reads meet.
      bool all = true;
      for (int k = 0; k < 4; ++k) {
        const Read read = reads[(t + k) % 4];
        for (std::size_t i = 0; i < shared.size(); ++i) all = all && (shared[i].*read)() == (visited[i].*read)();
      }
      matched[t] = all ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(matched, std::vector<int>(4, 1));

  // The views outlive the input (the text slices do not): they are read from the split's own copy.
  std::vector<SqlStatement> detached;
  {
    std::string input = text;
    detached = split_statements(input, kPostgresLexicalRules, {});
    // Keeps the length, so the same buffer is overwritten: a view that still pointed into the
    // input would now read x's instead of passing by luck.
    input.assign(input.size(), 'x');
  }
  ASSERT_EQ(detached.size(), visited.size());
  for (std::size_t i = 0; i < detached.size(); ++i) {
    for (const Read read : reads) EXPECT_EQ((detached[i].*read)(), (visited[i].*read)()) << "statement " << i;
  }

  // A statement moved out of the list keeps its views once the list is gone.
  std::vector<SqlStatement> split = split_statements(text, kPostgresLexicalRules, {});
  // Taken from the middle of the list, so the moved statement must find its own views among those
  // of its neighbours after clear().
  SqlStatement moved = std::move(split[1]);
  split.clear();
  EXPECT_EQ(moved, visited[1]);
}

TEST(SqlStatementTest, SplitViewsOfLongPiecesAndWideGapsMatchTheVisit) {
  // A split keeps each statement's pieces in a few bytes and reads them back
  // when a view is first read: pieces and gaps of every length, short and
  // long, come back exactly, as the visit writes them.
  struct Case {
    SqlLexicalRules rules;
    std::string text;
  };
  std::vector<Case> cases;
  // n sets the length of literals, names, comments and runs of separators alike, so pieces and
  // gaps grow together. Zero gives empty literals and empty quoted names.
  for (const std::size_t n : {0u, 1u, 29u, 30u, 31u, 32u, 157u, 158u, 159u, 160u, 16600u}) {
    const std::string run(n, 'k');
    // The dot is inside the quotes and so belongs to the name; with n = 1 the name is k.k, with n
    // = 0 it is a lone dot.
    const std::string dotted = run + "." + run;
    // Empty statements and comment-only statements are dropped, leaving a gap between the kept ones.
    const std::string gap = ";" + std::string(n, ';') + " /*" + run + "*/ ;" + std::string(n, ' ');
    cases.push_back({kPostgresLexicalRules, "SELECT '" + run + "', \"" + dotted + "\" FROM s . " + run + gap +
                                                "INSERT INTO \"" + run + "\" VALUES ($$" + run + "$$) -- " + run +
                                                "\n" + gap + "SELECT 1" + run + " /* a /* " + run + " */ */ x"});
    // The doubled bracket is part of the name, which goes on to .x]. The last name is never closed
    // and runs to the end of the text.
    cases.push_back({kMssqlLexicalRules, "SELECT [" + dotted + "], [" + run + "]].x] FROM t" + gap + "SELECT [" + run});
    // The name at the start is inside an executable comment and still counts as statement text
    // under the MySQL rules. The last string stays open.
    cases.push_back({kMysqlLexicalRules, "/*!40101 SET `" + run + "` = 1 */" + gap + "SELECT `" + dotted + "` # " +
                                             run + "\n" + gap + "SELECT \"" + run});
  }
  for (const Case& c : cases) {
    std::vector<SqlStatement> visited;
    visit_statements(c.text, c.rules, {}, [&](StatementCut& cut) {
      visited.push_back(cut.views(StatementViews::All));
      return true;
    });
    const std::vector<SqlStatement> split = split_statements(c.text, c.rules, {});
    ASSERT_EQ(split.size(), visited.size()) << c.text;
    for (std::size_t i = 0; i < split.size(); ++i) {
      EXPECT_EQ(split[i], visited[i]) << "statement " << i << " of " << c.text;
      // Equal text is not enough, as the pieces repeat: both slices must start at the same place
      // in the input, which a gap read back wrongly would shift.
      EXPECT_EQ(split[i].text.data(), visited[i].text.data()) << "statement " << i << " of " << c.text;
    }
  }
}

TEST(SqlStatementTest, SplitStatementsCopiedAndDroppedOnThreadsKeepTheirViews) {
  // The statements of one split share their views: copies made and dropped
  // on several threads at once keep them alive exactly as long as needed.
  const std::string text = "SELECT \"n\" FROM a -- x\n; UPDATE t SET v = 'y'; DELETE FROM u; INSERT INTO w VALUES (1)";
  std::vector<SqlStatement> split = split_statements(text, kPostgresLexicalRules, {});
  ASSERT_EQ(split.size(), 4u);
  const std::vector<std::string> normalized = {"SELECT ? FROM A", "UPDATE T SET V = ?", "DELETE FROM U",
                                               "INSERT INTO W VALUES 1"};
  std::vector<std::thread> threads;
  std::vector<int> matched(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      for (int round = 0; round < 200; ++round) {
        // Each round copies the whole list and drops it again, so four threads take and release
        // shares of the same views at once.
        const std::vector<SqlStatement> copies = split;
        // The list is const, so this is a copy despite its name. The index moves on each round and
        // differs between the threads.
        SqlStatement moved = copies[static_cast<std::size_t>((t + round) % 4)];
        all = all && moved.normalized() == normalized[static_cast<std::size_t>((t + round) % 4)];
      }
      matched[static_cast<std::size_t>(t)] = all ? 1 : 0;
    });
  }
  // Copies from the list while the threads may be copying too. That is fine as long as everyone
  // only reads the list.
  SqlStatement kept = split[2];
  // Moves from a copy of its own, not from the list, because the threads may still be reading the
  // list's elements.
  SqlStatement moved_from = split[3];
  const SqlStatement moved = std::move(moved_from);
  for (std::thread& thread : threads) thread.join();
  // Only after the joins, since the threads read this very list. The checks that follow then show
  // that kept and moved need no list.
  split.clear();
  EXPECT_EQ(matched, std::vector<int>(4, 1));
  EXPECT_EQ(kept.normalized(), normalized[2]);
  EXPECT_EQ(kept.stripped(), " DELETE FROM u");
  EXPECT_EQ(moved.normalized(), normalized[3]);
  // What a moved-from statement pointed into is no longer its own: it shows no views.
  EXPECT_EQ(moved_from.normalized(), "");  // NOLINT(bugprone-use-after-move)
}

TEST(SqlStatementTest, ViewsOfQuotedNamesAndComments) {
  struct Case {
    SqlLexicalRules rules;
    std::string text;
    // Four readings of one statement. normalized masks quoted names, names writes them out,
    // qualified also closes the blanks around the dots of a dotted name, and stripped is the
    // original text with comments turned into blanks.
    std::string normalized, names, qualified, stripped;
  };
  const Case cases[] = {
      {kMssqlLexicalRules, "SELECT [a;b] FROM t", "SELECT ? FROM T", "SELECT A;B FROM T", "SELECT A;B FROM T",
       "SELECT [a;b] FROM t"},
      {kOracleLexicalRules, "SELECT \"dbms_lock\".\"sleep\"(1)", "SELECT ? . ? 1", "SELECT DBMS_LOCK . SLEEP 1",
       "SELECT DBMS_LOCK.SLEEP 1", "SELECT \"dbms_lock\".\"sleep\"(1)"},
      {kDefaultLexicalRules, "SELECT \"a.b\", \"\" FROM t", "SELECT ? ? FROM T", "SELECT A.B FROM T", "SELECT ? FROM T",
       "SELECT \"a.b\", \"\" FROM t"},
      {kDefaultLexicalRules, "select s . t, s.t, s/**/./**/t, 1 . 5 -- x", "SELECT S . T S.T S . T 1 . 5",
       "SELECT S . T S.T S . T 1 . 5", "SELECT S.T S.T S.T 1 . 5", "select s . t, s.t, s . t, 1 . 5  "},
      {kDefaultLexicalRules, "SELECT 1from t", "SELECT 1 FROM T", "SELECT 1 FROM T", "SELECT 1 FROM T",
       "SELECT 1from t"},
      {kDefaultLexicalRules, "SELECT x. 5, a .b, 2. c", "SELECT X. 5 A .B 2. C", "SELECT X. 5 A .B 2. C",
       "SELECT X. 5 A.B 2. C", "SELECT x. 5, a .b, 2. c"},
      // Rejoining reads only the blanks beside a dot: runs of dots, a dot first or last, digits on either side.
      {kDefaultLexicalRules, "select a . . b, x.. y, a .", "SELECT A . . B X.. Y A .", "SELECT A . . B X.. Y A .",
       "SELECT A..B X..Y A.", "select a . . b, x.. y, a ."},
      {kDefaultLexicalRules, "select . a, b . .c", "SELECT . A B . .C", "SELECT . A B . .C", "SELECT.A B..C",
       "select . a, b . .c"},
      {kDefaultLexicalRules, "select 1a . b, a1 . 2b, q . 1", "SELECT 1 A . B A1 . 2 B Q . 1",
       "SELECT 1 A . B A1 . 2 B Q . 1", "SELECT 1 A.B A1. 2 B Q. 1", "select 1a . b, a1 . 2b, q . 1"},
      {kDefaultLexicalRules, "select \"s\" . \"t\" . u", "SELECT ? . ? . U", "SELECT S . T . U", "SELECT S.T.U",
       "select \"s\" . \"t\" . u"},
  };
  for (const Case& c : cases) {
    const auto statements = split_statements(c.text, c.rules, {});
    ASSERT_EQ(statements.size(), 1u) << c.text;
    EXPECT_EQ(statements[0].normalized(), c.normalized) << c.text;
    EXPECT_EQ(statements[0].normalized_names(), c.names) << c.text;
    EXPECT_EQ(statements[0].normalized_qualified(), c.qualified) << c.text;
    EXPECT_EQ(statements[0].stripped(), c.stripped) << c.text;
  }
}

TEST(ScannerTest, SegmentsCoverTheTextInOrder) {
  const std::string text = "SELECT 'a', \"b\" /* c */ 1x; -- d";
  const auto segments = Scanner::scan(text, kDefaultLexicalRules, {});
  using K = Segment::Kind;
  // Laid end to end these pieces give back the whole text, with quotes, comment marks and
  // separators included. 1x is cut into a glued number and plain text, which is where the
  // normalized view puts its blank.
  const std::vector<std::pair<K, std::string>> expected = {
      {K::Plain, "SELECT "}, {K::StringLiteral, "'a'"}, {K::Plain, ", "}, {K::QuotedName, "\"b\""},
      {K::Plain, " "},       {K::Comment, "/* c */"},   {K::Plain, " "},  {K::GluedNumber, "1"},
      {K::Plain, "x"},       {K::Separator, ";"},       {K::Plain, " "},  {K::Comment, "-- d"},
  };
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(segments[i].kind, expected[i].first) << i;
    EXPECT_EQ(segments[i].text, expected[i].second) << i;
  }
  // The name is the content without its quotes, while text keeps them.
  EXPECT_EQ(segments[3].name, "b");
  // The position is a byte offset from the start of the scanned text.
  EXPECT_EQ(segments[9].position, text.find(';'));
}

// The scan classifies the bytes ahead in blocks and finds the ends of quoted
// text and comments many bytes at a time: every construct cuts the same
// wherever it stands against those blocks. Each text is shifted by 0 to 80
// leading blanks; its statements keep their views and move with it.
TEST(ScannerTest, ConstructsCutAlikeAtEveryOffset) {
  struct Case {
    SqlLexicalRules rules;
    LexOptions options;
    std::string text;
    std::vector<std::string> normalized;
  };
  // Puts the end of a construct well away from its start, so that over the 80 shifts each end
  // meets the blocks at many different places.
  const std::string long_text(70, 'x');
  const Case cases[] = {
      {kDefaultLexicalRules,
       kPlain,
       "SELECT 'a;" + long_text + "''b' FROM t; SELECT 2",
       {"SELECT ? FROM T", "SELECT 2"}},
      {kDefaultLexicalRules, kPlain, "SELECT \"" + long_text + "\"\";\" FROM t;x", {"SELECT ? FROM T", "X"}},
      {kDefaultLexicalRules,
       kPlain,
       "SELECT 1 /* ;" + long_text + " */; -- ;" + long_text + "\nSELECT 2",
       {"SELECT 1", "SELECT 2"}},
      {kPostgresLexicalRules,
       kNested,
       "SELECT 1 /* a /*" + long_text + "*/ ; */ + 2; SELECT 3",
       {"SELECT 1 + 2", "SELECT 3"}},
      {kPostgresLexicalRules, kPlain, "SELECT 1 /* a /*" + long_text + "*/ ; */ + 2", {"SELECT 1", "*/ + 2"}},
      {kPostgresLexicalRules,
       kNested,
       "DO $body$ BEGIN; " + long_text + " END $body$; SELECT $1",
       {"DO ?", "SELECT $1"}},
      {kPostgresLexicalRules,
       kEscapes,
       "SELECT E'\\\\\\';" + long_text + "\\'' ; SELECT e'\\''",
       {"SELECT ?", "SELECT ?"}},
      {kMysqlLexicalRules,
       kSingleQuoteEscapes,
       "SELECT 'a\\';" + long_text + "\\\\'; SELECT \"\\\";\"",
       {"SELECT ?", "SELECT ?", "?"}},
      {kMysqlLexicalRules,
       kAllEscapes,
       "SELECT \"\\\";" + long_text + "\", `a\\`;b` # c;" + long_text + "\n;x",
       {"SELECT ? ?", "B ?"}},
      {kMysqlLexicalRules,
       kPlain,
       "/*!40101 SET a = 1; */ /*M!100100 SELECT 2 */ ; DELIMITER $$\nSELECT 3",
       {"SET A = 1", "SELECT 2", "DELIMITER $$ SELECT 3"}},
      {kMssqlLexicalRules,
       kNested,
       "SELECT [a;" + long_text + "]]b] FROM t\nGO\nSELECT 1e+;x",
       {"SELECT ? FROM T GO SELECT 1E+", "X"}},
      {kOracleLexicalRules,
       kPlain,
       "SELECT q'[it's;" + long_text + "]' FROM dual; SELECT nq'{;}' FROM dual",
       {"SELECT ? FROM DUAL", "SELECT ? FROM DUAL"}},
      {kSqliteLexicalRules,
       kPlain,
       "SELECT \u00e9;\u00e9 [\u00e9;]\u3000`\u00e9;` 1\u00e9;\u2028",
       {"SELECT \u00e9", "\u00e9 ? ? 1 \u00e9"}},
  };
  for (const Case& c : cases) {
    // The unshifted cut is checked against the table once; after that the shifted cuts only have
    // to agree with it.
    const std::vector<SqlStatement> unshifted = split_statements(c.text, c.rules, c.options);
    ASSERT_EQ(normalized_of(unshifted), c.normalized) << c.text;
    for (std::size_t shift = 1; shift <= 80; ++shift) {
      const std::string text = std::string(shift, ' ') + c.text;
      const std::vector<SqlStatement> shifted = split_statements(text, c.rules, c.options);
      ASSERT_EQ(shifted.size(), unshifted.size()) << shift << ": " << c.text;
      for (std::size_t i = 0; i < shifted.size(); ++i) {
        const SqlStatement& a = unshifted[i];
        const SqlStatement& b = shifted[i];
        EXPECT_EQ(b.normalized(), a.normalized()) << shift << ": " << c.text;
        EXPECT_EQ(b.normalized_names(), a.normalized_names()) << shift << ": " << c.text;
        EXPECT_EQ(b.normalized_qualified(), a.normalized_qualified()) << shift << ": " << c.text;
        // The added blanks show up only here, in the first statement: the stripped view keeps
        // white space, while the normalized views and the text slices drop it at the start.
        EXPECT_EQ(b.stripped(), i == 0 ? std::string(shift, ' ') + std::string(a.stripped()) : a.stripped()) << shift;
        EXPECT_EQ(b.text_with_terminator, a.text_with_terminator) << shift;
        // The two statements point into different strings, so offsets are compared instead of
        // addresses. A statement at offset 20 must be at 25 after a shift of 5.
        EXPECT_EQ(b.text.data() - text.data(), a.text.data() - c.text.data() + static_cast<std::ptrdiff_t>(shift));
      }
    }
  }
}

TEST(ScannerTest, ExecutableCommentOpenerAndCloserAreComments) {
  const std::string text = "/*!50003 SELECT 1 */";
  const auto segments = Scanner::scan(text, kMysqlLexicalRules, {});
  // The opener with its digits and the closer are comments of their own and the text between them
  // is plain, which is how the SQL inside reaches the statement.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].kind, Segment::Kind::Comment);
  EXPECT_EQ(segments[0].text, "/*!50003");
  EXPECT_EQ(segments[1].text, " SELECT 1 ");
  EXPECT_EQ(segments[2].kind, Segment::Kind::Comment);
  EXPECT_EQ(segments[2].text, "*/");
}

TEST(HasStatementSeparatorTest, ReadsTheDialectsSettledChoices) {
  struct Case {
    SqlLexicalRules rules;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {kOracleLexicalRules, "BEGIN NULL; END", true},
      {kOracleLexicalRules, "SELECT ';' FROM dual", false},
      {kOracleLexicalRules, "SELECT q'[;]' FROM dual", false},
      {kOracleLexicalRules, "SELECT 1 FROM dual -- ;", false},
      {kOracleLexicalRules, "SELECT 1 FROM dual -- c\r;", true},
      {kOracleLexicalRules, "SELECT \"a;b\" FROM dual", false},
      // No backslash escapes: the quote closes the literal.
      {kOracleLexicalRules, "SELECT 'a\\'; SELECT 1 FROM dual", true},
      {kPostgresLexicalRules, "SELECT $$;$$", false},
      {kPostgresLexicalRules, "/* /* */ ; */ SELECT 1", false},
      {kPostgresLexicalRules, "SELECT E'\\';'", false},
      // Redshift leaves nesting and escape strings open: both read as off.
      {kRedshiftLexicalRules, "/* /* */ ; */ SELECT 1", true},
      {kRedshiftLexicalRules, "SELECT E'\\';'", true},
      {kDefaultLexicalRules, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_statement_separator(c.text, c.rules), c.expected) << c.text;
}

// visit_statements hands over split_statements' statements one at a time,
// with the views asked for, and stops when told to.
TEST(VisitStatementsTest, SameStatementsAsSplitAndStopsWhenAsked) {
  // Three pieces, but the middle one holds only comments and reaches neither the list nor the
  // visitor.
  const std::string text = "SELECT 'a;b' FROM \"x.y\"; -- c\n/* only a comment */; UPDATE s . t SET [a] = 1";
  const auto expected = split_statements(text, kMssqlLexicalRules, {});
  ASSERT_EQ(expected.size(), 2u);
  std::vector<SqlStatement> seen;
  const VisitResult all = visit_statements(text, kMssqlLexicalRules, {}, [&](StatementCut& cut) {
    // Each call adds exactly one entry at its end, so the size of seen is the index of the current
    // statement.
    EXPECT_EQ(cut.text(), expected[seen.size()].text);
    EXPECT_EQ(cut.text_with_terminator(), expected[seen.size()].text_with_terminator);
    // Asked for one at a time and in another order, the views come out the same.
    cut.views(StatementViews::Stripped);
    cut.views(StatementViews::Qualified);
    seen.push_back(cut.views(StatementViews::All));
    return true;
  });
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(seen, expected);

  std::size_t visited = 0;
  // The refused statement has still been handed over, so one visit is counted, and complete is
  // false because the callback ended the scan.
  const VisitResult first = visit_statements(text, kMssqlLexicalRules, {}, [&](StatementCut&) {
    ++visited;
    return false;
  });
  EXPECT_FALSE(first.complete);
  EXPECT_EQ(visited, 1u);
}

// What a scan depended on: each setting is noted only where the text holds
// something that the setting reads.
// A visitor that already has a statement from an earlier scan has the scan
// pass over it: the statements after it, the executable-comment state they
// start in and the settings the whole cut read come out as without the skip.
TEST(VisitStatementsTest, KnownStatementsArePassedOver) {
  // Four statements come out. The escaped quote keeps 'a\'b' in one piece; SELECT 2 ends inside
  // the executable comment, so SELECT 3 starts in it and closes it; the empty piece between the
  // two semicolons is dropped before SELECT 4.
  const std::string text = "SELECT 'a\\'b'; /*!40101 SELECT 2; */ SELECT 3 -- c\r\n; ; SELECT 4";
  const LexOptions options{.backslash = BackslashMode::SingleQuotes};
  // start is the offset under which the scan later asks for the statement, and known is the
  // answer: where it ends, whether an executable comment is open there, and the settings it read.
  struct Seen {
    std::size_t start;
    std::string normalized;
    bool starts_in_executable_comment;
    KnownStatement known;
  };
  std::vector<Seen> all;
  const VisitResult whole = visit_statements(text, kMysqlLexicalRules, options, [&](StatementCut& cut) {
    // The first segment includes the blanks before the statement. The scan asks with that offset,
    // so the start of cut.text(), which lies past the blanks, would not match.
    const auto start = static_cast<std::size_t>(cut.segments().front().text.data() - text.data());
    all.push_back(Seen{start, std::string(cut.views(StatementViews::Normalized).normalized()),
                       cut.starts_in_executable_comment(),
                       KnownStatement{cut.end(), cut.ends_in_executable_comment(), cut.dependence()}});
    return true;
  });
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].normalized, "SELECT 2");
  EXPECT_TRUE(all[1].known.ends_in_executable_comment);
  EXPECT_TRUE(all[2].starts_in_executable_comment);
  // The literal of the first statement holds a backslash, and the line comment of the third holds
  // a carriage return, so each statement notes its own setting.
  EXPECT_TRUE(all[0].known.dependence.backslash_in_single_quotes);
  EXPECT_TRUE(all[2].known.dependence.cr_ends_line_comment);

  // Each choice of known statements: the others are handed over as before.
  for (unsigned known_set = 1; known_set < 16; ++known_set) {
    // Bit i of known_set marks statement i as known. The value 5 passes over the first and third
    // and hands over SELECT 2 and SELECT 4. Zero is left out, as it would repeat the full visit.
    std::vector<std::size_t> asked;
    std::vector<std::string> handed;
    const VisitResult result = visit_statements(
        text, kMysqlLexicalRules, options,
        [&](StatementCut& cut) {
          handed.emplace_back(cut.views(StatementViews::Normalized).normalized());
          return true;
        },
        [&](std::size_t start, bool in_executable_comment) -> const KnownStatement* {
          asked.push_back(start);
          for (std::size_t i = 0; i < all.size(); ++i) {
            if ((known_set >> i & 1u) != 0 && all[i].start == start) {
              // The state must also be right after a passed-over statement, where the scan can
              // only have it from ends_in_executable_comment.
              EXPECT_EQ(in_executable_comment, all[i].starts_in_executable_comment);
              // Points into all, which must therefore not grow or shrink while the scan runs.
              return &all[i].known;
            }
          }
          // No answer means that the scan cuts the statement itself and hands it to the visitor.
          return nullptr;
        });
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if ((known_set >> i & 1u) == 0) expected.push_back(all[i].normalized);
    }
    EXPECT_EQ(handed, expected) << known_set;
    // The settings read by passed-over statements have to be counted in, or the result would seem
    // independent of an option that did shape the cut.
    EXPECT_EQ(result.dependence, whole.dependence) << known_set;
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(asked.front(), 0u);
    // The questions go forward through the text, beginning at offset 0.
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
  }
}

TEST(LexDependenceTest, NotesEachSettingWhereItIsRead) {
  // The visitor asks for no views and never stops, so the result covers the whole text.
  auto dependence = [](const std::string& text, const SqlLexicalRules& rules, LexOptions options = {}) {
    return visit_statements(text, rules, options, [](StatementCut&) { return true; }).dependence;
  };
  // No backslash, no opener inside a comment, no E before a quote and no carriage return: the text
  // gives no setting a chance to matter.
  EXPECT_EQ(dependence("SELECT 'a', \"b\" FROM t -- c\n/* d */", kPostgresLexicalRules), LexDependence{});
  // Backslash escapes are off here and the setting is noted all the same: what counts is that its
  // value could change the cut, not which value it has.
  EXPECT_TRUE(dependence("SELECT 'a\\'", kMysqlLexicalRules).backslash_in_single_quotes);
  EXPECT_TRUE(dependence("SELECT \"a\\\"", kMysqlLexicalRules).backslash_in_double_quotes);
  // A backslash inside backticks or outside quotes is an ordinary character in each mode, so it
  // notes nothing.
  EXPECT_EQ(dependence("SELECT `a\\` FROM t WHERE x = 1 \\ 2", kMysqlLexicalRules), LexDependence{});
  EXPECT_TRUE(dependence("/* a /* b */ SELECT 1", kRedshiftLexicalRules).nested_comments);
  EXPECT_TRUE(dependence("/* a /* b */ */ SELECT 1", kRedshiftLexicalRules, {.nested_comments = true}).nested_comments);
  // Two comments one after the other do not nest; only an opener inside an open comment makes the
  // setting matter.
  EXPECT_FALSE(dependence("/* a */ SELECT /* b */ 1", kRedshiftLexicalRules).nested_comments);
  EXPECT_TRUE(dependence("SELECT E'x'", kRedshiftLexicalRules).escape_strings);
  // An e after a dot or at the end of a longer word does not start an escape string.
  EXPECT_FALSE(dependence("SELECT t.e'x', be'x'", kRedshiftLexicalRules).escape_strings);
  EXPECT_TRUE(dependence("SELECT 1 -- c\r\nSELECT 2", kSqliteLexicalRules).cr_ends_line_comment);
  // Here the carriage return is outside the comment, where it is plain white space under either
  // setting.
  EXPECT_FALSE(dependence("SELECT 1\r\n-- c\nSELECT 2", kSqliteLexicalRules).cr_ends_line_comment);
}

// Whatever a scan reads must be foreseen from the text's bytes: a setting
// left out would let the classifier drop what a later pass needs.
TEST(LexDependenceTest, PossibleDependenceForeseesEveryScan) {
  // The settings asked about. The forecast returns a part of these, so passing all five leaves
  // nothing out.
  const LexDependence every{true, true, true, true, true};
  const std::string texts[] = {
      "SELECT 'a\\'; SELECT \"b\\\" FROM t",
      "/* a /* b */ SELECT 1 */",
      "/*/* x */",
      "/*/",
      "SELECT E'x', e'y'",
      "E'\\'' x",
      "SELECT 1 -- c\r\nSELECT 2",
      "SELECT E'a' -- b\r\n 'c'",
      "/*!40101 SET a = '\\' */;",
      "SELECT 'a', \"b\" FROM t -- c\n/* d */",
  };
  const SqlLexicalRules dialects[] = {kPostgresLexicalRules, kRedshiftLexicalRules, kMysqlLexicalRules,
                                      kSqliteLexicalRules,   kMssqlLexicalRules,    kOracleLexicalRules};
  // True if each setting that was read had been foreseen. The opposite is not demanded: the
  // forecast sees bytes, not dialect or options, and may name a setting that a given scan never
  // reads.
  auto within = [](const LexDependence& read, const LexDependence& possible) {
    return (!read.backslash_in_single_quotes || possible.backslash_in_single_quotes) &&
           (!read.backslash_in_double_quotes || possible.backslash_in_double_quotes) &&
           (!read.nested_comments || possible.nested_comments) && (!read.escape_strings || possible.escape_strings) &&
           (!read.cr_ends_line_comment || possible.cr_ends_line_comment);
  };
  for (const std::string& text : texts) {
    const LexDependence possible = possible_dependence(text, every);
    for (const SqlLexicalRules& rules : dialects) {
      for (const BackslashMode backslash :
           {BackslashMode::Off, BackslashMode::SingleQuotes, BackslashMode::AllStrings}) {
        // The three low bits switch the three on/off settings: 5 means nested comments and
        // carriage-return ends on, escape strings off. With three backslash modes that makes 24
        // option sets for each dialect and text.
        for (const int bits : {0, 1, 2, 3, 4, 5, 6, 7}) {
          const LexOptions options{.backslash = backslash,
                                   .nested_comments = (bits & 1) != 0,
                                   .escape_strings = (bits & 2) != 0,
                                   .cr_ends_line_comment = (bits & 4) != 0};
          const LexDependence read =
              visit_statements(text, rules, options, [](StatementCut&) { return true; }).dependence;
          EXPECT_TRUE(within(read, possible)) << text << " backslash " << static_cast<int>(backslash) << " " << bits;
        }
      }
    }
  }
  // These two checks pick texts by index, so a new text belongs at the end of the list. The tenth
  // text contains nothing that a setting reads.
  EXPECT_EQ(possible_dependence(texts[9], every), LexDependence{});
  // The text has backslashes, but only nested comments were asked about, so nothing is reported.
  EXPECT_EQ(possible_dependence(texts[0], LexDependence{.nested_comments = true}), LexDependence{});
}

TEST(LexDependenceTest, SameCutComparesOnlyTheSettingsRead) {
  const LexOptions off{};
  const LexOptions single{.backslash = BackslashMode::SingleQuotes};
  const LexOptions all{.backslash = BackslashMode::AllStrings};
  const LexDependence none{};
  // If a scan read no setting, any two option sets cut the text alike.
  EXPECT_TRUE(none.same_cut(off, all));
  const LexDependence in_single{.backslash_in_single_quotes = true};
  // In single quotes a backslash escapes under both SingleQuotes and AllStrings, so only Off cuts
  // differently.
  EXPECT_FALSE(in_single.same_cut(off, single));
  EXPECT_TRUE(in_single.same_cut(single, all));
  const LexDependence in_double{.backslash_in_double_quotes = true};
  // In double quotes it escapes only under AllStrings, so Off and SingleQuotes agree and the pair
  // below does not.
  EXPECT_TRUE(in_double.same_cut(off, single));
  EXPECT_FALSE(in_double.same_cut(single, all));
  const LexDependence carriage{.cr_ends_line_comment = true};
  EXPECT_FALSE(carriage.same_cut(off, LexOptions{.cr_ends_line_comment = false}));
  // Settings that were not read may differ freely.
  EXPECT_TRUE(carriage.same_cut(off, LexOptions{.nested_comments = true, .escape_strings = true}));
}

// Each statement's dependence covers only its own bytes, and the executable
// comment state at its start is reported.
TEST(StatementCutTest, DependenceAndExecutableStatePerStatement) {
  const std::string text = "SELECT 'a\\'; SELECT 1; /*!40101 SET a = 1; SET b = 2 */; SELECT 2";
  std::vector<std::pair<bool, bool>> seen;  // backslash read, starts in an executable comment
  visit_statements(text, kMysqlLexicalRules, {}, [&](StatementCut& cut) {
    seen.emplace_back(cut.dependence().backslash_in_single_quotes, cut.starts_in_executable_comment());
    return true;
  });
  // One pair per statement. The third has the comment opener among its own bytes and so starts
  // outside it; the fourth follows a semicolon inside the comment and starts in it; the closer
  // belongs to the fourth, so the fifth is outside again.
  const std::vector<std::pair<bool, bool>> expected = {
      {true, false}, {false, false}, {false, false}, {false, true}, {false, false}};
  EXPECT_EQ(seen, expected);
}

TEST(CollapserTest, StrippedFromSegmentsEqualsStrippedCollapsed) {
  // These characters are treated like blanks in addition to white space, so quotes and brackets
  // around names vanish while the single quotes of literals stay.
  const Collapser labels("\"(),[]`");
  // Bytes past a statement's last segment (the next statements) are read by
  // the vector loop and must not reach its view.
  for (const std::string text : {"SELECT \"a\"(b),[c] /* x */ 'y  z'\u3000-- w\n FROM t", "  ", "/* only */",
                                 "SELECT 'a' ;SELECT b(c) /* d */ ;  e  ;update longer_name_here set x = 1"}) {
    visit_statements(text, kMssqlLexicalRules, {}, [&](StatementCut& cut) {
      std::string from_segments;
      // Collapses straight from the segments into the given string. The result must equal the
      // longer way, which writes the stripped view first and collapses that.
      labels.collapse_stripped_into(from_segments, cut.segments(), text);
      EXPECT_EQ(from_segments, labels(cut.views(StatementViews::Stripped).stripped())) << text;
      return true;
    });
  }
  // Literals are not masked at this level: 'x  y' keeps its quotes, but the blanks inside it
  // collapse and its letters are upper-cased as well.
  EXPECT_EQ(labels("  select \"a\"(b),[c]`d`\u00a0'x  y' "), "SELECT A B C D 'X Y'");
  EXPECT_EQ(collapse_with_separators("a;b ; c", ";"), "A B C");
}

TEST(CollapseViewTest, SeparatorsAndCase) {
  // U+2003 takes three bytes and U+0085 two; each counts as a single blank and merges with its
  // neighbours, and the blanks at both ends go.
  EXPECT_EQ(collapse_view("  a\t(b,c)\n\u2003d\u0085e  "), "A B C D E");
  // Only ASCII letters change case, so both accented letters keep their bytes.
  EXPECT_EQ(collapse_view("\u00e9t\u00e9"), "\u00e9T\u00e9");
  // Separators with nothing between them leave an empty text, not a single blank.
  EXPECT_EQ(collapse_view("( ) ,"), "");
  // A truncated sequence is not white space; its bytes pass through.
  EXPECT_EQ(collapse_view("a\xe2\x80 b"), "A\xe2\x80 B");
}

// The vector loop drops blanks sixteen bytes at a time, in the register or by
// starting the next block after a run; with more than eight separators the
// collapse goes byte by byte, which is the reference here (its extra bytes
// never occur in the texts). The texts hold runs of every length across block
// boundaries; the separator sets fill four and eight vector lanes.
TEST(CollapseViewTest, BlocksAgreeWithByteByByte) {
  // The first sets have 3 and 7 characters and stay within the vector limit of eight; their
  // partners have 13 and 15 and go byte by byte. A new piece must not contain one of the extra
  // characters, or the two results would rightly differ.
  const std::pair<std::string_view, std::string_view> sets[] = {
      {"(),", "(),!#%&+<=>?@"},
      {"\"(),[]`", "\"(),[]`!#%&+<=>"},
  };
  const std::string pieces[] = {"a",   "Zq",      ".",   " ",  "  ",  "\t\n", "(",      ", ",
                                ") (", "   \r  ", "x.y", "\"", "[b]", "`",    "\u2003", "\u00e9"};
  for (const auto& [separators, more] : sets) {
    const Collapser vector(separators);
    const Collapser bytewise(more);
    // A fixed seed and a generator written out here give the same texts on each run, so a failure
    // can be repeated. Unsigned overflow wraps around by definition.
    std::uint32_t state = 12345;
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      // Gives 0 to 39 pieces, each count 100 times in 4000 rounds, with the empty text among them.
      const int count = round % 40;
      for (int k = 0; k < count; ++k) {
        state = state * 1664525u + 1013904223u;
        // Takes higher bits because the low bits of such a generator have short periods: the
        // lowest four, enough for 16 pieces, would repeat after 16 steps.
        text += pieces[(state >> 16) % std::size(pieces)];
      }
      ASSERT_EQ(vector(text), bytewise(text)) << separators << ": " << text;
    }
  }
}

TEST(WhiteSpaceTest, AllTwentyFiveCodePointsAndNothingElse) {
  // The code points with the Unicode White_Space property. Look-alikes such as the zero-width
  // space U+200B are not among them and must be refused.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Writes UTF-8 of one to three bytes, which is enough as the loop below stops before 0x10000.
  // U+00A0 becomes C2 A0 and U+2003 becomes E2 80 83.
  auto encode = [](char32_t cp) {
    std::string out;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
  };
  std::size_t count = 0;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    // Surrogates have no valid UTF-8 form, so they are left out.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = encode(cp);
    const bool expected = std::find(std::begin(white), std::end(white), cp) != std::end(white);
    // Compared with the full length, so a match on only a part of the sequence does not pass for
    // white space.
    ASSERT_EQ(white_space_length(bytes, 0) == bytes.size(), expected) << std::hex << static_cast<unsigned>(cp);
    count += expected ? 1 : 0;
    // The x in front keeps the text from becoming empty, so this checks trimming at the end alone,
    // where a multibyte character has to be recognised from its last byte backwards or not at all.
    ASSERT_EQ(trim_white_space("x" + bytes), expected ? "x" : "x" + bytes);
  }
  // Guards the list itself: a code point entered twice would leave the count below 25.
  EXPECT_EQ(count, 25u);
}

// Unterminated constructs swallow the rest of a large text without failing.
TEST(SplitLimitsTest, MegabyteTextsOfUnterminatedConstructs) {
  // 1048576 semicolons, each of which would cut the text if the open construct let it through.
  const std::string filler(1 << 20, ';');
  // Each opener is paired with rules under which it does open something; under others the
  // semicolons after it would be separators.
  const std::pair<SqlLexicalRules, std::string> openers[] = {
      {kDefaultLexicalRules, "SELECT '"},    {kDefaultLexicalRules, "SELECT \""}, {kDefaultLexicalRules, "SELECT /*"},
      {kPostgresLexicalRules, "SELECT $q$"}, {kOracleLexicalRules, "SELECT q'["}, {kMssqlLexicalRules, "SELECT ["},
      {kMysqlLexicalRules, "SELECT `"},
  };
  for (const auto& [rules, opener] : openers) {
    const std::string text = opener + filler;
    const auto statements = split_statements(text, rules, {.nested_comments = true, .escape_strings = true});
    ASSERT_EQ(statements.size(), 1u) << opener;
    // The slice reaches the end of the input, also where the open construct is a comment.
    EXPECT_EQ(statements[0].text.size(), text.size());
  }
  // Deeply nested comment openers: a counter, not a stack.
  const std::string nested = [] {
    std::string s;
    // Makes 600000 bytes of openers without a single closer, which would exhaust a scanner that
    // recursed for each level.
    for (int i = 0; i < 300000; ++i) s += "/*";
    return s + "; SELECT 1";
  }();
  // The comment never closes, so the semicolon and SELECT 1 are inside it and no statement is
  // left.
  EXPECT_TRUE(split_statements(nested, kPostgresLexicalRules, {.nested_comments = true}).empty());
}

}  // namespace
}  // namespace zevrindb::core
