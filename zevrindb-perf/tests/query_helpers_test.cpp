/*
 * Checks the helpers that turn driver results into plain text, look cells up by column name,
 * recognise permission errors and vet input such as hours, counts and pids. Results flow from
 * cell_text and text_table, where a NULL becomes an empty string, to cell and non_empty_cell,
 * which read a row by name. Most tests run a list of cases through one helper and print the case's
 * name or input on failure, so a new rule usually needs just one more entry.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf {
namespace {

using core::CellValue;

// Doubles are written without an exponent, however many digits that takes: 1e20 becomes a 1 with
// twenty zeros, and 1.0 drops its fraction. NULL renders as an empty string, so the text alone
// cannot tell it from an empty text cell.
TEST(CellText, RendersEveryCellKind) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    CellValue cell;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null", CellValue::null(), ""},
      {"true", CellValue::boolean(true), "true"},
      {"false", CellValue::boolean(false), "false"},
      {"negative integer", CellValue::integer(-42), "-42"},
      {"whole double", CellValue::floating(1.0), "1"},
      {"fraction", CellValue::floating(0.1), "0.1"},
      {"large double without exponent", CellValue::floating(1e20), "100000000000000000000"},
      {"small double without exponent", CellValue::floating(1.5e-7), "0.00000015"},
      {"not a number", CellValue::floating(std::nan("")), "NaN"},
      {"infinity", CellValue::floating(inf), "inf"},
      {"minus infinity", CellValue::floating(-inf), "-inf"},
      {"text unchanged", CellValue::text(" a\tb "), " a\tb "},
      {"JSON string keeps its quotes", CellValue::json(core::json::JsonValue("x")), "\"x\""},
      {"JSON object compact", CellValue::json(*core::json::parse(R"({"a": [1, 2]})")), R"({"a":[1,2]})"},
      {"bytes", CellValue::bytes({0x0A, 0xFF}), "0x0AFF"},
      {"no bytes", CellValue::bytes({}), "0x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell_text(c.cell), c.expected) << c.name;
  }
}

TEST(TextTable, OnlyARowSetHasColumnsAndRows) {
  core::QueryResult rows;
  // Just the names are set, since they are all that the text table takes over from a column.
  for (const char* name : {"pid", "query"}) rows.columns.emplace_back().name = name;
  rows.rows.push_back({CellValue::integer(7), CellValue::null()});
  const TextTable table = text_table(core::ExecutionResult{rows});
  EXPECT_EQ(table.columns, (std::vector<std::string>{"pid", "query"}));
  EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{{"7", ""}}));

  // A statement result and a document result have no row set; they give an empty table rather than
  // an error, so callers can loop over it without asking for the kind first.
  for (const core::ExecutionResult& other :
       {core::ExecutionResult{core::StatementResult{3, 0}}, core::ExecutionResult{core::DocumentResult{}}}) {
    const TextTable empty = text_table(other);
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_TRUE(empty.rows.empty());
  }
}

TEST(Cell, MatchesNamesIgnoringAsciiCaseAndReadsShortRowsAsEmpty) {
  // Five columns but four cells in the row, so "query" lies past the row's end and reads as empty.
  // "STATE" and "state" both match a search for "state", and the earlier one supplies "active".
  // The bytes C3 89 and C3 A9 are the UTF-8 capital and small e with acute: they stay different
  // because only ASCII letters are folded, as "TAT" against "tat" shows.
  const std::vector<std::string> columns = {"Pid", "STATE", "state", "\xC3\x89tat", "query"};
  const std::vector<std::string> row = {"12", "active", "idle", "x"};
  struct Case {
    const char* name;
    std::string wanted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exact", "Pid", "12"},
      {"other case", "pid", "12"},
      {"first of two equal names wins", "state", "active"},
      {"non-ASCII bytes compare exactly", "\xC3\xA9tat", ""},
      {"non-ASCII bytes equal", "\xC3\x89TAT", "x"},
      {"column past the row's end", "query", ""},
      {"missing column", "usename", ""},
      {"prefix is not a match", "Pi", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell(columns, row, c.wanted), c.expected) << c.name;
  }
  // An empty cell turns into nullopt, whereas a single blank counts as content.
  EXPECT_EQ(non_empty_cell(columns, {"12", "", "", " "}, "state"), std::nullopt);
  EXPECT_EQ(non_empty_cell(columns, {"12", "", "", " "}, "\xC3\x89tat"), " ");  // never trimmed
}

// The wording may stand anywhere in the text, as the "Query failed: " prefixes show. The missing
// pg_stat_statements relation counts only with its name in quotes and complete: the same name with
// "_info" added, or without quotes, is an ordinary error.
TEST(IsPermissionError, KnowsTheServersWordingsCaseSensitively) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Query failed: permission denied for relation x", true},
      {"Query failed: ORA-01031: insufficient privileges", true},
      {"ORA-00942: table or view does not exist", true},
      {"Access denied for user 'u'@'%' (using password: YES)", true},
      {"must be member of role \"pg_monitor\"", true},
      {"The user lacks the VIEW SERVER STATE privilege", true},
      {"Query failed: relation \"pg_stat_statements\" does not exist", true},
      {"PERMISSION DENIED", false},
      {"relation \"pg_stat_statements_info\" does not exist", false},
      {"relation pg_stat_statements does not exist", false},
      {"Query failed: syntax error at or near \"SELEC\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_permission_error(c.text), c.expected) << c.text;
  }
}

// The bound is 365 * 24 = 8760 hours and is itself allowed, so 8761 is the first value refused. No
// value and 0 both pass. The largest 32-bit value checks that the message prints the number
// unchanged.
TEST(HoursBound, AllowsAYearAtMost) {
  EXPECT_TRUE(check_top_queries_hours_bound(std::nullopt));
  EXPECT_TRUE(check_top_queries_hours_bound(0));
  EXPECT_TRUE(check_top_queries_hours_bound(8760));
  for (const std::uint32_t hours : {8761u, 4294967295u}) {
    const auto refused = check_top_queries_hours_bound(hours);
    ASSERT_FALSE(refused);
    const auto* input = std::get_if<InvalidInput>(&refused.error());
    // get_if gives a null pointer when the error holds another alternative, so this must stop the
    // test before the message is read.
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->message, "'hours' must be <= 8760 (got " + std::to_string(hours) + ")");
  }
}

// The whole text has to be a number: "12a" gives 0, not 12, and a leading blank is refused as
// well. The largest 64-bit value is kept, while one more gives 0 instead of being clamped or
// wrapping round. A 0 can therefore mean unreadable text.
TEST(ParseCount, TakesASignAndDigitsOnly) {
  struct Case {
    std::string text;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"", 0},
      {"abc", 0},
      {"12a", 0},
      {" 12", 0},
      {"+", 0},
      {"+-5", 0},
      {"1.5", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_count(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The two rules accept different forms: "12345" passes as numeric but not as Oracle, which wants a
// comma as in "12,34". Signs, blanks and "1;drop" fail both.
TEST(PidRules, LetOnlyTheKindsFormsThrough) {
  struct Case {
    std::string pid;
    bool numeric;
    bool oracle;
  };
  const std::vector<Case> cases = {
      {"123", true, false}, {"", true, false},       {"12a", false, false},    {"+12", false, false},
      {"-1", false, false}, {"1 2", false, false},   {"1;drop", false, false}, {"12,34", false, true},
      {",", false, true},   {"12,a4", false, false}, {"12345", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_numeric_pid(c.pid), c.numeric) << '"' << c.pid << '"';
    EXPECT_EQ(is_oracle_pid(c.pid), c.oracle) << '"' << c.pid << '"';
  }
}

}  // namespace
}  // namespace zevrindb::perf
