/*
 * Checks the SQL text and the bound parameters that the statement builders produce, with no server
 * involved. Most builders append values to a BoundSql and write a numbered placeholder for each,
 * so the number in the text and the position in the parameter list have to advance together. The
 * tests go from single filter values to whole WHERE clauses, then pages and counts, key terms,
 * edits, type names and table definitions. Values that are not bound, such as identifiers, type
 * names and defaults, are checked for their quoting or refusal instead.
 */
#include "zevrindb/driver_postgres/sql_builder.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::driver_postgres::driver {
namespace {

using core::CellValue;
using core::Filter;
using core::FilterOperator;
using core::json::JsonValue;

// The parse result is dereferenced without a check, so the text given here must be valid JSON.
JsonValue json(std::string_view text) { return *core::json::parse(text); }

// Takes only the values, in placeholder order: the entry at index 0 belongs to $1. An empty
// optional stands for a parameter sent as NULL.
std::vector<std::optional<std::string>> values_of(const BoundSql& bound) {
  std::vector<std::optional<std::string>> out;
  for (const SqlParam& param : bound.params) out.push_back(param.value);
  return out;
}

// For an error of another kind the returned text says so, which makes the caller's comparison fail
// with a readable reason instead of dereferencing null.
std::string query_message(const core::ZevrinDbError& error) {
  const auto* query = error.get_if<core::errors::Query>();
  return query != nullptr ? query->message : "not a Query error: " + error.message();
}

// The column class decides how a JSON string is treated. Text that fits the class is normalised or
// written as a constant, and text that does not is bound exactly as given, leaving the server to
// judge it.
TEST(SqlBuilder, FilterValuesByClassBindWhatTheClassRulesLeave) {
  using C = std::optional<ColumnClass>;
  struct Case {
    C column_class;
    std::string value;  // JSON
    std::string sql;
    std::vector<std::optional<std::string>> params;
  };
  // Integer and numeric text loses its outer blanks only if the rest is a plain number: " 42 "
  // binds 42, but " 1.0 " in an integer column keeps its blanks. Booleans turn into TRUE or FALSE
  // and use no parameter. Hex needs a 0x prefix and a non-empty, even run of hex digits, so 0xABC
  // is bound as ordinary text. JSON null, true and false are written out whatever the class, and
  // numbers keep their spelling, as in 1.50e3.
  const std::vector<Case> cases = {
      {ColumnClass::Integer, R"(" 42 ")", "$1", {"42"}},
      {ColumnClass::Integer, R"("+7")", "$1", {"+7"}},
      {ColumnClass::Integer, R"(" 1.0 ")", "$1", {" 1.0 "}},
      {ColumnClass::Integer, R"("")", "$1", {""}},
      {ColumnClass::Integer, R"("-")", "$1", {"-"}},
      {ColumnClass::Integer, R"("42; DROP TABLE t")", "$1", {"42; DROP TABLE t"}},
      {ColumnClass::Integer, "\"\\u00a042\\u2003\"", "$1", {"42"}},
      {ColumnClass::Numeric, R"(" 1e5 ")", "$1", {"1e5"}},
      {ColumnClass::Numeric, R"(".5")", "$1", {".5"}},
      {ColumnClass::Numeric, R"("-2.")", "$1", {"-2."}},
      {ColumnClass::Numeric, R"("+2.5E-3")", "$1", {"+2.5E-3"}},
      {ColumnClass::Numeric, R"(" NaN ")", "$1", {" NaN "}},
      {ColumnClass::Numeric, R"("inf")", "$1", {"inf"}},
      {ColumnClass::Numeric, R"("1,5")", "$1", {"1,5"}},
      {ColumnClass::Numeric, R"("1e")", "$1", {"1e"}},
      {ColumnClass::Numeric, R"("1e5x")", "$1", {"1e5x"}},
      {ColumnClass::Boolean, R"(" Yes ")", "TRUE", {}},
      {ColumnClass::Boolean, R"("0")", "FALSE", {}},
      {ColumnClass::Boolean, R"("F")", "FALSE", {}},
      {ColumnClass::Boolean, R"("on")", "$1", {"on"}},
      {ColumnClass::Binary, R"("0xAb")", "$1::bytea", {"\\xAb"}},
      {ColumnClass::Binary, R"("0XabCD")", "$1::bytea", {"\\xabCD"}},
      {ColumnClass::Binary, R"("0x")", "$1", {"0x"}},
      {ColumnClass::Binary, R"("0xA")", "$1", {"0xA"}},
      {ColumnClass::Binary, R"("0xABC")", "$1", {"0xABC"}},
      {ColumnClass::Binary, R"(" 0xAB")", "$1", {" 0xAB"}},
      {ColumnClass::Binary, R"("0xZZ")", "$1", {"0xZZ"}},
      {ColumnClass::Text, R"("O'Brien")", "$1", {"O'Brien"}},
      {ColumnClass::Text, R"(" 42 ")", "$1", {" 42 "}},
      {std::nullopt, R"("\\' OR 1=1 --")", "$1", {"\\' OR 1=1 --"}},
      {ColumnClass::Integer, "null", "NULL", {}},
      {ColumnClass::Text, "true", "TRUE", {}},
      {ColumnClass::Binary, "false", "FALSE", {}},
      {ColumnClass::Text, "42", "$1", {"42"}},
      {ColumnClass::Integer, "1.50e3", "$1", {"1.50e3"}},
      {ColumnClass::Text, R"([1,"a"])", "$1", {R"([1,"a"])"}},
      {ColumnClass::Text, R"({"b":1,"a":[null]})", "$1", {R"({"b":1,"a":[null]})"}},
  };
  for (const Case& c : cases) {
    // A fresh BoundSql for each case makes the numbering start at $1 again.
    BoundSql out;
    EXPECT_EQ(format_filter_value(c.column_class, json(c.value), out), c.sql) << c.value;
    EXPECT_EQ(values_of(out), c.params) << c.value;
  }
}

// This form passes the bare digits AbCd to the function. The default form binds them with a \x
// prefix and casts the parameter to bytea.
TEST(SqlBuilder, RedshiftWritesHexFilterValuesThroughFromHex) {
  BoundSql out;
  EXPECT_EQ(format_filter_value(ColumnClass::Binary, json(R"("0xAbCd")"), out, HexFilterForm::FromHex), "FROM_HEX($1)");
  EXPECT_EQ(values_of(out), (std::vector<std::optional<std::string>>{"AbCd"}));
}

TEST(SqlBuilder, WhereClauseNumbersParametersInTextOrder) {
  const ColumnClassMap classes = {
      {"age", ColumnClass::Integer}, {"id", ColumnClass::Integer}, {"ok", ColumnClass::Boolean}};
  // Only bound values take a number. The list uses $3 and $4 and the range $5 and $6, while IS
  // NULL ignores its value and the boolean becomes TRUE. The following "Age" therefore gets $7,
  // and the NULL in the last list takes none. The item " 2 " is trimmed by the integer class of
  // "id", so the class rules reach into lists.
  const std::vector<Filter> filters = {
      {"age", FilterOperator::Gt, json(R"("30")")},
      {"name", FilterOperator::Like, json(R"("A%")")},
      {"id", FilterOperator::In, json(R"([1, " 2 "])")},
      {"d", FilterOperator::Between, json(R"(["a", "b"])")},
      {"c\"x", FilterOperator::IsNull, json(R"("ignored")")},
      {"ok", FilterOperator::NotEq, json(R"("yes")")},
      {"Age", FilterOperator::Eq, json(R"("7")")},
      {"n", FilterOperator::NotIn, json(R"([null])")},
  };
  BoundSql out;
  EXPECT_EQ(build_where_clause(filters, classes, out),
            R"(WHERE "age" > $1 AND "name" LIKE $2 AND "id" IN ($3, $4) AND "d" BETWEEN $5 AND $6 AND )"
            R"("c""x" IS NULL AND "ok" != TRUE AND "Age" = $7 AND "n" NOT IN (NULL))");
  EXPECT_EQ(values_of(out), (std::vector<std::optional<std::string>>{"30", "A%", "1", "2", "a", "b", "7"}));

  BoundSql none;
  // With no filters there is no WHERE keyword either, so the result can be put into a statement as
  // it is.
  EXPECT_EQ(build_where_clause({}, classes, none), "");
  EXPECT_TRUE(none.params.empty());
}

TEST(SqlBuilder, ListAndRangeFiltersNeedTheirArrayShape) {
  struct Case {
    FilterOperator op;
    std::string value;
    std::string error;  // empty: accepted
  };
  // IN and NOT IN need at least one item, and BETWEEN needs exactly two; a string such as "1,2" is
  // not split. The other operators take any shape: Eq accepts an array as a value, and IS NULL
  // accepts an empty one because it does not use it.
  const std::vector<Case> cases = {
      {FilterOperator::In, "[1]", ""},
      {FilterOperator::In, "[]", "IN filter on column c needs a non-empty JSON array of values"},
      {FilterOperator::In, R"("1,2")", "IN filter on column c needs a non-empty JSON array of values"},
      {FilterOperator::NotIn, "{}", "NOT IN filter on column c needs a non-empty JSON array of values"},
      {FilterOperator::Between, "[1, 2]", ""},
      {FilterOperator::Between, "[1]", "BETWEEN filter on column c needs a JSON array of exactly two values"},
      {FilterOperator::Between, "[1, 2, 3]", "BETWEEN filter on column c needs a JSON array of exactly two values"},
      {FilterOperator::Between, R"("1 AND 2")", "BETWEEN filter on column c needs a JSON array of exactly two values"},
      {FilterOperator::Eq, "[1, 2]", ""},
      {FilterOperator::IsNull, "[]", ""},
  };
  for (const Case& c : cases) {
    const std::vector<Filter> filters = {{"c", c.op, json(c.value)}};
    const auto checked = check_filter_shapes(filters);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.value;
    } else {
      ASSERT_FALSE(checked) << c.value;
      // The column name and the operator both appear in the message, which is compared in full.
      EXPECT_EQ(query_message(checked.error()), c.error);
    }
  }
}

TEST(SqlBuilder, PagesAndCountsKeepTheirBlanks) {
  struct Case {
    std::uint32_t page;
    std::uint32_t page_size;
    std::vector<core::SortColumn> sort;
    std::string sql;
  };
  // The WHERE and ORDER BY slots are each set off by a blank even when empty, which leaves three
  // blanks with neither and two with a sort alone. The offset is (page - 1) * page_size, and page
  // 0 counts as page 1. It has to be computed in 64 unsigned bits: 99999 * 100000 is 9999900000,
  // beyond 32 bits, and the largest inputs give 18446744060824649730, beyond a signed 64-bit
  // number.
  const std::vector<Case> cases = {
      {2, 50, {}, R"(SELECT * FROM "public"."users"   LIMIT 50 OFFSET 50)"},
      {1, 50, {}, R"(SELECT * FROM "public"."users"   LIMIT 50 OFFSET 0)"},
      {0, 50, {}, R"(SELECT * FROM "public"."users"   LIMIT 50 OFFSET 0)"},
      {3, 0, {}, R"(SELECT * FROM "public"."users"   LIMIT 0 OFFSET 0)"},
      {100000, 100000, {}, R"(SELECT * FROM "public"."users"   LIMIT 100000 OFFSET 9999900000)"},
      {4294967295u,
       4294967295u,
       {},
       R"(SELECT * FROM "public"."users"   LIMIT 4294967295 OFFSET 18446744060824649730)"},
      {1,
       10,
       {{"b", core::SortDirection::Desc}, {"a\"", core::SortDirection::Asc}},
       R"(SELECT * FROM "public"."users"  ORDER BY "b" DESC, "a""" ASC LIMIT 10 OFFSET 0)"},
  };
  for (const Case& c : cases) {
    core::RowQueryOptions options;
    options.page = c.page;
    options.page_size = c.page_size;
    options.sort = c.sort;
    EXPECT_EQ(page_statement("public", "users", options, {}).sql, c.sql);
  }

  // Page and page size are left at their defaults here, and the expected text shows them: 50 rows
  // from offset 0.
  core::RowQueryOptions filtered;
  filtered.filters = {{"age", FilterOperator::GtEq, json("18")}};
  filtered.sort = {{"age", core::SortDirection::Asc}};
  const BoundSql page = page_statement("s", "t", filtered, {});
  EXPECT_EQ(page.sql, R"(SELECT * FROM "s"."t" WHERE "age" >= $1 ORDER BY "age" ASC LIMIT 50 OFFSET 0)");

  // The blank before the absent WHERE stays, so the unfiltered count ends in a space.
  EXPECT_EQ(count_statement("public", "t", {}, {}).sql, R"(SELECT COUNT(*) as cnt FROM "public"."t" )");
  EXPECT_EQ(count_statement("public", "t", filtered.filters, {}).sql,
            R"(SELECT COUNT(*) as cnt FROM "public"."t" WHERE "age" >= $1)");
}

TEST(SqlBuilder, KeyTermsBindEachCellByItsKind) {
  // The zero byte shows that the value is carried with its length and does not end at the first
  // NUL.
  const std::vector<std::uint8_t> bytes = {0x00, 0xAB, 0x27};
  // Each kind of cell has its own form. NULL needs IS NULL, since a comparison with NULL matches
  // no row, and booleans are written out. Floats bind without a needless fraction or exponent, so
  // 2.0 is "2" and 1e21 is spelled out in full. The column "i" appears twice on purpose: both
  // terms are kept, in their own places.
  const core::PrimaryKey key{core::PrimaryKey::Composite{
      {"n", CellValue::null()},
      {"b", CellValue::boolean(true)},
      {"i", CellValue::integer(-7)},
      {"f", CellValue::floating(2.0)},
      {"g", CellValue::floating(2.5)},
      {"h", CellValue::floating(1e21)},
      {"t", CellValue::text("O'Brien\\")},
      {"j", CellValue::json(json(R"({"a":1})"))},
      {"y", CellValue::bytes(bytes)},
      {"i", CellValue::integer(8)},
  }};
  BoundSql out;
  // The terms come back without the WHERE keyword, while their values are appended to out. A
  // caller can put other values into out first and the numbering carries on from there.
  const auto terms = pk_where_clause(key, out);
  ASSERT_TRUE(terms) << terms.error().message();
  EXPECT_EQ(*terms,
            R"("n" IS NULL AND "b" = TRUE AND "i" = $1 AND "f" = $2 AND "g" = $3 AND "h" = $4 AND "t" = $5 AND )"
            R"("j" = $6 AND "y" = $7 AND "i" = $8)");
  EXPECT_EQ(values_of(out),
            (std::vector<std::optional<std::string>>{"-7", "2", "2.5", "1000000000000000000000", "O'Brien\\",
                                                     R"({"a":1})", std::string("\0\xAB'", 3), "8"}));
  // Index 6 is "y": the null and the boolean before it took no parameter. Raw bytes are sent in
  // binary form and need an explicit type, since the server cannot read them as text.
  EXPECT_EQ(out.params[6].type, kByteaOid);
  EXPECT_TRUE(out.params[6].binary);
  EXPECT_EQ(out.params[0].type, 0u);  // left to the server
}

// A single value does not say which column it belongs to, and an empty composite gives no terms at
// all. Without the refusal, an UPDATE or DELETE would have no condition and reach the whole table.
TEST(SqlBuilder, KeysWithoutColumnsAreRefusedBeforeAnythingIsBuilt) {
  const core::PrimaryKey single{CellValue::integer(1)};
  const core::PrimaryKey empty{core::PrimaryKey::Composite{}};
  const core::json::JsonObject changes{{"a", 1}};
  // The pairs hold pointers to the keys above, so one loop checks that both statements give the
  // same message for the same key.
  for (const auto& [key, message] : {std::pair{&single, kSingleValueKeyRefusal}, std::pair{&empty, kEmptyKeyRefusal}}) {
    const auto update = update_statement("s", "t", *key, changes);
    ASSERT_FALSE(update);
    EXPECT_EQ(query_message(update.error()), message);
    const auto removal = delete_statement("s", "t", *key);
    ASSERT_FALSE(removal);
    EXPECT_EQ(query_message(removal.error()), message);
  }
}

TEST(SqlBuilder, EditsBindValuesInMemberOrder) {
  const core::PrimaryKey key{core::PrimaryKey::Composite{{"id", CellValue::integer(7)}}};
  // The assignments follow the member order of the object, not the alphabet. Null and false are
  // written into the text, so the five members use three parameters and the key continues at $4.
  // The number 2.50 keeps its trailing zero.
  const auto update = update_statement(
      "public", "people", key,
      core::json::JsonObject{
          {"b", "O'Brien"}, {"a", nullptr}, {"c", false}, {"d", json(R"({"x":[1]})")}, {"e", json("2.50")}});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->sql,
            R"(UPDATE "public"."people" SET "b" = $1, "a" = NULL, "c" = FALSE, "d" = $2, "e" = $3 WHERE "id" = $4)");
  EXPECT_EQ(values_of(*update), (std::vector<std::optional<std::string>>{"O'Brien", R"({"x":[1]})", "2.50", "7"}));

  const auto empty_update = update_statement("public", "people", key, {});
  ASSERT_TRUE(empty_update);
  EXPECT_EQ(empty_update->sql, R"(UPDATE "public"."people" SET  WHERE "id" = $1)");

  const auto removal = delete_statement("public", "people", key);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->sql, R"(DELETE FROM "public"."people" WHERE "id" = $1)");

  // An insert binds every member, unlike an update: null becomes a parameter without a value and
  // booleans become the texts "true" and "false". Column list, placeholders and parameters
  // therefore match one to one, and seven members give $1 to $7.
  const BoundSql insert = insert_statement("public", "people",
                                           core::json::JsonObject{{"name", "Ann"},
                                                                  {"id", 7},
                                                                  {"ok", true},
                                                                  {"no", false},
                                                                  {"gone", nullptr},
                                                                  {"doc", json(R"({"a":"b"})")},
                                                                  {"list", json("[1,2]")}});
  EXPECT_EQ(insert.sql, R"(INSERT INTO "public"."people" ("name", "id", "ok", "no", "gone", "doc", "list") )"
                        R"(VALUES ($1, $2, $3, $4, $5, $6, $7))");
  EXPECT_EQ(values_of(insert), (std::vector<std::optional<std::string>>{"Ann", "7", "true", "false", std::nullopt,
                                                                        R"({"a":"b"})", "[1,2]"}));
  EXPECT_EQ(insert_statement("public", "people", {}).sql, R"(INSERT INTO "public"."people" () VALUES ())");
}

// A type name cannot be bound as a parameter and goes into the statement as text, so the check
// works by accepting a known form, not by searching for bad characters.
TEST(SqlBuilder, TypeNamesFollowTheGrammar) {
  // Accepted are words or a schema-qualified name, quoted names, one or two numeric arguments,
  // further words after them as in timestamp(3) with time zone, and empty array brackets at the
  // end. Outer spaces do no harm.
  const std::vector<std::string> accepted = {
      "integer",
      "character varying(255)",
      "numeric(10, 2)",
      "numeric (10,2)",
      "timestamp(3) with time zone",
      "int[]",
      "text[][]",
      "public.my_type",
      R"("My Type")",
      R"(public."Mood Enum"[])",
      " integer ",
      "double precision",
      "varchar( 20 )",
      "bit varying(8)",
  };
  // Several entries differ from an accepted one by a single step: int[3] has a size in the
  // brackets, int (1,2,3) has a third argument, int[]x goes on after the array suffix, and int\n
  // ends in a newline where a space would pass.
  const std::vector<std::string> refused = {
      "int); DROP TABLE t; --",
      "int -- x",
      "int /* */",
      "varchar(10",
      "varchar(10))",
      "text'",
      R"("a""b")",
      "int;",
      "int  4",
      "",
      " ",
      "int[",
      "int[3]",
      "int(a)",
      "(10)",
      "int\n",
      "int\t4",
      "int,text",
      "int (1,2,3)",
      R"(")",
      R"("")",
      "a..b",
      "a.",
      "int) --",
      "numeric(10,)",
      "text COLLATE \"C\" --x",
      "text default 'x'",
      "int\\",
      "int[]x",
  };
  for (const std::string& type : accepted) EXPECT_TRUE(is_valid_type_name(type)) << type;
  for (const std::string& type : refused) EXPECT_FALSE(is_valid_type_name(type)) << type;

  // Redshift's VARCHAR(MAX): only where asked, and only as the whole argument list.
  for (const std::string type : {"varchar(max)", "VARCHAR ( MAX )", "varbyte(Max)"}) {
    // Without the flag the word max counts as a non-numeric argument and is refused, like int(a).
    // With it, letter case and blanks inside the parentheses do not matter.
    EXPECT_FALSE(is_valid_type_name(type)) << type;
    EXPECT_TRUE(is_valid_type_name(type, true)) << type;
  }
  for (const std::string type : {"varchar(max,2)", "varchar(maxi)", "varchar(ma)", "varchar(max); --", "max"}) {
    // The bare word max passes because it has the form of an ordinary type name. The others show
    // that the flag admits max alone, not next to a number, as part of a longer word or followed
    // by more text.
    EXPECT_EQ(is_valid_type_name(type, true), type == "max") << type;
  }
}

TEST(SqlBuilder, ColumnDefinitionsAndCreateTable) {
  using core::ColumnDefinition;
  struct Case {
    ColumnDefinition column;
    std::string sql;
  };
  // PRIMARY KEY takes the place of NOT NULL whether or not the column is marked nullable. Defaults
  // fall into three groups: now() and 7 are written as they are, it's becomes a quoted literal
  // with its quote doubled, and the one with a semicolon is left out, so the column is defined
  // without a default. The type is trimmed before it is written.
  const std::vector<Case> cases = {
      {{"id", "integer", std::nullopt, false, true}, R"("id" integer PRIMARY KEY)"},
      {{"id", "integer", std::nullopt, true, true}, R"("id" integer PRIMARY KEY)"},
      {{"n", "text", std::nullopt, false, false}, R"("n" text NOT NULL)"},
      {{"n", "text", std::nullopt, true, false}, R"("n" text)"},
      {{"at", "timestamptz", "now()", false, false}, R"("at" timestamptz NOT NULL DEFAULT now())"},
      {{"k", "int", "7", true, true}, R"("k" int PRIMARY KEY DEFAULT 7)"},
      {{"w", "text", "it's", true, false}, R"("w" text DEFAULT 'it''s')"},
      {{"x", "text", "a; DROP TABLE t", true, false}, R"("x" text)"},
      {{"q\"c", " varchar(5) ", std::nullopt, true, false}, R"("q""c" varchar(5))"},
  };
  for (const Case& c : cases) {
    const auto definition = column_definition(c.column);
    ASSERT_TRUE(definition) << c.sql;
    EXPECT_EQ(*definition, c.sql);
  }

  // One refused type fails the whole statement, even though the first column is fine. The error
  // names the column and repeats the type as given.
  const std::vector<ColumnDefinition> columns = {{"id", "serial", std::nullopt, false, true},
                                                 {"bad", "int); DROP TABLE t; --", std::nullopt, true, false}};
  const auto refused = create_table_statement("s", "t", columns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(query_message(refused.error()), "Column bad has an unsupported data type: int); DROP TABLE t; --");

  // Only the first column is viewed, so the refused one stays out. Schema, table and column names
  // are quoted, and since a definition cannot use placeholders the parameter list stays empty.
  const auto created = create_table_statement("s\"x", "t\"y", std::span(columns).first(1));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->sql, R"(CREATE TABLE "s""x"."t""y" ("id" serial PRIMARY KEY))");
  EXPECT_TRUE(created->params.empty());
  EXPECT_EQ(create_table_statement("s", "t", {})->sql, R"(CREATE TABLE "s"."t" ())");
}

TEST(SqlBuilder, TextArrayParametersQuoteEveryElement) {
  const std::vector<std::string> names = {"plain", "a\"b", "c,d", "{e}", "f\\", "NULL", "", " g "};
  EXPECT_EQ(SqlParam::text_array(names).value, R"({"plain","a\"b","c,d","{e}","f\\","NULL",""," g "})");
  // The parameter carries the array type itself, unlike the plain values above whose type is left
  // to the server.
  EXPECT_EQ(SqlParam::text_array(names).type, kTextArrayOid);
}

}  // namespace
}  // namespace zevrindb::driver_postgres::driver
