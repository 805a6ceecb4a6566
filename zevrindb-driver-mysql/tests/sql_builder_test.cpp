// Column classes, bound values and the SQL texts of browsing and editing.

#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_mysql/driver.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"

namespace zevrindb::driver_mysql {
namespace {

using core::CellValue;
using core::FilterOperator;
using core::json::JsonObject;
using core::json::JsonValue;

// Feeds type names, JSON values and query options to the functions that build SQL, and compares
// the exact texts and the bound parameters without connecting to a server. A column's type gives
// its class, the class decides how a filter's value is bound, and the page statement joins the
// filters into one text whose placeholders must match the parameters in number and order. Names go
// into the text quoted; row, key and filter values are bound. Values are written here as short
// JSON texts.
JsonValue parse(std::string_view text) { return core::json::parse(text).value(); }

// Puts the kind before the value, so that 5 bound as a number and 5 bound as text compare as
// different. Doubles always show six decimals, and bytes show only their count, not their content.
std::string describe(const BindValue& value) {
  switch (value.kind()) {
    case BindValue::Kind::Null:
      return "NULL";
    case BindValue::Kind::Int:
      return "int " + std::to_string(value.as_int());
    case BindValue::Kind::UInt:
      return "uint " + std::to_string(value.as_uint());
    case BindValue::Kind::Double:
      return "double " + std::to_string(value.as_double());
    case BindValue::Kind::Decimal:
      return "decimal " + value.as_string();
    case BindValue::Kind::Text:
      return "text " + value.as_string();
    case BindValue::Kind::Bytes:
      return "bytes " + std::to_string(value.as_string().size());
  }
  // Reached only by a kind the switch does not list. With no default branch there, a compiler can
  // warn when a new kind is added.
  return "?";
}

// The base name alone decides: case, outer blanks, a length in parentheses and words after it do
// not count, so "  INT(11) UNSIGNED  " is classed as int. An unknown or empty type gives Other.
TEST(MysqlColumnClass, ByBaseName) {
  struct Case {
    std::string_view type;
    ColumnClass expected;
  };
  for (const Case& c :
       {Case{"  INT(11) UNSIGNED  ", ColumnClass::Integer}, Case{"tinyint(1)", ColumnClass::Integer},
        Case{"year", ColumnClass::Integer}, Case{"decimal(10,2)", ColumnClass::Numeric},
        Case{"double", ColumnClass::Numeric}, Case{"boolean", ColumnClass::Boolean},
        Case{"bit(1)", ColumnClass::Binary}, Case{"varbinary(8)", ColumnClass::Binary},
        Case{"longblob", ColumnClass::Binary}, Case{"varchar(255)", ColumnClass::Text},
        Case{"enum('a','b')", ColumnClass::Text}, Case{"datetime(6)", ColumnClass::Text},
        Case{"json", ColumnClass::Text}, Case{"geometry", ColumnClass::Other}, Case{"", ColumnClass::Other}}) {
    EXPECT_EQ(classify_mysql_type(c.type), c.expected) << c.type;
  }
}

// A string is converted only if the whole of it fits the column's class; otherwise it is bound as
// text, unchanged. Integers move to a wider kind as they grow: past the signed 64-bit range to
// unsigned, past 18446744073709551615 to decimal, so no digit is lost. For numeric columns plain
// digits stay decimal, keeping the zero of 1.50, and an exponent gives a double.
TEST(MysqlFilterValues, FollowTheColumnClass) {
  struct Case {
    ColumnClass column_class;
    std::string json;
    std::string bound;
  };
  // Hex needs the 0x prefix at the very start and a whole number of bytes after it: 0xABcd has
  // four digits and gives 2 bytes, while three digits, none, or a leading blank leave text. Values
  // that are not JSON strings follow their JSON type, and arrays and objects become NULL.
  const std::vector<Case> cases = {
      {ColumnClass::Integer, R"(" -42 ")", "int -42"},
      {ColumnClass::Integer, R"("+7")", "int 7"},
      {ColumnClass::Integer, R"("4 2")", "text 4 2"},
      {ColumnClass::Integer, R"("+")", "text +"},
      {ColumnClass::Integer, R"("12abc")", "text 12abc"},
      {ColumnClass::Integer, R"("18446744073709551615")", "uint 18446744073709551615"},
      {ColumnClass::Integer, R"("99999999999999999999999")", "decimal 99999999999999999999999"},
      {ColumnClass::Integer, "5", "int 5"},
      {ColumnClass::Numeric, R"(" 1.50 ")", "decimal 1.50"},
      {ColumnClass::Numeric, R"("1e3")", "double 1000.000000"},
      {ColumnClass::Numeric, R"("NaN")", "text NaN"},
      {ColumnClass::Numeric, R"("1.5x")", "text 1.5x"},
      {ColumnClass::Numeric, "2.25", "decimal 2.25"},
      {ColumnClass::Boolean, R"(" Yes ")", "int 1"},
      {ColumnClass::Boolean, R"("f")", "int 0"},
      {ColumnClass::Boolean, R"("maybe")", "text maybe"},
      {ColumnClass::Boolean, "true", "int 1"},
      {ColumnClass::Binary, R"("0xABcd")", "bytes 2"},
      {ColumnClass::Binary, R"("0xABC")", "text 0xABC"},
      {ColumnClass::Binary, R"("0x")", "text 0x"},
      {ColumnClass::Binary, R"(" 0xAB")", "text  0xAB"},
      {ColumnClass::Text, "5", "int 5"},
      {ColumnClass::Text, R"("O'Brien\\x")", "text O'Brien\\x"},
      {ColumnClass::Other, R"("42")", "text 42"},
      {ColumnClass::Other, "false", "int 0"},
      {ColumnClass::Text, "null", "NULL"},
      {ColumnClass::Text, "[1]", "NULL"},
      {ColumnClass::Text, R"({"a":1})", "NULL"},
  };
  for (const auto& c : cases) {
    // The class is printed as a number because a scoped enum has no stream operator of its own.
    EXPECT_EQ(describe(filter_value(c.column_class, parse(c.json))), c.bound)
        << static_cast<int>(c.column_class) << " " << c.json;
  }
}

// Row values have no column class to go by, so the JSON type decides. Objects and arrays are bound
// as their compact JSON text here, where filter_value gives NULL for them.
TEST(MysqlBoundValues, RowAndKeyValues) {
  EXPECT_EQ(describe(row_value(parse("true"))), "int 1");
  EXPECT_EQ(describe(row_value(parse("false"))), "int 0");
  EXPECT_EQ(describe(row_value(parse("-12"))), "int -12");
  EXPECT_EQ(describe(row_value(parse("1.10"))), "decimal 1.10");
  EXPECT_EQ(describe(row_value(parse(R"({"a": [1, "x"]})"))), R"(text {"a":[1,"x"]})");
  EXPECT_EQ(describe(row_value(parse("[]"))), "text []");
  EXPECT_EQ(describe(row_value(parse("null"))), "NULL");
  // Key values start from cells, not JSON, so a floating cell is bound as a double, whereas the
  // JSON number 1.10 above is bound as a decimal.
  EXPECT_EQ(describe(key_value(CellValue::boolean(true))), "int 1");
  EXPECT_EQ(describe(key_value(CellValue::floating(1.5))), "double 1.500000");
  EXPECT_EQ(describe(key_value(CellValue::bytes({0, 1, 2}))), "bytes 3");
  EXPECT_EQ(describe(key_value(CellValue::json(parse(R"({"k":1})")))), R"(text {"k":1})");
}

TEST(MysqlSqlTexts, NamesAndStatementKinds) {
  // A backtick inside a name is doubled, so it cannot end the quoted name early.
  EXPECT_EQ(quote_identifier("x`y"), "`x``y`");
  EXPECT_EQ(quote_identifier(""), "``");
  // Each part is quoted by itself and the dot stays outside the quotes; quoting the joined text
  // would make it a single name.
  EXPECT_EQ(qualified_name("s`", "t"), "`s```.`t`");
  EXPECT_EQ(use_schema_sql("a`b"), "USE `a``b`");
  // Leading blanks, comments and opening parentheses are skipped, and the first word is then
  // compared without regard to case.
  for (std::string_view sql : {"SELECT 1", "  \n select 1", "show tables", "  show tables", "describe t", "DESC t",
                               "with x as (select 1) select * from x", "EXPLAIN SELECT 1", "/* c */ SELECT 1",
                               "(SELECT 1)", "# c\n-- c\n((select 1))", "VALUES (1)", "TABLE t"}) {
    EXPECT_TRUE(is_query_statement(sql)) << sql;
  }
  // The whole first word must match, so neither "selector" nor "SEL" counts. Two dashes open a
  // comment in MySQL only with a blank after them, and the version-marked comment holds code the
  // server runs, so neither is skipped.
  for (std::string_view sql :
       {"selector", "--c\nSELECT 1", "/*!50000 SELECT 1 */", "CALL p()", "INSERT INTO t VALUES (1)", "SEL", ""}) {
    EXPECT_FALSE(is_query_statement(sql)) << sql;
  }
}

TEST(MysqlSqlTexts, PagesKeepTheirBlanksAndBindTheirValues) {
  core::RowQueryOptions options;
  options.page = 1;
  options.page_size = 50;
  // The empty WHERE and ORDER BY parts leave their separators behind, hence the three blanks
  // before LIMIT. Pages count from 1, and page 0 is answered like page 1.
  EXPECT_EQ(page_statement("s", "t", options, {}).sql, "SELECT * FROM `s`.`t`   LIMIT 50 OFFSET 0");
  options.page = 0;
  EXPECT_EQ(page_statement("s", "t", options, {}).sql, "SELECT * FROM `s`.`t`   LIMIT 50 OFFSET 0");
  options.page = 3;
  options.page_size = 25;
  // The offset is (3 - 1) * 25 = 50.
  EXPECT_EQ(page_statement("s", "t", options, {}).sql, "SELECT * FROM `s`.`t`   LIMIT 25 OFFSET 50");
  options.page = 100000;
  options.page_size = 100000;
  // The offset is 99999 * 100000 = 9999900000, more than 32 bits hold, so the product needs 64-bit
  // arithmetic.
  EXPECT_EQ(page_statement("s", "t", options, {}).sql, "SELECT * FROM `s`.`t`   LIMIT 100000 OFFSET 9999900000");

  options.page = 1;
  options.page_size = 10;
  options.sort = {{"a", core::SortDirection::Asc}, {"b`", core::SortDirection::Desc}};
  // The value given with IS NULL is ignored and binds nothing, while IN takes one placeholder per
  // array element.
  options.filters = {{"a", FilterOperator::Gt, parse(R"(" 30 ")")},
                     {"b`", FilterOperator::IsNull, parse("1")},
                     {"c", FilterOperator::In, parse(R"([1, "x"])")},
                     {"d", FilterOperator::Between, parse("[1, 2]")}};
  // Only column a has a class, which is why its string " 30 " becomes an integer; the values of c
  // and d are bound by their JSON type.
  const BoundSql page = page_statement("s", "t", options, {{"a", ColumnClass::Integer}});
  EXPECT_EQ(page.sql,
            "SELECT * FROM `s`.`t` WHERE `a` > ? AND `b``` IS NULL AND `c` IN (?, ?) AND `d` BETWEEN ? AND ? "
            "ORDER BY `a` ASC, `b``` DESC LIMIT 10 OFFSET 0");
  std::vector<std::string> params;
  for (const auto& param : page.params) params.push_back(describe(param));
  // Five parameters for five placeholders, in the order of the text: one for a, none for the IS
  // NULL test, two each for c and d.
  EXPECT_EQ(params, (std::vector<std::string>{"int 30", "int 1", "text x", "int 1", "int 2"}));
}

TEST(MysqlSqlTexts, FilterShapesForListsAndRanges) {
  // Gives "ok" or the error message, so one comparison covers both outcomes.
  auto check = [](FilterOperator op, std::string_view value) {
    const std::vector<core::Filter> filters{{"c", op, parse(value)}};
    auto checked = check_filter_shapes(filters);
    return checked ? std::string("ok") : checked.error().message();
  };
  EXPECT_EQ(check(FilterOperator::In, "[1]"), "ok");
  EXPECT_EQ(check(FilterOperator::In, R"("1,2")"),
            "Query failed: IN filter on column c needs a non-empty JSON array of values");
  // An empty list is refused up front, since empty parentheses after IN are a syntax error in
  // MySQL.
  EXPECT_EQ(check(FilterOperator::NotIn, "[]"),
            "Query failed: NOT IN filter on column c needs a non-empty JSON array of values");
  EXPECT_EQ(check(FilterOperator::Between, "[1, 2]"), "ok");
  EXPECT_EQ(check(FilterOperator::Between, "[1]"),
            "Query failed: BETWEEN filter on column c needs a JSON array of exactly two values");
  EXPECT_EQ(check(FilterOperator::Eq, "[1]"), "ok");
}

// A NULL key part has to become IS NULL, because comparing with = NULL matches no row. It binds
// nothing, so three parts give two parameters.
TEST(MysqlSqlTexts, KeysSetListsAndInserts) {
  auto condition = key_condition(core::PrimaryKey{
      core::PrimaryKey::Composite{{"a", CellValue::integer(1)}, {"b", CellValue()}, {"c", CellValue::text("x")}}});
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->sql, "`a` = ? AND `b` IS NULL AND `c` = ?");
  EXPECT_EQ(condition->params.size(), 2u);
  // A lone value does not say which column it belongs to, so no condition can be built from it.
  EXPECT_EQ(key_condition(core::PrimaryKey{CellValue::integer(1)}).error().message(),
            "Query failed: Single-value primary key not supported. Use Composite format.");
  // Without columns there would be no condition to limit the statement to one row.
  EXPECT_EQ(key_condition(core::PrimaryKey{core::PrimaryKey::Composite{}}).error().message(),
            "Query failed: Primary key must have at least one column.");

  // Columns keep the order of the JSON object, z before a, and a null still takes a placeholder,
  // unlike in a key condition.
  EXPECT_EQ(set_list(parse(R"({"z": 1, "a`": null})").as_object()).sql, "`z` = ?, `a``` = ?");
  EXPECT_EQ(insert_statement("s", "t", parse(R"({"z": 1, "a": 2})").as_object()).sql,
            "INSERT INTO `s`.`t` (`z`, `a`) VALUES (?, ?)");
  // MySQL takes the two empty lists as a row made of column defaults.
  EXPECT_EQ(insert_statement("s", "t", JsonObject{}).sql, "INSERT INTO `s`.`t` () VALUES ()");
}

// A type cannot be bound as a parameter and goes into the statement as text, so only a known shape
// passes: words separated by single blanks, with at most two numbers in parentheses. Blanks around
// the type are allowed.
TEST(MysqlSqlTexts, ColumnTypesAreOneTypeNameAndNothingElse) {
  for (std::string_view type :
       {"INT", " int ", "INT UNSIGNED", "int(11) unsigned", "DECIMAL(10,2)", "DECIMAL(10, 2)", "VARCHAR (255)",
        "VARCHAR(20) CHARACTER SET utf8mb4", "DOUBLE PRECISION", "datetime(6)", "LONGTEXT", "BOOLEAN"}) {
    EXPECT_TRUE(is_valid_column_type(type)) << type;
  }
  // NOT NULL and DEFAULT are refused inside the type because column_definition writes them from
  // fields of their own. A tab or a doubled blank between words is refused as well.
  for (std::string_view type : {"int); DROP TABLE t; --", "", "INT  UNSIGNED", "VARCHAR(", "VARCHAR(a)",
                                "DECIMAL(1,2,3)", "ENUM('a','b')", "INT -- x", "INT /* x */", "INT;", "INT(1) NOT NULL",
                                "VARCHAR(2) CHARACTER SET", "text DEFAULT 'x'", "INT\tUNSIGNED"}) {
    EXPECT_FALSE(is_valid_column_type(type)) << type;
  }
  // The column is not nullable, yet NOT NULL is left out, as PRIMARY KEY already implies it.
  EXPECT_EQ(column_definition({"id", "INT", std::nullopt, false, true}).value(), "`id` INT PRIMARY KEY");
  EXPECT_EQ(column_definition({"n`", "INT", std::string("5"), false, false}).value(), "`n``` INT NOT NULL DEFAULT 5");
  // A numeric default goes in bare, as the 5 above; other text is quoted with its single quotes
  // doubled.
  EXPECT_EQ(column_definition({"t", "TEXT", std::string("it's"), true, false}).value(), "`t` TEXT DEFAULT 'it''s'");
  EXPECT_EQ(column_definition({"bad", "INT; --", std::nullopt, true, false}).error().message(),
            "Query failed: Column bad has an unsupported data type: INT; --");
}

TEST(MysqlMetadata, FixedAndFreshEveryTime) {
  const auto metadata = mysql_database_metadata();
  EXPECT_EQ(metadata.database_type, "mysql");
  // The counts are fixed here, so adding or removing a type or an operator means changing them
  // too.
  EXPECT_EQ(metadata.type_definitions.size(), 14u);
  EXPECT_EQ(metadata.operators.size(), 14u);
  // ILIKE is PostgreSQL's operator and MySQL has no such keyword.
  EXPECT_EQ(std::count(metadata.operators.begin(), metadata.operators.end(), "ILIKE"), 0);
  EXPECT_EQ(metadata.operators.back(), "REGEXP");
  EXPECT_FALSE(metadata.capabilities.supports_schemas);
  EXPECT_TRUE(metadata.capabilities.supports_database_switch);
}

}  // namespace
}  // namespace zevrindb::driver_mysql
