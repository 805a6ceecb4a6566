/*
 * Checks the SQLite driver's text helpers against tables of cases, each row pairing an input with
 * the exact result wanted. The column class links several of them: a declared type is sorted into
 * a class, a map gives each filter column its class, and the class decides whether a filter value
 * goes into the WHERE text bare or quoted. The remaining tests cover identifiers, paging and
 * sorting, column definitions, and the path that is opened or shown. Spacing and letter case
 * count, because results are compared whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "row_sql.hpp"
#include "sqlite_test_support.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using core::FilterOperator;
using core::json::JsonArray;
using core::json::JsonValue;

// An embedded double quote is doubled, so a"b becomes "a""b". The empty name still gives a pair of
// quotes rather than nothing.
TEST(SqliteDialectTest, QuotesIdentifiers) {
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_identifier(""), "\"\"");
  EXPECT_EQ(quote_identifier("plain"), "\"plain\"");
}

// Matching ignores letter case and accepts a length suffix, as in VARCHAR(20). BLOBINT holds both
// BLOB and INT and must come out as INTEGER, so the order of the rules matters. Types that fit no
// named group, NUMERIC among them, give "NULL", as do an empty and a null declaration.
TEST(SqliteDialectTest, NamesResultColumnTypesFromDeclaredTypes) {
  const struct {
    const char* declared;
    std::string_view name;
  } cases[] = {
      {"int4", "INTEGER"},
      {"INT8", "INTEGER"},
      {"Boolean", "BOOLEAN"},
      {"bool", "BOOLEAN"},
      {"date", "DATE"},
      {"time", "TIME"},
      {"timestamp", "DATETIME"},
      {"DATETIME", "DATETIME"},
      {"BIGINT", "INTEGER"},
      {"VARCHAR(20)", "TEXT"},
      {"clob", "TEXT"},
      {"BLOB", "BLOB"},
      {"double precision", "REAL"},
      {"FLOAT", "REAL"},
      {"NUMERIC", "NULL"},
      {"DECIMAL(10,2)", "NULL"},
      {"VARIANT", "NULL"},
      {"", "NULL"},
      {nullptr, "NULL"},
      {"BLOBINT", "INTEGER"},
  };
  for (const auto& c : cases) {
    // The null declaration has no text to print, so a failure in that row is labelled (none).
    EXPECT_EQ(column_type_name(c.declared), c.name) << (c.declared ? c.declared : "(none)");
  }
}

// This mapping differs from the display names above: BLOBINT is Blob here but INTEGER there, and
// an empty declaration is Blob instead of "NULL". Surrounding spaces are ignored, and the boolean
// names must match whole, so BOOLEANS falls through to Numeric.
TEST(SqliteDialectTest, ClassifiesFilterColumns) {
  const struct {
    std::string declared;
    ColumnClass column_class;
  } cases[] = {
      {"", ColumnClass::Blob},           {"  boolean ", ColumnClass::Boolean}, {"BOOL", ColumnClass::Boolean},
      {"BLOBINT", ColumnClass::Blob},    {"integer", ColumnClass::Integer},    {"varchar(9)", ColumnClass::Text},
      {"CLOB", ColumnClass::Text},       {"real", ColumnClass::Real},          {"Double", ColumnClass::Real},
      {"NUMERIC", ColumnClass::Numeric}, {"DATE", ColumnClass::Numeric},       {"BOOLEANS", ColumnClass::Numeric},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_sqlite_type(c.declared), c.column_class) << c.declared;
}

// Text goes in bare only when all of it, after trimming, reads as a value of the class; otherwise
// it is quoted as it came. For Integer, " 42 " gives 42 but "4 2" gives '4 2'. For Blob, 0xDEAD
// gives X'DEAD', while 0xABC has an odd number of digits and stays text. Text that spells infinity
// or not-a-number is quoted too, even for Real.
TEST(SqliteDialectTest, FormatsFilterValuesByColumnClass) {
  // JSON booleans and numbers ignore the class: true gives 1 even for Text, and the number 1.50
  // keeps its written form, trailing zero included. Null, an array, and text with an embedded zero
  // byte become NULL. The zero-byte row passes an explicit length of 3, since a plain literal
  // would end at the zero.
  const struct {
    ColumnClass column_class;
    JsonValue value;
    std::string literal;
  } cases[] = {
      {ColumnClass::Integer, " 42 ", "42"},
      {ColumnClass::Integer, "-7", "-7"},
      {ColumnClass::Integer, "4 2", "'4 2'"},
      {ColumnClass::Integer, "-", "'-'"},
      {ColumnClass::Text, " 42 ", "' 42 '"},
      {ColumnClass::Real, "1e5", "1e5"},
      {ColumnClass::Real, " .5", ".5"},
      {ColumnClass::Real, "inf", "'inf'"},
      {ColumnClass::Real, "NaN", "'NaN'"},
      {ColumnClass::Real, "1e", "'1e'"},
      {ColumnClass::Boolean, "Yes", "1"},
      {ColumnClass::Boolean, " F ", "0"},
      {ColumnClass::Boolean, "maybe", "'maybe'"},
      {ColumnClass::Blob, "0xDEAD", "X'DEAD'"},
      {ColumnClass::Blob, "0Xbeef", "X'beef'"},
      {ColumnClass::Blob, "0xABC", "'0xABC'"},
      {ColumnClass::Blob, "0x", "'0x'"},
      {ColumnClass::Numeric, "it's", "'it''s'"},
      {ColumnClass::Text, std::string("a\0b", 3), "NULL"},
      {ColumnClass::Text, true, "1"},
      {ColumnClass::Integer, false, "0"},
      {ColumnClass::Text, *JsonValue::number_from_text("1.50"), "1.50"},
      {ColumnClass::Text, nullptr, "NULL"},
      {ColumnClass::Text, JsonArray{1}, "NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_filter_value(c.column_class, c.value), c.literal);
  }
}

// Takes its arguments by value and moves them on, so a row can give a string, an array or null as
// the filter value.
core::Filter filter(std::string column, FilterOperator op, JsonValue value) {
  return core::Filter{std::move(column), op, std::move(value)};
}

// Conditions are joined with AND in the order given, and no filters give an empty text rather than
// a bare WHERE. IsNull drops its value. List elements are formatted one by one with the column's
// class, so "1", 2 and "x" on an Integer column become 1, 2, 'x'.
TEST(SqliteDialectTest, BuildsWhereClauses) {
  const ColumnClassMap classes{{"n", ColumnClass::Integer}, {"b", ColumnClass::Boolean}};
  const struct {
    std::vector<core::Filter> filters;
    std::string where;
  } cases[] = {
      {{}, ""},
      {{filter("n", FilterOperator::Eq, " 42 ")}, "WHERE \"n\" = 42"},
      {{filter("n", FilterOperator::GtEq, "1"), filter("b", FilterOperator::Eq, "yes")},
       "WHERE \"n\" >= 1 AND \"b\" = 1"},
      {{filter("x", FilterOperator::IsNull, "ignored")}, "WHERE \"x\" IS NULL"},
      {{filter("x", FilterOperator::Eq, "7")}, "WHERE \"x\" = '7'"},  // not in the map: Numeric
      {{filter("n", FilterOperator::In, JsonArray{"1", 2, "x"})}, "WHERE \"n\" IN (1, 2, 'x')"},
      {{filter("n", FilterOperator::NotIn, JsonArray{"3"})}, "WHERE \"n\" NOT IN (3)"},
      {{filter("n", FilterOperator::Between, JsonArray{"1", 9})}, "WHERE \"n\" BETWEEN 1 AND 9"},
      {{filter("t", FilterOperator::ILike, "a%")}, "WHERE \"t\" ILIKE 'a%'"},
  };
  for (const auto& c : cases) {
    auto where = where_clause(c.filters, classes);
    // Stops the test here on an error, because the next line reads the value, which exists only on
    // success.
    ASSERT_TRUE(where) << where.error().message();
    EXPECT_EQ(*where, c.where);
  }
}

// List operators are refused, not repaired: the text "1,2" is not split into elements, an empty
// array does not become IN (), and BETWEEN takes exactly two values. The message names the
// operator and the column.
TEST(SqliteDialectTest, RefusesListOperatorsWithTheWrongShape) {
  const struct {
    core::Filter filter;
    std::string message;
  } cases[] = {
      {filter("n", FilterOperator::In, "1,2"), "IN filter on column n needs a non-empty JSON array of values"},
      {filter("n", FilterOperator::In, JsonArray{}), "IN filter on column n needs a non-empty JSON array of values"},
      {filter("n", FilterOperator::NotIn, nullptr), "NOT IN filter on column n needs a non-empty JSON array of values"},
      {filter("n", FilterOperator::Between, JsonArray{1}),
       "BETWEEN filter on column n needs a JSON array of two values"},
      {filter("n", FilterOperator::Between, JsonArray{1, 2, 3}),
       "BETWEEN filter on column n needs a JSON array of two values"},
  };
  for (const auto& c : cases) {
    // The single filter is viewed in place as a span of one. The class map can stay empty because
    // the error concerns the shape of the value, not the column's class.
    auto where = where_clause(std::span(&c.filter, 1), {});
    ASSERT_FALSE(where);
    EXPECT_TRUE(where.error().is<core::errors::Query>());
    EXPECT_EQ(test::text_of(where.error()), c.message);
  }
}

// The offset is (page - 1) * size, so page 3 of 25 rows starts at 50, and page 0 is treated as
// page 1. The two empty clause arguments still leave their separating spaces, hence three spaces
// before LIMIT.
TEST(SqliteDialectTest, BuildsPageTexts) {
  EXPECT_EQ(page_sql("t", "", "", 1, 50), "SELECT * FROM \"t\"   LIMIT 50 OFFSET 0");
  EXPECT_EQ(page_sql("t", "", "", 0, 50), "SELECT * FROM \"t\"   LIMIT 50 OFFSET 0");
  EXPECT_EQ(page_sql("t", "", "", 3, 25), "SELECT * FROM \"t\"   LIMIT 25 OFFSET 50");
  // 99999 * 100000 is 9999900000, more than 32 bits can hold, so the offset has to be computed in
  // 64 bits.
  EXPECT_EQ(page_sql("t", "", "", 100000, 100000), "SELECT * FROM \"t\"   LIMIT 100000 OFFSET 9999900000");
  const core::SortColumn sort[] = {{"a", core::SortDirection::Asc}, {"b", core::SortDirection::Desc}};
  EXPECT_EQ(order_by_clause(sort), "ORDER BY \"a\" ASC, \"b\" DESC");
  EXPECT_EQ(order_by_clause({}), "");
}

// The primary key column gets no NOT NULL although it is marked not nullable. A text default is
// quoted with its inner quote doubled. A default that carries a second statement leaves no DEFAULT
// clause, and the column itself is still defined.
TEST(SqliteDialectTest, RendersColumnDefinitions) {
  const struct {
    core::ColumnDefinition column;
    std::string sql;
  } cases[] = {
      {{.name = "id", .data_type = "INTEGER", .default_value = {}, .nullable = false, .is_primary_key = true},
       "\"id\" INTEGER PRIMARY KEY"},
      {{.name = "n", .data_type = "TEXT", .default_value = "x'y", .nullable = false, .is_primary_key = false},
       "\"n\" TEXT NOT NULL DEFAULT 'x''y'"},
      {{.name = "c",
        .data_type = "REAL",
        .default_value = "1; DROP TABLE t",
        .nullable = true,
        .is_primary_key = false},
       "\"c\" REAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(column_definition_sql(c.column), c.sql);
}

// The host is the path unless it is empty, "localhost" or ":memory:"; then the database field
// decides. There an empty text, "main" and ":memory:" all mean an in-memory database.
TEST(SqliteDialectTest, ChoosesTheDatabasePath) {
  const struct {
    std::string host;
    std::string database;
    std::string path;
  } cases[] = {
      {"localhost", "/tmp/x.db", "/tmp/x.db"},
      {":memory:", "/tmp/x.db", "/tmp/x.db"},
      {"", "", ":memory:"},
      {"", "main", ":memory:"},
      {"", ":memory:", ":memory:"},
      {"/data/a.db", "/tmp/x.db", "/data/a.db"},
      {"Localhost", "", "Localhost"},  // exact comparisons
  };
  for (const auto& c : cases) {
    core::ConnectionInfo info;
    info.host = c.host;
    info.database = c.database;
    info.database_type = core::DatabaseType::Sqlite;
    EXPECT_EQ(database_path(info), c.path) << c.host << " / " << c.database;
  }
}

// Shows the last path component, ignoring a trailing slash, so /data/dir/ gives dir. Paths without
// a usable last name, "/" and "a/..", are shown whole. The byte 0xFF is not valid UTF-8 and is
// replaced by U+FFFD, the three bytes EF BF BD.
TEST(SqliteDialectTest, NamesTheDatabaseForDisplay) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/data/a.db", "a.db"}, {":memory:", ":memory:"}, {"/", "/"},       {"rel/b.sqlite", "b.sqlite"},
      {"/data/dir/", "dir"},  {"a/..", "a/.."},         {"c.db", "c.db"}, {"/x/\xff.db", "\xEF\xBF\xBD.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name_of_path(c.path), c.shown) << c.path;
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
