// The pure text work of the driver: which request carries a statement, the
// TOP (n) rewrite, literals, filter conditions and declared type names.
#include <gtest/gtest.h>

#include "first_result_set.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_mssql/literals.hpp"
#include "zevrindb/driver_mssql/schema.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::CellValue;
using core::FilterOperator;
using core::json::JsonValue;

// Calls value() straight away, so a malformed text in one of the tables below stops the test at
// that case.
JsonValue parse_json(std::string_view text) { return core::json::parse(text).value(); }

// Leading blanks and comments are skipped, then the start of the text decides and nothing after it
// is weighed: a WITH that ends in a DELETE still counts as Rows. An unclosed comment leaves no
// first word, so that text falls to Count, as does an empty one.
TEST(ClassifyDispatch, FirstWordAfterNoiseChoosesTheRequest) {
  struct Case {
    std::string_view sql;
    StatementDispatch want;
  };
  // The groups match differently. Rows words are plain prefixes, so "selected" and "sp_helpdb"
  // qualify. Batch words need a space after them: "CREATEVIEW" and "CREATE" followed by a tab both
  // end up as Count. BEGIN is Batch only in front of TRAN or TRANSACTION; a BEGIN that opens a
  // block is Count.
  const Case cases[] = {
      {"SELECT 1", StatementDispatch::Rows},
      {"  \t\n -- note\n/* block */ select 1", StatementDispatch::Rows},
      {"selected", StatementDispatch::Rows},
      {"with c as (select 1 as x) delete from t", StatementDispatch::Rows},
      {"EXEC sp_who", StatementDispatch::Rows},
      {"execute p", StatementDispatch::Rows},
      {"sp_helpdb", StatementDispatch::Rows},
      {"EXPLAIN select 1", StatementDispatch::Rows},
      {"SET NOCOUNT ON; SELECT * FROM t", StatementDispatch::Batch},
      {"use sales", StatementDispatch::Batch},
      {"BEGIN TRAN", StatementDispatch::Batch},
      {"begin transaction", StatementDispatch::Batch},
      {"COMMIT", StatementDispatch::Batch},
      {"rollback tran", StatementDispatch::Batch},
      {"SAVE TRANSACTION s", StatementDispatch::Batch},
      {"CREATE VIEW v AS SELECT 1 AS x", StatementDispatch::Batch},
      {"alter table t add c int", StatementDispatch::Batch},
      {"DROP TABLE t", StatementDispatch::Batch},
      {"truncate table t", StatementDispatch::Batch},
      {"GRANT SELECT ON t TO u", StatementDispatch::Batch},
      {"revoke select on t from u", StatementDispatch::Batch},
      {"DENY SELECT ON t TO u", StatementDispatch::Batch},
      {"CREATEVIEW", StatementDispatch::Count},
      {"CREATE\tVIEW v AS SELECT 1", StatementDispatch::Count},
      {" -- c\n/* b */ update t set a = 1", StatementDispatch::Count},
      {"INSERT INTO t VALUES (1)", StatementDispatch::Count},
      {"DECLARE @a int", StatementDispatch::Count},
      {"(SELECT 1)", StatementDispatch::Count},
      {"BEGIN SELECT 1 END", StatementDispatch::Count},
      {"MERGE t USING u ON 1=1 WHEN MATCHED THEN DELETE;", StatementDispatch::Count},
      {"", StatementDispatch::Count},
      {"-- only a comment", StatementDispatch::Count},
      {"/* unclosed select 1", StatementDispatch::Count},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_dispatch(c.sql), c.want) << c.sql;
}

// TOP goes behind DISTINCT or ALL where one follows SELECT, even across a comment, and otherwise
// directly behind SELECT, in front of any comment. With a leading WITH, it goes to the main SELECT
// after the parenthesised part, not to the one inside.
TEST(ApplyLimit, RewritesTheOutermostSelectOnly) {
  struct Case {
    std::string_view sql;
    std::uint32_t limit;
    std::string_view want;
  };
  // Outer blanks are trimmed and then one closing semicolon is removed: "t; ;" becomes "t; " with
  // its inner blank kept, and "t;  " becomes "t". Words such as UNION or top do not block the
  // rewrite inside quotes, brackets or parentheses. Of two statements only the first gets the
  // limit, and a limit of 0 is written out like any other.
  const Case cases[] = {
      {"select * from t", 100, "select TOP (100) * from t"},
      {"  SELECT DISTINCT a FROM t; ;", 5, "SELECT DISTINCT TOP (5) a FROM t; "},
      {"SELECT DISTINCT a FROM t;  ", 5, "SELECT DISTINCT TOP (5) a FROM t"},
      {"SELECT ALL a FROM t", 5, "SELECT ALL TOP (5) a FROM t"},
      {"SELECT /* c */ DISTINCT a", 5, "SELECT /* c */ DISTINCT TOP (5) a"},
      {"SELECT /* c */ a", 5, "SELECT TOP (5) /* c */ a"},
      {"WITH c AS (SELECT 1 AS x) SELECT x FROM c", 7, "WITH c AS (SELECT 1 AS x) SELECT TOP (7) x FROM c"},
      {"SELECT a AS [top] FROM t", 5, "SELECT TOP (5) a AS [top] FROM t"},
      {"SELECT a AS \"top\" FROM t", 5, "SELECT TOP (5) a AS \"top\" FROM t"},
      {"SELECT 'union' AS u FROM t", 5, "SELECT TOP (5) 'union' AS u FROM t"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u UNION SELECT d FROM v)", 5,
       "SELECT TOP (5) a FROM t WHERE b IN (SELECT c FROM u UNION SELECT d FROM v)"},
      {"SELECT a FROM t; SELECT b FROM u", 5, "SELECT TOP (5) a FROM t; SELECT b FROM u"},
      {"select 1", 0, "select TOP (0) 1"},
      // Header comments stay in front of the rewritten statement.
      {"-- monthly report\nSELECT a FROM t", 5, "-- monthly report\nSELECT TOP (5) a FROM t"},
      {" /* c */ -- d\n\tselect distinct a from t;", 5, "/* c */ -- d\n\tselect distinct TOP (5) a from t"},
      {"-- a\n/* b */ WITH c AS (SELECT 1 AS x) SELECT x FROM c", 7,
       "-- a\n/* b */ WITH c AS (SELECT 1 AS x) SELECT TOP (7) x FROM c"},
      {"SELECT x FROM (VALUES (1), (2)) AS v(x)", 5, "SELECT TOP (5) x FROM (VALUES (1), (2)) AS v(x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mssql_apply_limit(c.sql, c.limit), c.want) << c.sql;
}

// A text that already has TOP, OFFSET or FETCH, or that joins queries with UNION, INTERSECT or
// EXCEPT, is returned as it came. In T-SQL a TOP behind the first SELECT of a UNION would limit
// that branch alone, not the combined result.
TEST(ApplyLimit, LeavesTextsThatLimitThemselvesOrAreNoQuery) {
  // The scan is deliberately coarse in one direction: FETCH inside a comment and an unquoted
  // column alias top both block the rewrite, so the statement runs without a limit but keeps its
  // meaning. The last entry shows that an unchanged text also keeps its blanks and its semicolon.
  const std::string_view unchanged[] = {
      "-- c\nUPDATE t SET a = 1",
      "/* c */ SELECT 1 UNION SELECT 2",
      "(SELECT a FROM t)",
      "(SELECT 1) UNION (SELECT 2)",
      "UPDATE t SET a = 1",
      "INSERT INTO t SELECT 1",
      "EXEC p",
      "SELECT TOP 10 a FROM t",
      "SELECT a FROM t ORDER BY a OFFSET 5 ROWS",
      "SELECT 1 UNION SELECT 2",
      "SELECT a FROM t INTERSECT SELECT a FROM u",
      "SELECT a FROM t EXCEPT SELECT a FROM u",
      "SELECT a FROM t /* FETCH NEXT */",
      "SELECT a FROM t ORDER BY a OFFSET 0 ROWS FETCH FIRST 5 ROWS ONLY",
      "WITH c AS (SELECT 1 AS x) UPDATE t SET a = 1",
      "SELECT a AS top FROM t",
      "SELECTa FROM t",
      "  select 1 union all select 2 ;",
  };
  for (std::string_view sql : unchanged) EXPECT_EQ(mssql_apply_limit(sql, 5), sql) << sql;
}

// The position is a byte offset and the comparison ignores case. An underscore counts as part of a
// word, so "_select" does not match at 1, and a text shorter than the keyword is a plain mismatch.
TEST(MatchKeywordAt, NeedsWordBoundariesOnBothSides) {
  EXPECT_TRUE(match_keyword_at("select", 0, "SELECT"));
  EXPECT_TRUE(match_keyword_at("x(Select)", 2, "SELECT"));
  EXPECT_FALSE(match_keyword_at("_select", 1, "SELECT"));
  EXPECT_FALSE(match_keyword_at("selects", 0, "SELECT"));
  EXPECT_FALSE(match_keyword_at("sel", 0, "SELECT"));
  // The accented letter takes two bytes in UTF-8, so the keyword starts at offset 2. Bytes outside
  // ASCII count as boundaries here, on both sides.
  EXPECT_TRUE(match_keyword_at("\xC3\xA9select\xC3\xA9", 2, "SELECT"));
}

// Arrays and objects are written as compact JSON inside a text literal. Quotes are doubled after
// the JSON has been produced, so "it's" becomes it''s in the result. The N prefix makes the
// literal Unicode, which the umlaut and the Japanese characters need.
TEST(Literals, ValuesAreWrittenAsSqlServerReadsThem) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case cases[] = {
      {"null", "NULL"},
      {"true", "1"},
      {"false", "0"},
      {"-12", "-12"},
      {"0.5", "0.5"},
      {R"("O'Brien")", "N'O''Brien'"},
      {R"("Zürich 東京")", "N'Zürich 東京'"},
      {R"([1,"a"])", R"(N'[1,"a"]')"},
      {R"({"k":"it's"})", R"(N'{"k":"it''s"}')"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_value_literal(parse_json(c.json)).value(), c.want) << c.json;

  // The length of 3 is given explicitly, because a string built from the bare literal would end at
  // the NUL and hold just "a". Such text is refused with an error and is not cut short.
  const auto nul = sql_value_literal(JsonValue(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "Query failed: text values cannot contain NUL (0x00) characters");
}

// The same rules for cells that come typed from a result and not from JSON. Bytes become a
// hexadecimal constant, two digits per byte, and an empty value is still written as 0x.
TEST(Literals, CellsAreWrittenAsSqlServerReadsThem) {
  struct Case {
    CellValue cell;
    std::string_view want;
  };
  // The smallest 64-bit integer is spelled as a subtraction because its positive part,
  // 9223372036854775808, does not fit a long long literal. The number 1e21 must come out in full
  // digits, without an exponent.
  const Case cases[] = {
      {CellValue::null(), "NULL"},
      {CellValue::boolean(true), "1"},
      {CellValue::integer(-9223372036854775807LL - 1), "-9223372036854775808"},
      {CellValue::floating(0.5), "0.5"},
      {CellValue::floating(1e21), "1000000000000000000000"},
      {CellValue::text("O'Brien"), "N'O''Brien'"},
      {CellValue::json(parse_json(R"({"a":[1,2]})")), R"(N'{"a":[1,2]}')"},
      {CellValue::bytes({0x00, 0xFF, 0x1A}), "0x00FF1A"},
      {CellValue::bytes({}), "0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_value_to_sql(c.cell).value(), c.want) << c.want;
  EXPECT_FALSE(cell_value_to_sql(CellValue::text(std::string("\0", 1))));
}

// Surrounding blanks and case are ignored, but a name with a size, such as nvarchar(50), is not
// taken apart and falls to Other. Callers must therefore pass the bare type name to get the right
// class for filter values.
TEST(ColumnClasses, WholeBareNamesOnly) {
  struct Case {
    std::string_view name;
    ColumnClass want;
  };
  const Case cases[] = {
      {"nvarchar", ColumnClass::Text},         {" DateTimeOffset ", ColumnClass::Text},
      {"uniqueidentifier", ColumnClass::Text}, {"INT", ColumnClass::Integer},
      {"tinyint", ColumnClass::Integer},       {"money", ColumnClass::Numeric},
      {"real", ColumnClass::Numeric},          {"bit", ColumnClass::Boolean},
      {"rowversion", ColumnClass::Binary},     {"image", ColumnClass::Binary},
      {"nvarchar(50)", ColumnClass::Other},    {"sql_variant", ColumnClass::Other},
      {"hierarchyid", ColumnClass::Other},     {"", ColumnClass::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_mssql_type(c.name), c.want) << c.name;
}

// An unquoted value becomes part of the statement itself, so text loses its quotes only when every
// character fits the column's class. That is why "1; DROP TABLE t" on an integer column stays one
// quoted literal. JSON values that are not strings skip this test and are written by their own
// type.
TEST(FilterValues, TextIsUnquotedOnlyWhenTheWholeValueFitsTheClass) {
  struct Case {
    ColumnClass column_class;
    std::string_view json;
    std::string_view want;
  };
  // Integer takes an optional sign and at least one digit, after trimming, so "-" alone is quoted.
  // Numeric wants a complete finite number: ".5" passes, while "1e", "inf" and "NaN" do not.
  // Boolean knows words such as Yes in either case. Binary needs 0x and whole bytes: "0xA1B2" has
  // four digits and passes, "0xA1B" has three and is quoted.
  const Case cases[] = {
      {ColumnClass::Integer, R"("42")", "42"},
      {ColumnClass::Integer, R"(" -7 ")", "-7"},
      {ColumnClass::Integer, R"("+3")", "+3"},
      {ColumnClass::Integer, R"("4x2")", "N'4x2'"},
      {ColumnClass::Integer, R"("-")", "N'-'"},
      {ColumnClass::Integer, R"("1; DROP TABLE t")", "N'1; DROP TABLE t'"},
      {ColumnClass::Numeric, R"("12.50")", "12.50"},
      {ColumnClass::Numeric, R"("-1.5e3")", "-1.5e3"},
      {ColumnClass::Numeric, R"(".5")", ".5"},
      {ColumnClass::Numeric, R"("inf")", "N'inf'"},
      {ColumnClass::Numeric, R"("NaN")", "N'NaN'"},
      {ColumnClass::Numeric, R"("1.2.3")", "N'1.2.3'"},
      {ColumnClass::Numeric, R"("1e")", "N'1e'"},
      {ColumnClass::Boolean, R"("Yes")", "1"},
      {ColumnClass::Boolean, R"(" false ")", "0"},
      {ColumnClass::Boolean, R"("maybe")", "N'maybe'"},
      {ColumnClass::Boolean, "false", "0"},
      {ColumnClass::Binary, R"("0xA1B2")", "0xA1B2"},
      {ColumnClass::Binary, R"("0xA1B")", "N'0xA1B'"},
      {ColumnClass::Binary, R"("0x")", "N'0x'"},
      {ColumnClass::Binary, R"("0xZZ")", "N'0xZZ'"},
      {ColumnClass::Text, R"("42")", "N'42'"},
      {ColumnClass::Other, R"("it's")", "N'it''s'"},
      {ColumnClass::Other, "12", "12"},
      {ColumnClass::Text, "null", "NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_filter_value(c.column_class, parse_json(c.json)).value(), c.want) << c.json;
  }
}

// The column's class decides how each value is written, and the operator decides how many values
// there are. Column names are quoted in brackets, with a closing bracket doubled, so a]b turns
// into [a]]b].
TEST(WhereClause, ConditionsPerOperator) {
  // Columns missing from this map, such as name, are still filtered; their text is written as a
  // quoted literal.
  const ColumnClassMap classes = {
      {"qty", ColumnClass::Integer}, {"data", ColumnClass::Binary}, {"active", ColumnClass::Boolean}};
  struct Case {
    std::string column;
    FilterOperator op;
    std::string_view json;
    std::string_view want;
  };
  // List elements are formatted one by one, so "1", 2 and "x" on an integer column give 1, 2 and
  // N'x' side by side. The two NULL tests ignore the value they are given.
  const Case cases[] = {
      {"qty", FilterOperator::Eq, R"("42")", "[qty] = 42"},
      {"qty", FilterOperator::Eq, R"("4x2")", "[qty] = N'4x2'"},
      {"data", FilterOperator::Eq, R"("0xA1B2")", "[data] = 0xA1B2"},
      {"active", FilterOperator::NotEq, R"("Yes")", "[active] != 1"},
      {"deleted_at", FilterOperator::IsNull, R"("ignored")", "[deleted_at] IS NULL"},
      {"deleted_at", FilterOperator::IsNotNull, "null", "[deleted_at] IS NOT NULL"},
      {"name", FilterOperator::Like, R"("A%")", "[name] LIKE N'A%'"},
      {"qty", FilterOperator::In, R"(["1", 2, "x"])", "[qty] IN (1, 2, N'x')"},
      {"qty", FilterOperator::NotIn, R"([3])", "[qty] NOT IN (3)"},
      {"qty", FilterOperator::Between, R"(["1", "9"])", "[qty] BETWEEN 1 AND 9"},
      {"a]b", FilterOperator::Gt, "1", "[a]]b] > 1"},
  };
  for (const auto& c : cases) {
    const core::Filter filters[] = {{c.column, c.op, parse_json(c.json)}};
    auto where = build_where_clause(filters, classes);
    ASSERT_TRUE(where) << c.want << ": " << where.error().message();
    // Must hold before front() is called, which is undefined on an empty vector.
    ASSERT_EQ(where->size(), 1u);
    EXPECT_EQ(where->front(), c.want);
  }
}

// Each refusal is a query error raised while the text is built, before anything could be sent. An
// empty list is refused because IN () is not valid T-SQL, and a single value in place of an array
// is refused too, not wrapped.
TEST(WhereClause, RefusesWhatCannotBeWritten) {
  struct Case {
    FilterOperator op;
    std::string_view json;
    std::string_view message;
  };
  // The doubled backslash lets the JSON parser, not the C++ compiler, turn the escape into a real
  // NUL. The last case shows that elements of a list are checked like a single value.
  const Case cases[] = {
      {FilterOperator::ILike, R"("a%")", "ILIKE filter on column c is not available on SQL Server; use LIKE"},
      {FilterOperator::In, "[]", "IN filter on column c needs a non-empty JSON array of values"},
      {FilterOperator::NotIn, R"("1")", "NOT IN filter on column c needs a non-empty JSON array of values"},
      {FilterOperator::Between, "[1]", "BETWEEN filter on column c needs a JSON array of exactly two values"},
      {FilterOperator::Eq, "\"a\\u0000b\"", "text values cannot contain NUL (0x00) characters"},
      {FilterOperator::In, "[\"a\\u0000\"]", "text values cannot contain NUL (0x00) characters"},
  };
  for (const auto& c : cases) {
    const core::Filter filters[] = {{"c", c.op, parse_json(c.json)}};
    auto where = build_where_clause(filters, {});
    ASSERT_FALSE(where) << c.message;
    EXPECT_EQ(where.error().kind(), core::ErrorKind::Query);
    EXPECT_EQ(where.error().message(), "Query failed: " + std::string(c.message));
  }
}

// Paging by OFFSET needs an ORDER BY in T-SQL, so without a sort the statement orders by (SELECT
// NULL), which satisfies the syntax but promises no row order. The default options stand for the
// first page of 50 rows.
TEST(PageStatement, PagesSortsAndQuotes) {
  core::RowQueryOptions options;
  EXPECT_EQ(rows_statement("sales", "orders", "", options),
            "SELECT * FROM [sales].[orders]  ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY");
  // Pages count from 1, so page 3 of 25 rows skips (3 - 1) * 25 = 50 rows.
  options.page = 3;
  options.page_size = 25;
  options.sort = {{"name", core::SortDirection::Desc}, {"id", core::SortDirection::Asc}};
  EXPECT_EQ(rows_statement("dbo", "a]b", "WHERE [x] = 1", options),
            "SELECT * FROM [dbo].[a]]b] WHERE [x] = 1 ORDER BY [name] DESC, [id] ASC OFFSET 50 ROWS FETCH NEXT 25 "
            "ROWS ONLY");
  options.sort.clear();
  // Page 0 is treated as the first page; subtracting 1 from it unsigned would wrap around to a
  // huge offset.
  options.page = 0;
  EXPECT_EQ(rows_statement("dbo", "t", "", options),
            "SELECT * FROM [dbo].[t]  ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY");
  // The largest inputs give 4294967294 * 4294967295 = 18446744060824649730, which still fits an
  // unsigned 64-bit number but neither a signed one nor 32 bits, so the factors must be widened
  // before they are multiplied.
  options.page = 4294967295u;
  options.page_size = 4294967295u;
  EXPECT_EQ(rows_statement("dbo", "t", "", options),
            "SELECT * FROM [dbo].[t]  ORDER BY (SELECT NULL) OFFSET 18446744060824649730 ROWS FETCH NEXT 4294967295 "
            "ROWS ONLY");
}

// The arguments after the name are maximum length, precision and scale. The length is in bytes, so
// nvarchar with 100 is declared as 50 characters, whereas varchar with 20 stays 20. A length of -1
// means MAX, and 0 or none leaves the bare name.
TEST(FormatType, DeclarationsCarryTheirSizes) {
  using schema::mssql_format_type;
  const auto none = std::nullopt;
  EXPECT_EQ(mssql_format_type("nvarchar", 100, none, none), "nvarchar(50)");
  EXPECT_EQ(mssql_format_type("NVarChar", 100, none, none), "NVarChar(50)");
  EXPECT_EQ(mssql_format_type("varbinary", -1, none, none), "varbinary(MAX)");
  EXPECT_EQ(mssql_format_type("nvarchar", -1, none, none), "nvarchar(MAX)");
  EXPECT_EQ(mssql_format_type("char", 0, none, none), "char");
  EXPECT_EQ(mssql_format_type("char", none, none, none), "char");
  EXPECT_EQ(mssql_format_type("varchar", 20, none, none), "varchar(20)");
  // Decimal types are written with both numbers or with neither, and a precision of 0 counts as
  // missing. The time types take a scale from 0 to 7 and drop one outside that range, so 8 and -1
  // give the bare name.
  EXPECT_EQ(mssql_format_type("decimal", none, 18, 0), "decimal(18,0)");
  EXPECT_EQ(mssql_format_type("decimal", none, 18, none), "decimal");
  EXPECT_EQ(mssql_format_type("numeric", none, 0, 2), "numeric");
  EXPECT_EQ(mssql_format_type("datetime2", none, none, 7), "datetime2(7)");
  EXPECT_EQ(mssql_format_type("time", none, none, 0), "time(0)");
  EXPECT_EQ(mssql_format_type("datetimeoffset", none, none, 8), "datetimeoffset");
  EXPECT_EQ(mssql_format_type("time", none, none, -1), "time");
  // Types without a size in their declaration ignore whatever numbers come with them, including
  // the -1 that would mean MAX for nvarchar.
  EXPECT_EQ(mssql_format_type("int", 4, 10, 0), "int");
  EXPECT_EQ(mssql_format_type("xml", -1, none, none), "xml");
  EXPECT_EQ(mssql_format_type("my_type", 8, 1, 1), "my_type");
}

}  // namespace
}  // namespace zevrindb::driver_mssql
