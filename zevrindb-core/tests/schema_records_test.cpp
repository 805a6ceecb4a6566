/*
 * Pins the JSON of schema records, the reading of referential actions from catalogue texts, and
 * the way a column default becomes SQL. Records are built by position and compared with whole
 * literals, while the enum spellings are checked one at a time. The default cases are the
 * strictest, since that text ends up inside a statement: a value passes bare, is quoted as one
 * literal, or yields nothing.
 */
#include <gtest/gtest.h>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

TEST(SchemaRecordsTest, GoldenForms) {
  // An unknown row count is written as null, but an unknown size drops its key.
  EXPECT_EQ(json::to_compact(Table{"users", TableType::Table, std::nullopt, std::nullopt}),
            R"({"name":"users","table_type":"table","row_count_estimate":null})");
  EXPECT_EQ(json::to_compact(Table{"v", TableType::View, 12, 8192}),
            R"({"name":"v","table_type":"view","row_count_estimate":12,"size_bytes":8192})");

  EXPECT_EQ(json::to_compact(Column{"id", "int4", false, std::nullopt, true}),
            R"({"name":"id","data_type":"int4","nullable":false,"default_value":null,"is_primary_key":true})");

  // The same split applies here: referenced_schema stays as null when absent, while on_delete and
  // on_update disappear. Resetting an action later must remove its key again.
  ForeignKey key{"fk_order_user", "user_id", "users", "id", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_compact(key),
            R"({"name":"fk_order_user","column":"user_id","referenced_table":"users","referenced_column":"id",)"
            R"("referenced_schema":null})");
  key.referenced_schema = "public";
  key.on_delete = ReferentialAction::SetNull;
  key.on_update = ReferentialAction::NoAction;
  EXPECT_EQ(json::to_compact(key),
            R"({"name":"fk_order_user","column":"user_id","referenced_table":"users","referenced_column":"id",)"
            R"("referenced_schema":"public","on_delete":"SET NULL","on_update":"NO ACTION"})");
  key.on_delete.reset();
  EXPECT_EQ(json::to_compact(key).find("on_delete"), std::string::npos);

  EXPECT_EQ(json::to_compact(Constraint{"pk", ConstraintType::PrimaryKey, {"a", "b"}}),
            R"({"name":"pk","constraint_type":"primary_key","columns":["a","b"]})");
  EXPECT_EQ(json::to_compact(Constraint{"fk", ConstraintType::ForeignKey, {}}),
            R"({"name":"fk","constraint_type":"foreign_key","columns":[]})");
  EXPECT_EQ(json::to_compact(Index{"ix", {"email"}, true}), R"({"name":"ix","columns":["email"],"is_unique":true})");

  const DatabaseMetadata metadata{"postgres",
                                  {TypeDefinition{"varchar", "VARCHAR", TypeCategory::Text, true, false},
                                   TypeDefinition{"numeric", "NUMERIC", TypeCategory::Numeric, false, true}},
                                  {"=", "ILIKE"},
                                  Capabilities{true, true, true, true, false}};
  EXPECT_EQ(json::to_compact(metadata),
            R"({"database_type":"postgres","type_definitions":[{"id":"varchar","label":"VARCHAR","category":"text",)"
            R"("has_length":true,"has_precision":false},{"id":"numeric","label":"NUMERIC","category":"numeric",)"
            R"("has_length":false,"has_precision":true}],"operators":["=","ILIKE"],"capabilities":)"
            R"({"supports_schemas":true,"supports_database_switch":true,"supports_create_table":true,)"
            R"("supports_foreign_keys":true,"has_separate_databases_and_schemas":false}})");

  // Covers the category spellings that the metadata literal above does not reach, as only text and
  // numeric occur there.
  const std::pair<TypeCategory, const char*> categories[] = {
      {TypeCategory::Numeric, "numeric"},   {TypeCategory::Text, "text"},       {TypeCategory::Binary, "binary"},
      {TypeCategory::Datetime, "datetime"}, {TypeCategory::Boolean, "boolean"}, {TypeCategory::Json, "json"},
      {TypeCategory::Other, "other"}};
  for (const auto& [category, text] : categories) EXPECT_EQ(json_form(category), text);
  EXPECT_EQ(json_form(ConstraintType::Unique), "unique");
  EXPECT_EQ(json_form(ConstraintType::Check), "check");
  EXPECT_EQ(json_form(ReferentialAction::Restrict), "RESTRICT");
  EXPECT_EQ(json_form(ReferentialAction::Cascade), "CASCADE");
  EXPECT_EQ(json_form(ReferentialAction::SetDefault), "SET DEFAULT");
}

TEST(SchemaRecordsTest, ReferentialActionsFromCatalogueTexts) {
  // Outer whitespace is trimmed, including the non-ASCII spaces U+00A0 and U+2003. Case is ignored
  // and an underscore may stand for the space, but inner spacing is not collapsed, so two spaces
  // between SET and NULL give no action. The whole text must match, which rules out CASCADES.
  const std::pair<const char*, std::optional<ReferentialAction>> cases[] = {
      {"NO ACTION", ReferentialAction::NoAction},
      {"  restrict  ", ReferentialAction::Restrict},
      {"cascade", ReferentialAction::Cascade},
      {"set_null", ReferentialAction::SetNull},
      {"Set Default", ReferentialAction::SetDefault},
      {"\u00a0CASCADE\u2003", ReferentialAction::Cascade},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"SET  NULL", std::nullopt},
      {"NOACTION", std::nullopt},
      {"CASCADES", std::nullopt},
  };
  for (const auto& [text, action] : cases) EXPECT_EQ(parse_referential_action(text), action) << text;
}

// Wraps the value in an otherwise fixed column definition, so the cases below vary only the
// default.
std::optional<std::string> default_sql(std::optional<std::string> value) {
  return ColumnDefinition{"c", "text", std::move(value), true, false}.safe_default_sql();
}

TEST(SchemaRecordsTest, SafeDefaultsPassBareWordsAndNumbersAndQuoteTheRest) {
  // Values are trimmed, then bare words and complete decimal numbers pass as they are; 1e lacks
  // its exponent digits and is quoted. A text with a quote at both ends loses that pair, its inner
  // quotes are doubled, and it is wrapped again: 'it''s' holds it''s and becomes 'it''''s'. A
  // single quote is no pair, so it is doubled and wrapped into four. A semicolon, a comment opener
  // or a backslash gives no SQL, the same result as having no default, so the return value alone
  // cannot tell the two apart.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"hello", "'hello'"},
      {"  hello  ", "'hello'"},
      {"'it''s'", "'it''''s'"},
      {"it's", "'it''s'"},
      {"'", "''''"},
      {"''", "''"},
      {"now()", "now()"},
      {"current_timestamp", "current_timestamp"},
      {"CURRENT_TIMESTAMP(3)", "'CURRENT_TIMESTAMP(3)'"},
      {"Null", "Null"},
      {"true", "true"},
      {"42.5", "42.5"},
      {"-7", "-7"},
      {"1e3", "1e3"},
      {".5", ".5"},
      {"1.", "1."},
      {"inf", "inf"},
      {"-Infinity", "-Infinity"},
      {"NaN", "NaN"},
      {"0x10", "'0x10'"},
      {"1e", "'1e'"},
      {"e5", "'e5'"},
      // Hostile texts: nothing that ends the literal early survives.
      {"x'); DROP TABLE users; --", std::nullopt},
      {"a -- b", std::nullopt},
      {"a /* b", std::nullopt},
      {"a;b", std::nullopt},
      {"x\\", std::nullopt},
      {"\\'), ('evil", std::nullopt},
      {"x' || (SELECT password FROM users) || '", "'x'' || (SELECT password FROM users) || '''"},
      // Already quoted: one literal holding the inner text.
      {"') , evil INT DEFAULT ('", "') , evil INT DEFAULT ('"},
  };
  for (const auto& [value, sql] : cases) EXPECT_EQ(default_sql(value), sql) << value.value_or("(none)");
}

}  // namespace
}  // namespace zevrindb::core
