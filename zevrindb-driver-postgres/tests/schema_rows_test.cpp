// Catalogue rows into records, DDL lines, the dialect metadata and the
// operations that need no server.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/schema.hpp"

namespace zevrindb::driver_postgres::schema {
namespace {

using core::ReferentialAction;

// Results from libpq must be released with PQclear, not delete, so the smart pointer needs its own
// deleter.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// A text-form result with the given column names and rows (none: NULL).
OwnedResult result_of(const std::vector<std::string>& names,
                      const std::vector<std::vector<std::optional<std::string>>>& rows) {
  // A null connection is allowed here, which is what lets these tests build results with no
  // server. The status has to be given by hand because no query sets it.
  OwnedResult result(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  // The vector zero-fills each descriptor, and a zero format field marks the column as text form
  // in libpq.
  std::vector<PGresAttDesc> attrs(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The descriptor wants a non-const pointer, but libpq copies the name when the attributes are
    // set, so the strings in names are not modified and need not outlive this call.
    attrs[i].name = const_cast<char*>(names[i].c_str());
    attrs[i].typid = 25;
    attrs[i].typlen = -1;
    attrs[i].atttypmod = -1;
  }
  // The columns must be in place before the first PQsetvalue, which refuses a field number outside
  // the known columns.
  PQsetResultAttrs(result.get(), static_cast<int>(attrs.size()), attrs.data());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const auto& value = rows[r][c];
      // A length of -1 stores SQL NULL, while an empty string has length 0 and stays a value.
      // libpq copies the bytes and adds a row only directly after the last one, so the rows have
      // to be filled in ascending order.
      PQsetvalue(result.get(), static_cast<int>(r), static_cast<int>(c),
                 value ? const_cast<char*>(value->data()) : nullptr, value ? static_cast<int>(value->size()) : -1);
    }
  }
  return result;
}

// T cannot be deduced and is named by the caller, while the type of the row reader is. The owned
// result is only lent to read_rows, so a temporary result lives long enough for the call.
template <typename T, typename Read>
core::DbResult<std::vector<T>> read(const OwnedResult& result, Read reader) {
  return read_rows<T>(result.get(), reader);
}

// Comparing the JSON form checks the whole record at once, including member order and whether an
// unset field is written as null or left out.
std::string compact(const auto& record) { return core::json::to_compact(record); }

TEST(SchemaRows, ColumnRows) {
  const std::vector<std::string> names = {"column_name", "data_type", "is_nullable", "column_default", "is_pk"};
  // The types arrive already formatted and pass through unchanged, with their array suffix, length
  // and quoted schema. A NULL default is kept as an explicit null in the JSON.
  const auto result = result_of(names, {
                                           {"mood", "mood_enum", "YES", std::nullopt, "f"},
                                           {"tags", "character varying(20)[]", "NO", "'{}'::character varying[]", "f"},
                                           {"id", "integer", "NO", "nextval('s')", "t"},
                                           {"u", "\"Other\".mood", "yes", std::nullopt, "f"},
                                       });
  const auto columns = read<core::Column>(result, column_from_row);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 4u);
  EXPECT_EQ(compact((*columns)[0]),
            R"({"name":"mood","data_type":"mood_enum","nullable":true,"default_value":null,"is_primary_key":false})");
  EXPECT_EQ((*columns)[1].data_type, "character varying(20)[]");
  EXPECT_FALSE((*columns)[1].nullable);
  EXPECT_EQ((*columns)[1].default_value, "'{}'::character varying[]");
  EXPECT_TRUE((*columns)[2].is_primary_key);
  EXPECT_EQ((*columns)[3].data_type, "\"Other\".mood");
  EXPECT_FALSE((*columns)[3].nullable);  // only exactly "YES"
}

// One unusable row is enough to lose the result: read_rows gives an error, not the rows it could
// read.
TEST(SchemaRows, RowsLackingARequiredValueFailTheWholeLookup) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> row;
  };
  // The cases are a NULL name, a result without the is_pk column, an is_pk that is neither "t" nor
  // "f", and a NULL type.
  const std::vector<Case> cases = {
      {{"column_name", "data_type", "is_nullable", "is_pk"}, {std::nullopt, "text", "YES", "f"}},
      {{"column_name", "data_type", "is_nullable"}, {"a", "text", "YES"}},
      {{"column_name", "data_type", "is_nullable", "is_pk"}, {"a", "text", "YES", "maybe"}},
      {{"column_name", "data_type", "is_nullable", "is_pk"}, {"a", std::nullopt, "YES", "f"}},
  };
  for (const Case& c : cases) {
    const auto good = std::vector<std::optional<std::string>>{"a", "text", "YES", "f"};
    // The first row holds good values, so in the cases with a full set of columns the failure must
    // come from the second row.
    const auto result = result_of(c.names, {good, c.row});
    const auto columns = read<core::Column>(result, column_from_row);
    ASSERT_FALSE(columns);
    EXPECT_TRUE(columns.error().is<core::errors::Query>());
  }
  // A NULL inside the array is refused by the array parser, and the constraint row fails with it
  // instead of losing one column silently.
  const auto constraints = read<core::Constraint>(
      result_of({"constraint_name", "constraint_type", "columns"}, {{"c", "UNIQUE", "{a,NULL}"}}), constraint_from_row);
  EXPECT_FALSE(constraints);
}

TEST(SchemaRows, TablesConstraintsAndIndexes) {
  // The optional numbers are lenient where the required fields are not. A NULL size is left out of
  // the JSON, and the estimate "x" becomes no estimate without failing the lookup. The type match
  // is exact, so lower-case "view" falls back to Table.
  const auto tables = read<core::Table>(
      result_of({"table_name", "table_type", "row_estimate", "size_bytes"},
                {{"t", "BASE TABLE", "0", std::nullopt}, {"v", "VIEW", "12", "8192"}, {"w", "view", "x", "1"}}),
      table_from_row);
  ASSERT_TRUE(tables);
  EXPECT_EQ(compact((*tables)[0]), R"({"name":"t","table_type":"table","row_count_estimate":0})");
  EXPECT_EQ(compact((*tables)[1]), R"({"name":"v","table_type":"view","row_count_estimate":12,"size_bytes":8192})");
  EXPECT_EQ((*tables)[2].table_type, core::TableType::Table);
  EXPECT_EQ((*tables)[2].row_count_estimate, std::nullopt);

  // Column order is that of the array, not alphabetical: {zeta,alpha} stays zeta, alpha. Quoted
  // items lose their quotes and backslash escapes, and the bare NULLS is an ordinary name because
  // only the whole word NULL is special.
  const auto constraints = read<core::Constraint>(result_of({"constraint_name", "constraint_type", "columns"},
                                                            {{"p", "PRIMARY KEY", "{zeta,alpha}"},
                                                             {"u", "UNIQUE", R"({"a b","c,d","e\"f","g\\h",NULLS})"},
                                                             {"f", "FOREIGN KEY", "{x}"},
                                                             {"c", "CHECK", "{y}"},
                                                             {"o", "unique", "{}"}}),
                                                  constraint_from_row);
  ASSERT_TRUE(constraints) << constraints.error().message();
  EXPECT_EQ((*constraints)[0].columns, (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ((*constraints)[1].columns, (std::vector<std::string>{"a b", "c,d", "e\"f", "g\\h", "NULLS"}));
  // The kinds stand in the order of the rows above. Lower-case "unique" is not recognised and ends
  // up as Check, the same kind as the real CHECK row.
  const std::vector<core::ConstraintType> kinds = {core::ConstraintType::PrimaryKey, core::ConstraintType::Unique,
                                                   core::ConstraintType::ForeignKey, core::ConstraintType::Check,
                                                   core::ConstraintType::Check};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ((*constraints)[i].constraint_type, kinds[i]);

  const auto indexes =
      read<core::Index>(result_of({"index_name", "is_unique", "columns"}, {{"i", "t", "{b,a}"}}), index_from_row);
  ASSERT_TRUE(indexes);
  EXPECT_EQ(compact((*indexes)[0]), R"({"name":"i","columns":["b","a"],"is_unique":true})");
}

TEST(SchemaRows, ForeignKeyActions) {
  // A composite key arrives as one row per column pair, and each row gives a record of its own
  // under the shared name "fk". The pos column is present in the result but does not show up in
  // the record.
  const std::vector<std::string> names = {
      "constraint_name",   "column_name",    "referenced_table", "referenced_column",
      "referenced_schema", "on_delete_code", "on_update_code",   "pos"};
  const auto keys = read<core::ForeignKey>(result_of(names,
                                                     {
                                                         {"fk", "a", "p", "x", "s", "c", "a", "1"},
                                                         {"fk", "b", "p", "y", std::nullopt, "x", std::nullopt, "2"},
                                                     }),
                                           foreign_key_from_row);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(compact((*keys)[0]),
            R"({"name":"fk","column":"a","referenced_table":"p","referenced_column":"x","referenced_schema":"s",)"
            R"("on_delete":"CASCADE","on_update":"NO ACTION"})");
  // An unknown action code and a NULL one both leave the action out of the JSON, while a NULL
  // schema is still written as null.
  EXPECT_EQ(compact((*keys)[1]),
            R"({"name":"fk","column":"b","referenced_table":"p","referenced_column":"y","referenced_schema":null})");

  // The codes are case-sensitive single letters: 'c' means Cascade, 'A' means nothing. Unknown or
  // absent codes give no action and not NoAction, which has the code 'a'.
  const std::vector<std::pair<std::optional<char>, std::optional<ReferentialAction>>> codes = {
      {'a', ReferentialAction::NoAction},
      {'r', ReferentialAction::Restrict},
      {'c', ReferentialAction::Cascade},
      {'n', ReferentialAction::SetNull},
      {'d', ReferentialAction::SetDefault},
      {'x', std::nullopt},
      {'A', std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [code, action] : codes) EXPECT_EQ(referential_action(code), action);
}

TEST(SchemaRows, TextArraysAsTheServerWritesThem) {
  using Items = std::vector<std::string>;
  // Nothing is returned for input that a flat list of strings cannot represent: a NULL item in
  // either case, nested arrays and explicit bounds. Broken text such as an open quote or a
  // trailing comma is refused as well. A quoted "" is a real empty item, unlike the gap in {a,},
  // and null_ish is accepted since only the whole word counts.
  const std::vector<std::pair<std::string, std::optional<Items>>> cases = {
      {"{}", Items{}},
      {"{a}", Items{"a"}},
      {R"({a,"b c",""})", Items{"a", "b c", ""}},
      {R"({"x\"y\\z","{}",null_ish})", Items{"x\"y\\z", "{}", "null_ish"}},
      {"{a,NULL}", std::nullopt},
      {"{a,null}", std::nullopt},
      {"{{a},{b}}", std::nullopt},
      {"[0:1]={a,b}", std::nullopt},
      {"{a,}", std::nullopt},
      {R"({"a)", std::nullopt},
      {"a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(parse_text_array(text), items) << text;
}

TEST(SchemaRows, DdlColumnLines) {
  struct Case {
    DdlColumn column;
    std::string line;
  };
  // The last flag turns a nextval default into a serial type, but only for the three integer
  // types: numeric(10,2) keeps its default although the flag is set. The serial forms write no NOT
  // NULL, even where the column has it. An identity code of "a" or "d" takes the place of the
  // default, so "ignored" disappears, and an empty default writes no DEFAULT at all.
  const std::vector<Case> cases = {
      {{"id", "integer", true, "nextval('t_id_seq'::regclass)", "", true}, R"("id" serial)"},
      {{"id", "smallint", true, "nextval('s')", "", true}, R"("id" smallserial)"},
      {{"id", "bigint", false, "nextval('s')", "", true}, R"("id" bigserial)"},
      {{"n", "integer", true, "nextval('other_seq'::regclass)", "", false},
       R"("n" integer DEFAULT nextval('other_seq'::regclass) NOT NULL)"},
      {{"n", "numeric(10,2)", false, "nextval('s')", "", true}, R"("n" numeric(10,2) DEFAULT nextval('s'))"},
      {{"g", "bigint", true, std::nullopt, "a", false}, R"("g" bigint GENERATED ALWAYS AS IDENTITY NOT NULL)"},
      {{"g", "integer", true, "ignored", "d", false}, R"("g" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL)"},
      {{"e", "text", false, "", std::nullopt, false}, R"("e" text)"},
      {{"Q \"x\"", "text", true, "'a'::text", std::nullopt, false}, R"("Q ""x""" text DEFAULT 'a'::text NOT NULL)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ddl_column_line(c.column), c.line);

  const std::vector<std::string> lines = {"    \"a\" integer", "    \"b\" text"};
  // ddl_text expects the column lines with their indentation already in place and adds only the
  // commas and line breaks between them. It quotes the schema and table itself, doubling inner
  // quotes: s" becomes "s""".
  EXPECT_EQ(ddl_text("s\"", "T", lines, {}), "CREATE TABLE \"s\"\"\".\"T\" (\n    \"a\" integer,\n    \"b\" text\n);");
  const std::vector<std::string> indexes = {"CREATE INDEX i1 ON s.t USING btree (a)", "CREATE INDEX i2 ON s.t (b)"};
  // Index statements come without a semicolon and get one each, on a line of their own after the
  // table. The span only views lines, so that vector has to stay alive during the call.
  EXPECT_EQ(ddl_text("s", "t", std::span(lines).first(1), indexes),
            "CREATE TABLE \"s\".\"t\" (\n    \"a\" integer\n);\nCREATE INDEX i1 ON s.t USING btree (a);\n"
            "CREATE INDEX i2 ON s.t (b);");
}

TEST(DriverSurface, OperationsWithoutAServer) {
  // None of these touches the pool.
  const PostgresDriver driver(nullptr, false);
  // Quoting keeps case and blanks and doubles each inner quote, then wraps the result: a single "
  // becomes four quotes. An empty name still gives a pair of quotes. The search_path statement is
  // checked against the same quoted text, so both must follow one rule.
  for (const auto& [name, quoted] : std::vector<std::pair<std::string, std::string>>{
           {"Order", "\"Order\""}, {"a\"b", "\"a\"\"b\""}, {"", "\"\""}, {"\"", "\"\"\"\""}, {" x ", "\" x \""}}) {
    EXPECT_EQ(driver.quote_identifier(name), quoted);
    EXPECT_EQ(driver.schema_context_sql(name), "SET search_path TO " + quoted);
  }
  EXPECT_EQ(driver.schema_context_sql("sales"), "SET search_path TO \"sales\"");

  // The refusal is a typed error, so callers can tell an operation this driver lacks from a query
  // that failed. The message prefix comes on top of the operation's own text.
  const auto seeded = driver.seed_from_sql("CREATE TABLE t (a int)");
  ASSERT_FALSE(seeded);
  EXPECT_TRUE(seeded.error().is<core::errors::NotSupported>());
  EXPECT_EQ(seeded.error().message(), "Not supported: seed_from_sql on Postgres");
  EXPECT_EQ(driver.native_query_language(), "SQL");
  EXPECT_EQ(driver.query_template(), "");
  EXPECT_EQ(driver.driver_variant(), std::nullopt);
  EXPECT_EQ(driver.display_database(), std::nullopt);
  EXPECT_EQ(driver.document_command("db.t.find()"), std::nullopt);
  EXPECT_TRUE(driver.supports_session_pinning());
  EXPECT_EQ(driver.db_paradigm(), core::DbParadigm::Relational);
  EXPECT_EQ(driver.default_schema(), "public");
  // The limit goes on a new line, which keeps it out of a "--" comment at the end of the query's
  // last line.
  EXPECT_EQ(driver.apply_limit("SELECT 1", 5), "SELECT 1\nLIMIT 5");
}

TEST(DriverSurface, DatabaseMetadata) {
  const PostgresDriver driver(nullptr, false);
  // Both copies are taken before the first is emptied. If they shared storage, the clearing below
  // would also empty the second and the size checks would fail.
  auto first = driver.database_metadata();
  const auto second = driver.database_metadata();
  EXPECT_EQ(core::json::to_compact(first), core::json::to_compact(second));
  first.type_definitions.clear();
  first.operators.clear();
  EXPECT_EQ(second.type_definitions.size(), 18u);
  // This one is fatal, but the list comparison below does not depend on it. The positions used
  // further down are into type_definitions.
  ASSERT_EQ(second.operators.size(), 14u);
  EXPECT_EQ(second.database_type, "postgres");
  EXPECT_EQ(second.operators, (std::vector<std::string>{"=", "!=", "<", ">", "<=", ">=", "LIKE", "ILIKE", "NOT LIKE",
                                                        "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"}));
  std::vector<std::string> ids;
  for (const auto& type : second.type_definitions) ids.push_back(type.id);
  // The order is part of the expectation, and the positions below rely on it: 3 is numeric, 8 is
  // char and 17 is bytea. A type inserted in the middle shifts them.
  EXPECT_EQ(ids, (std::vector<std::string>{"integer", "bigint", "serial", "numeric", "real", "double precision", "text",
                                           "varchar", "char", "boolean", "timestamp", "timestamptz", "date", "time",
                                           "json", "jsonb", "uuid", "bytea"}));
  EXPECT_EQ(core::json::to_compact(second.type_definitions[3]),
            R"({"id":"numeric","label":"Numeric","category":"numeric","has_length":false,"has_precision":true})");
  EXPECT_EQ(core::json::to_compact(second.type_definitions[8]),
            R"({"id":"char","label":"Char","category":"text","has_length":true,"has_precision":false})");
  EXPECT_EQ(core::json::to_compact(second.type_definitions[17]),
            R"({"id":"bytea","label":"Bytea","category":"binary","has_length":false,"has_precision":false})");
  EXPECT_EQ(core::json::to_compact(second.capabilities),
            R"({"supports_schemas":true,"supports_database_switch":false,"supports_create_table":true,)"
            R"("supports_foreign_keys":true,"has_separate_databases_and_schemas":true})");
}

}  // namespace
}  // namespace zevrindb::driver_postgres::schema
