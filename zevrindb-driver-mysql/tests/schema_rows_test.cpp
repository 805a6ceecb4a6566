// Catalogue rows into records, over rows made up here: values as MariaDB's
// binary protocol, the text protocol and MySQL 8 send them, and rows missing
// a required value.

#include <gtest/gtest.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mysql/schema.hpp"

namespace zevrindb::driver_mysql::schema {
namespace {

// A row of (alias, value) pairs.
class Row {
 public:
  // Splits the pairs into two vectors that stay index for index in step, since a value is found
  // through its column's alias. The type name is VARCHAR even for numeric values, so the results
  // below cannot come from a declared type.
  Row(std::initializer_list<std::pair<std::string, FieldValue>> cells) {
    for (const auto& [name, value] : cells) {
      columns_.emplace_back(name, "VARCHAR");
      values_.push_back(value);
    }
  }
  // The view refers to this row's vectors, so the Row must outlive it. The tests build a temporary
  // Row and use its view within the same full expression, at the end of which the temporary dies.
  RowView view() const { return RowView{columns_, values_}; }

 private:
  std::vector<ResultColumn> columns_;
  std::vector<FieldValue> values_;
};

// Strings reach the converters as bytes values. A default-built FieldValue() stands for SQL NULL
// in the rows below.
FieldValue text(std::string_view value) { return FieldValue::bytes(value); }

// Turns either outcome into one string, so a single comparison covers all fields, their order and
// the exact error message. The result is tested first because only a successful one may be
// dereferenced.
template <typename T>
std::string json_or_error(const RowResult<T>& result) {
  return result ? core::json::to_compact(*result) : "error: " + result.error().message();
}

TEST(MysqlCatalogueRows, Columns) {
  EXPECT_EQ(
      json_or_error(column_from_row(Row{
          {"cname", text("id")},
          {"ctype", text("int(10) unsigned")},
          {"nullable", text("NO")},
          {"cdefault", FieldValue()},
          {"ckey", text("PRI")}}.view())),
      R"({"name":"id","data_type":"int(10) unsigned","nullable":false,"default_value":null,"is_primary_key":true})");
  // Only "YES" is nullable; MariaDB's bare NULL default is no default; other keys are not primary.
  EXPECT_EQ(json_or_error(column_from_row(Row{
                {"cname", text("n")},
                {"ctype", text("int")},
                {"nullable", text("yes")},
                {"cdefault", text("NULL")},
                {"ckey", text("MUL")}}.view())),
            R"({"name":"n","data_type":"int","nullable":false,"default_value":null,"is_primary_key":false})");
  // With its quotes the default is the four-letter string NULL, not a missing default, so it is
  // kept as it stands, quotes included.
  EXPECT_EQ(json_or_error(column_from_row(Row{
                {"cname", text("s")},
                {"ctype", text("text")},
                {"nullable", text("YES")},
                {"cdefault", text("'NULL'")},
                {"ckey", text("")}}.view())),
            R"({"name":"s","data_type":"text","nullable":true,"default_value":"'NULL'","is_primary_key":false})");
  // A column without a name is refused instead of becoming a record with an empty name, and the
  // message gives the alias that had no value.
  EXPECT_EQ(json_or_error(column_from_row(Row{
                {"cname", FieldValue()},
                {"ctype", text("int")},
                {"nullable", text("NO")},
                {"cdefault", FieldValue()},
                {"ckey", text("")}}.view())),
            "error: Query failed: The catalogue answered a row without a value for cname");
}

TEST(MysqlCatalogueRows, TablesIndexesConstraintsAndKeys) {
  // TABLE_ROWS typed (binary protocol; unsigned in MySQL 8), as text, or NULL.
  EXPECT_EQ(json_or_error(table_from_row(Row{{"tname", text("t")},
                                             {"ttype", text("BASE TABLE")},
                                             {"TABLE_ROWS", FieldValue::uint64(12)},
                                             {"size_bytes", FieldValue::int64(16384)}}
                                             .view())),
            R"({"name":"t","table_type":"table","row_count_estimate":12,"size_bytes":16384})");
  // A NULL estimate is written as null, and the size sent as the text "0" becomes the number 0.
  EXPECT_EQ(json_or_error(table_from_row(Row{
                {"tname", text("v")}, {"ttype", text("VIEW")}, {"TABLE_ROWS", FieldValue()}, {"size_bytes", text("0")}}
                                             .view())),
            R"({"name":"v","table_type":"view","row_count_estimate":null,"size_bytes":0})");
  // SYSTEM VIEW is reported as a table. A NULL size drops its key from the JSON, unlike the row
  // estimate, which stays as null.
  EXPECT_EQ(
      json_or_error(table_from_row(Row{
          {"tname", text("s")}, {"ttype", text("SYSTEM VIEW")}, {"TABLE_ROWS", text("7")}, {"size_bytes", FieldValue()}}
                                       .view())),
      R"({"name":"s","table_type":"table","row_count_estimate":7})");

  // NON_UNIQUE is BIGINT in MariaDB, INT in MySQL 8, text through the text protocol.
  for (const FieldValue& zero : {FieldValue::int64(0), FieldValue::uint64(0), text("0")}) {
    // The flag is turned round: NON_UNIQUE 0 means is_unique true, whichever kind of value carries
    // the zero. The column list is split at the comma alone, so the blank in "a, b" stays with the
    // second name.
    EXPECT_EQ(json_or_error(index_from_row(
                  Row{{"INDEX_NAME", text("PRIMARY")}, {"NON_UNIQUE", zero}, {"cols", text("a, b")}}.view())),
              R"({"name":"PRIMARY","columns":["a"," b"],"is_unique":true})");
  }
  // The second argument names the alias that holds the index name, in place of INDEX_NAME. An
  // empty column list splits into one empty name, not into an empty array.
  EXPECT_EQ(json_or_error(index_from_row(
                Row{{"iname", text("i")}, {"NON_UNIQUE", FieldValue::int64(1)}, {"cols", text("")}}.view(), "iname")),
            R"({"name":"i","columns":[""],"is_unique":false})");
  // Uniqueness is not guessed: NULL here is an error.
  EXPECT_EQ(json_or_error(index_from_row(
                Row{{"INDEX_NAME", text("i")}, {"NON_UNIQUE", FieldValue()}, {"cols", text("a")}}.view())),
            "error: Query failed: The catalogue answered a row without a value for NON_UNIQUE");

  // std::pair deduces plain character pointers from the literals, which gives the elements one
  // common type although the strings differ in length. A constraint type outside the known ones
  // falls back to "check".
  for (auto [type, json] :
       {std::pair{"PRIMARY KEY", "primary_key"}, std::pair{"UNIQUE", "unique"}, std::pair{"FOREIGN KEY", "foreign_key"},
        std::pair{"CHECK", "check"}, std::pair{"SOMETHING", "check"}}) {
    EXPECT_EQ(json_or_error(
                  constraint_from_row(Row{{"cname", text("c")}, {"ctype", text(type)}, {"cols", text("a,b")}}.view())),
              std::string(R"({"name":"c","constraint_type":")") + json + R"(","columns":["a","b"]})");
  }

  // A NULL rule leaves its key out altogether, so on_update does not appear.
  EXPECT_EQ(json_or_error(foreign_key_from_row(Row{
                {"cname", text("fk")},
                {"col", text("a")},
                {"rtable", text("p")},
                {"rcol", text("x")},
                {"rschema", text("s")},
                {"on_delete", text("SET NULL")},
                {"on_update", FieldValue()}}.view())),
            R"({"name":"fk","column":"a","referenced_table":"p","referenced_column":"x","referenced_schema":"s",)"
            R"("on_delete":"SET NULL"})");
  // An unknown rule such as WHATEVER is dropped like a NULL one and does not fail the row. A NULL
  // schema, by contrast, is written as null.
  EXPECT_EQ(json_or_error(foreign_key_from_row(Row{
                {"cname", text("fk")},
                {"col", text("a")},
                {"rtable", text("p")},
                {"rcol", text("x")},
                {"rschema", FieldValue()},
                {"on_delete", text("WHATEVER")},
                {"on_update", text("RESTRICT")}}.view())),
            R"({"name":"fk","column":"a","referenced_table":"p","referenced_column":"x","referenced_schema":null,)"
            R"("on_update":"RESTRICT"})");
  // The row also lacks the schema and rule aliases, yet the error names rtable, the required
  // value.
  EXPECT_EQ(json_or_error(foreign_key_from_row(
                Row{{"cname", text("fk")}, {"col", text("a")}, {"rtable", FieldValue()}, {"rcol", text("x")}}.view())),
            "error: Query failed: The catalogue answered a row without a value for rtable");
  EXPECT_EQ(json_or_error(schema_name_from_row(Row{{"name", FieldValue()}}.view())),
            "error: Query failed: The catalogue answered a row without a value for name");
}

// The batch follows the requested list, with one entry per request, repeats included. A name's
// rows go to its first request: "b" gets {2, 3} at index 0 and nothing at index 2. "x" has no rows
// and still gets an entry, while "unasked" is dropped.
TEST(MysqlCatalogueRows, BatchesRegroupPerRequestedName) {
  std::unordered_map<std::string, std::vector<int>> grouped{{"a", {1}}, {"b", {2, 3}}, {"unasked", {4}}};
  const std::vector<std::string> requested{"b", "a", "b", "x"};
  const auto batch = regroup_batch(std::span<const std::string>(requested), grouped);
  // Must stop the test on a wrong size, because the checks below index up to 3.
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0], (std::pair<std::string, std::vector<int>>{"b", {2, 3}}));
  EXPECT_EQ(batch[1], (std::pair<std::string, std::vector<int>>{"a", {1}}));
  EXPECT_EQ(batch[2], (std::pair<std::string, std::vector<int>>{"b", {}}));
  EXPECT_EQ(batch[3], (std::pair<std::string, std::vector<int>>{"x", {}}));

  // One placeholder per table name, so the caller has to bind exactly as many names as the count
  // it passed.
  EXPECT_EQ(columns_batch_sql(3).find("TABLE_NAME IN (?, ?, ?)") != std::string::npos, true);
}

}  // namespace
}  // namespace zevrindb::driver_mysql::schema
