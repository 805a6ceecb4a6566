// The browser's and editor's SQL texts: quoting, literals, filters, keys,
// page and count statements, and the type check of table creation.
#include <gtest/gtest.h>

#include <limits>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_oracle/sql_text.hpp"

namespace zevrindb::driver_oracle {
namespace {

using core::CellValue;
using core::FilterOperator;
using core::json::JsonValue;

JsonValue json_of(const char* text) { return *core::json::parse(text); }

// Folds success and failure into one string, so a case table can hold expected SQL and expected
// errors in the same field. The "error: " prefix keeps a failure from matching a generated
// statement.
std::string text_or_error(const SqlResult<std::string>& result) {
  return result ? *result : "error: " + result.error().message();
}

TEST(OracleSqlTextTest, IdentifiersAndLiterals) {
  EXPECT_EQ(quote_oracle_ident("a\"b"), "\"a\"\"b\"");
  // The length 3 is needed: a view built from the bare literal would end at the NUL and hold only
  // a. Identifiers drop the NUL, while text values that contain one are refused below.
  EXPECT_EQ(quote_oracle_ident(std::string_view("a\0b", 3)), "\"ab\"");
  EXPECT_EQ(quote_oracle_ident(""), "\"\"");
  // Each part is quoted separately, which leaves the dot outside the quotes as the separator.
  // Quoted names keep their case in Oracle, so hr here is not HR.
  EXPECT_EQ(quote_oracle_qualified("hr", "emp"), "\"hr\".\"emp\"");

  // Shared by both tables of this test, so JSON values and cells must refuse a NUL in the same
  // words.
  const std::string nul_refused = "error: Query failed: text values cannot contain NUL (0x00) characters";
  struct JsonCase {
    const char* json;
    std::string literal;
  };
  // The number 1.50 must keep its trailing zero, so it is written from its source text and not
  // from a converted double. Arrays and objects become their JSON text inside one SQL string, with
  // single quotes doubled: it's turns into it''s.
  const JsonCase json_cases[] = {
      {"null", "NULL"},
      {"true", "1"},
      {"false", "0"},
      {"1.50", "1.50"},
      {"\"O'Brien\"", "'O''Brien'"},
      {"\"a\\u0000b\"", nul_refused},
      {"[1,\"x\"]", "'[1,\"x\"]'"},
      {"{\"k\":\"it's\"}", "'{\"k\":\"it''s\"}'"},
  };
  for (const JsonCase& c : json_cases)
    EXPECT_EQ(text_or_error(sql_value_literal(json_of(c.json))), c.literal) << c.json;

  // The smallest 64-bit integer comes from numeric_limits because C++ reads a written
  // -9223372036854775808 as a minus applied to a number that does not fit. The value 1e-7 is
  // expected in plain decimals, without an exponent.
  const std::pair<CellValue, std::string> cells[] = {
      {CellValue::null(), "NULL"},
      {CellValue::boolean(true), "1"},
      {CellValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {CellValue::floating(1.0), "1"},
      {CellValue::floating(1e-7), "0.0000001"},
      {CellValue::floating(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {CellValue::floating(-std::numeric_limits<double>::infinity()), "-inf"},
      {CellValue::text("it's"), "'it''s'"},
      {CellValue::text(std::string("a\0b", 3)), nul_refused},
      {CellValue::json(json_of("{\"k\":\"it's\"}")), "'{\"k\":\"it''s\"}'"},
      {CellValue::bytes({1, 2}), "NULL"},
  };
  for (const auto& [cell, literal] : cells) EXPECT_EQ(text_or_error(cell_value_to_sql(cell)), literal) << literal;
}

// A string is written bare only if all of it reads as a value of the column's class; otherwise it
// falls back to a quoted literal. That is why 1 OR 1=1 on a numeric column stays a string and
// cannot extend the condition.
TEST(OracleSqlTextTest, FilterValuesByColumnClass) {
  struct Case {
    ColumnClass column_class;
    const char* json;
    const char* written;
  };
  // Numeric strings lose outer blanks but keep sign and exponent as typed; inf and nan(1), which C
  // number parsing accepts, are still quoted. Binary needs 0x and then a non-empty, even run of
  // hex digits: 0xAbCd has four and becomes HEXTORAW('AbCd'), while 0xabc has three and stays
  // text. A JSON true is TRUE for a Boolean column but 1 for Other.
  const Case cases[] = {
      {ColumnClass::Numeric, "\" 42 \"", "42"},
      {ColumnClass::Numeric, "\"-1.5e3\"", "-1.5e3"},
      {ColumnClass::Numeric, "\"+7\"", "+7"},
      {ColumnClass::Numeric, "\"1 OR 1=1\"", "'1 OR 1=1'"},
      {ColumnClass::Numeric, "\"12abc\"", "'12abc'"},
      {ColumnClass::Numeric, "\"inf\"", "'inf'"},
      {ColumnClass::Numeric, "\"nan(1)\"", "'nan(1)'"},
      {ColumnClass::Numeric, "\"1e5 \"", "1e5"},
      {ColumnClass::Numeric, "\"--1\"", "'--1'"},
      {ColumnClass::Numeric, "3", "3"},
      {ColumnClass::Boolean, "\" Yes \"", "TRUE"},
      {ColumnClass::Boolean, "\"f\"", "FALSE"},
      {ColumnClass::Boolean, "\"maybe\"", "'maybe'"},
      {ColumnClass::Boolean, "\"\"", "''"},
      {ColumnClass::Boolean, "true", "TRUE"},
      {ColumnClass::Binary, "\"0xAbCd\"", "HEXTORAW('AbCd')"},
      {ColumnClass::Binary, "\"0xabc\"", "'0xabc'"},
      {ColumnClass::Binary, "\"0x\"", "'0x'"},
      {ColumnClass::Binary, "\"0xzz\"", "'0xzz'"},
      {ColumnClass::Text, "5", "5"},
      {ColumnClass::Text, "\"5\"", "'5'"},
      {ColumnClass::Other, "true", "1"},
      {ColumnClass::Other, "null", "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_or_error(format_filter_value(c.column_class, json_of(c.json))), c.written) << c.json;
  }
}

TEST(OracleSqlTextTest, WhereAndOrderClauses) {
  const ClassMap classes = {{"SAL", ColumnClass::Numeric}, {"NAME", ColumnClass::Text}};
  struct Case {
    std::vector<core::Filter> filters;
    std::string where;
  };
  // IS NULL and IS NOT NULL ignore the filter's value. List elements are formatted one by one by
  // the column's class, so "1", 2 and null on SAL give 1, 2, NULL. An empty array and a value that
  // is no array get the same message, and BETWEEN accepts exactly two elements.
  const Case cases[] = {
      {{}, ""},
      {{{"SAL", FilterOperator::Gt, JsonValue("1000")}}, "WHERE \"SAL\" > 1000"},
      // The map is keyed by exact text: another letter case is Other.
      {{{"sal", FilterOperator::Gt, JsonValue("1000")}}, "WHERE \"sal\" > '1000'"},
      {{{"NAME", FilterOperator::IsNull, JsonValue("ignored")}, {"SAL", FilterOperator::IsNotNull, JsonValue()}},
       "WHERE \"NAME\" IS NULL AND \"SAL\" IS NOT NULL"},
      {{{"NAME", FilterOperator::Like, JsonValue("A%")}}, "WHERE \"NAME\" LIKE 'A%'"},
      {{{"NAME", FilterOperator::ILike, JsonValue("a%")}}, "WHERE UPPER(\"NAME\") LIKE UPPER('a%')"},
      {{{"SAL", FilterOperator::In, json_of("[\"1\", 2, null]")}}, "WHERE \"SAL\" IN (1, 2, NULL)"},
      {{{"NAME", FilterOperator::NotIn, json_of("[\"a'b\"]")}}, "WHERE \"NAME\" NOT IN ('a''b')"},
      {{{"SAL", FilterOperator::Between, json_of("[\"10\", 20]")}}, "WHERE \"SAL\" BETWEEN 10 AND 20"},
      {{{"SAL", FilterOperator::In, json_of("[]")}},
       "error: Query failed: IN filter on column SAL needs a non-empty JSON array of values"},
      {{{"SAL", FilterOperator::NotIn, JsonValue("1")}},
       "error: Query failed: NOT IN filter on column SAL needs a non-empty JSON array of values"},
      {{{"SAL", FilterOperator::Between, json_of("[1, 2, 3]")}},
       "error: Query failed: BETWEEN filter on column SAL needs a JSON array of exactly two values"},
      {{{"NAME", FilterOperator::Eq, JsonValue(std::string("a\0", 2))}},
       "error: Query failed: text values cannot contain NUL (0x00) characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_or_error(build_where_clause(c.filters, classes)), c.where) << c.where;

  // No sort columns give an empty string and not a bare ORDER BY, so the result can be placed in a
  // statement unconditionally.
  EXPECT_EQ(build_order_clause({}), "");
  const std::vector<core::SortColumn> sort = {{"a", core::SortDirection::Asc}, {"B\"", core::SortDirection::Desc}};
  EXPECT_EQ(build_order_clause(sort), "ORDER BY \"a\" ASC, \"B\"\"\" DESC");
}

TEST(OracleSqlTextTest, KeysAndEditStatements) {
  // This form holds a value without a column name, so no condition can be built from it.
  const core::PrimaryKey single{CellValue::integer(1)};
  // A key without columns must be an error: an empty condition would leave an UPDATE or DELETE
  // with no row to single out.
  const core::PrimaryKey empty{core::PrimaryKey::Composite{}};
  // The null part has to become IS NULL, because in SQL a comparison K = NULL is never true and
  // the row would not be found.
  const core::PrimaryKey pair{core::PrimaryKey::Composite{{"ID", CellValue::integer(7)}, {"K", CellValue::null()}}};
  EXPECT_EQ(text_or_error(pk_where_clause(single)),
            "error: Query failed: Single-value PK not supported. Use Composite format with column names.");
  EXPECT_EQ(text_or_error(pk_where_clause(empty)), "error: Query failed: Primary key must have at least one column.");
  EXPECT_EQ(text_or_error(pk_where_clause(pair)), "\"ID\" = 7 AND \"K\" IS NULL");

  // Held by value, since the parsed JSON is a temporary that ends with this statement. The
  // statements below list the columns in the order written here, which is not alphabetical, so the
  // object must keep insertion order.
  const auto values = json_of(R"({"NAME":"it's","TAGS":["a"],"META":{"k":1},"OK":true})").as_object();
  // The table name arrives already quoted and goes into the statement unchanged; quoting it is the
  // caller's task.
  EXPECT_EQ(text_or_error(insert_statement("\"HR\".\"T\"", values)),
            "INSERT INTO \"HR\".\"T\" (\"NAME\", \"TAGS\", \"META\", \"OK\") VALUES ('it''s', '[\"a\"]', "
            "'{\"k\":1}', 1)");
  EXPECT_EQ(text_or_error(update_statement("\"HR\".\"T\"", pair, values)),
            "UPDATE \"HR\".\"T\" SET \"NAME\" = 'it''s', \"TAGS\" = '[\"a\"]', \"META\" = '{\"k\":1}', \"OK\" = 1 "
            "WHERE \"ID\" = 7 AND \"K\" IS NULL");
  EXPECT_EQ(text_or_error(delete_statement("\"HR\".\"T\"", pair)),
            "DELETE FROM \"HR\".\"T\" WHERE \"ID\" = 7 AND \"K\" IS NULL");
  EXPECT_EQ(text_or_error(insert_statement("\"HR\".\"T\"", json_of(R"({"N":"\u0000"})").as_object())),
            "error: Query failed: text values cannot contain NUL (0x00) characters");

  core::RowQueryOptions options;
  // Page 0 must give the same offset as the first page, 0, and not a negative one.
  options.page = 0;
  options.page_size = 25;
  // The three blanks before OFFSET are the separators around an empty WHERE and an empty ORDER BY.
  EXPECT_EQ(text_or_error(page_statement("\"HR\".\"T\"", options, {})),
            "SELECT * FROM \"HR\".\"T\"   OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY");
  // Pages count from 1, so page 3 with 25 rows a page skips (3 - 1) * 25 = 50 rows.
  options.page = 3;
  options.filters = {{"N", FilterOperator::Eq, JsonValue(1)}};
  options.sort = {{"N", core::SortDirection::Desc}};
  EXPECT_EQ(text_or_error(page_statement("\"HR\".\"T\"", options, {})),
            "SELECT * FROM \"HR\".\"T\" WHERE \"N\" = 1 ORDER BY \"N\" DESC OFFSET 50 ROWS FETCH NEXT 25 ROWS ONLY");
  EXPECT_EQ(text_or_error(count_statement("\"HR\".\"T\"", {}, {})), "SELECT COUNT(*) FROM \"HR\".\"T\" ");
}

// OFFSET paging needs an order without ties: rows that compare equal may change places between two
// queries and then show up twice or not at all.
TEST(OracleSqlTextTest, PagesFollowAKeyAndSkipLargeObjects) {
  // CODE is the only column that is not nullable, which makes its unique index usable as a key.
  // The lower-case blob checks that large objects are recognised in either letter case, as Oracle
  // cannot sort by them.
  const std::vector<core::Column> columns = {{"DOC", "CLOB", true, std::nullopt, false},
                                             {"N", "NUMBER", true, std::nullopt, false},
                                             {"CODE", "VARCHAR2", false, std::nullopt, false},
                                             {"PIC", "blob", true, std::nullopt, false}};
  // Runs the requested sort through ordered_page and renders the outcome as text, so each check
  // below compares a whole ORDER BY clause.
  const auto order_of = [&](const std::vector<core::Index>& indexes, std::vector<core::SortColumn> sort) {
    core::RowQueryOptions options;
    options.sort = std::move(sort);
    const OrderedPage page = ordered_page(options, columns, indexes);
    return build_order_clause(page.options.sort);
  };
  // No key: every column ORDER BY can take, LOBs left out.
  EXPECT_EQ(order_of({}, {}), "ORDER BY \"N\" ASC, \"CODE\" ASC");
  // A NOT NULL unique index is enough; the user's sort comes first.
  const std::vector<core::Index> unique = {{"UQ_CODE", {"CODE"}, true}};
  EXPECT_EQ(order_of(unique, {}), "ORDER BY \"CODE\" ASC");
  // N may hold equal values, so CODE follows it as the tie-breaker.
  EXPECT_EQ(order_of(unique, {{"N", core::SortDirection::Desc}}), "ORDER BY \"N\" DESC, \"CODE\" ASC");
  // Classes are read only for filters.
  core::RowQueryOptions filtered;
  filtered.filters = {{"N", FilterOperator::Eq, JsonValue(1)}};
  EXPECT_TRUE(ordered_page({}, columns, unique).classes.empty());
  // The map covers all four columns although the filter names only N.
  EXPECT_EQ(ordered_page(filtered, columns, unique).classes.size(), columns.size());
}

TEST(OracleSqlTextTest, TableCreationTypesAndKeys) {
  struct TypeCase {
    const char* type;
    bool valid;
  };
  // Type text enters the DDL unquoted, so it must match in full. Parentheses have to close and may
  // not nest, words are separated by one blank, a length unit is CHAR or BYTE, and nothing may
  // follow the type.
  const TypeCase types[] = {
      {"NUMBER(10,2)", true},
      {"VARCHAR2(100 CHAR)", true},
      {"VARCHAR2(100 BYTE)", true},
      {"TIMESTAMP(6) WITH LOCAL TIME ZONE", true},
      {"INTERVAL DAY(2) TO SECOND(6)", true},
      {"LONG RAW", true},
      {"SYS.XMLTYPE", false},
      {"NUMBER); DROP TABLE t; --", false},
      {"VARCHAR2(10) /* x */", false},
      {"NUMBER(10", false},
      {"NUMBER((1))", false},
      {"LONG  RAW", false},
      {"CHAR(1 WORD)", false},
      {"CLOB DEFAULT 'x'", false},
      {"", false},
  };
  for (const TypeCase& c : types) EXPECT_EQ(is_valid_oracle_type(c.type), c.valid) << c.type;

  const core::ColumnDefinition id{"id", "NUMBER(10)", std::nullopt, false, true};
  // The default x; drop does not appear in the expected statement and raises no error, whereas the
  // CURRENT_DATE of the next column is written out.
  const core::ColumnDefinition name{"Name", "VARCHAR2(50 CHAR)", std::string("x; drop"), false, false};
  const core::ColumnDefinition made{"made", "DATE", std::string("CURRENT_DATE"), true, false};
  const core::ColumnDefinition line{"line", "NUMBER", std::nullopt, false, true};
  // With one key column PRIMARY KEY stands beside the column and already implies NOT NULL, so id
  // gets no separate NOT NULL.
  const std::vector<core::ColumnDefinition> single = {id, name, made};
  EXPECT_EQ(text_or_error(create_table_statement("\"HR\".\"T\"", single)),
            "CREATE TABLE \"HR\".\"T\" (\"id\" NUMBER(10) PRIMARY KEY, \"Name\" VARCHAR2(50 CHAR) NOT NULL, \"made\" "
            "DATE DEFAULT CURRENT_DATE)");
  // A table can have only one primary key, so with two key columns the clause moves to the end and
  // names both.
  const std::vector<core::ColumnDefinition> composite = {id, line, made};
  EXPECT_EQ(text_or_error(create_table_statement("\"HR\".\"T\"", composite)),
            "CREATE TABLE \"HR\".\"T\" (\"id\" NUMBER(10) NOT NULL, \"line\" NUMBER NOT NULL, \"made\" DATE DEFAULT "
            "CURRENT_DATE, PRIMARY KEY (\"id\", \"line\"))");
  // Confirms that table creation applies the type check itself and reports the column and the
  // rejected text instead of returning a statement.
  const std::vector<core::ColumnDefinition> hostile = {{"a", "NUMBER); DROP TABLE t; --", std::nullopt, true, false}};
  EXPECT_EQ(text_or_error(create_table_statement("\"HR\".\"T\"", hostile)),
            "error: Query failed: Column a has an unsupported data type: NUMBER); DROP TABLE t; --");
  // Unlike the table names above, the schema name is passed in plain and quoted here, which
  // preserves its lower case.
  EXPECT_EQ(set_schema_statement("hr"), "ALTER SESSION SET CURRENT_SCHEMA = \"hr\"");
}

}  // namespace
}  // namespace zevrindb::driver_oracle
