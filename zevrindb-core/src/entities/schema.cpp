/*
 * Turns schema entities into JSON and converts referential actions and column defaults between
 * text forms. Each enum has one table of spellings, shared by json_form, write_json and, for
 * referential actions, the parser, so all of them agree on the text. Each struct has one record
 * shape that pairs JSON keys with members, and its write_json hands that shape to the record
 * writer. The handling of defaults stands apart: ColumnDefinition::safe_default_sql uses
 * is_float_literal to decide whether a default can stay bare in SQL or has to become a quoted
 * string.
 */
#include "zevrindb/core/entities/schema.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

namespace {

// Spellings are tied to enumerators by position, here and in the three tables below, so a new or
// moved enumerator needs the same change in its list.
constexpr auto kTableTypes = json::enum_spellings<TableType>("TableType", "table", "view");
// parse_referential_action turns its input into upper case with spaces before the lookup, so it
// depends on these entries keeping that form.
constexpr auto kReferentialActions = json::enum_spellings<ReferentialAction>(
    "ReferentialAction", "NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT");
constexpr auto kConstraintTypes =
    json::enum_spellings<ConstraintType>("ConstraintType", "primary_key", "unique", "check", "foreign_key");
constexpr auto kTypeCategories = json::enum_spellings<TypeCategory>("TypeCategory", "numeric", "text", "binary",
                                                                    "datetime", "boolean", "json", "other");

// row_count_estimate is nullable while size_bytes is skip_if_absent, so the two optional fields
// are not treated alike when they hold no value.
constexpr auto kTableShape = json::record("Table",                                                           //
                                          json::required("name", &Table::name),                              //
                                          json::required("table_type", &Table::table_type),                  //
                                          json::nullable("row_count_estimate", &Table::row_count_estimate),  //
                                          json::skip_if_absent("size_bytes", &Table::size_bytes));

constexpr auto kColumnShape = json::record("Column",                                                 //
                                           json::required("name", &Column::name),                    //
                                           json::required("data_type", &Column::data_type),          //
                                           json::required("nullable", &Column::nullable),            //
                                           json::nullable("default_value", &Column::default_value),  //
                                           json::required("is_primary_key", &Column::is_primary_key));

// referenced_schema is nullable but the two actions are skipped when absent, so whoever consumes
// the JSON has to cope with a missing on_delete or on_update key.
constexpr auto kForeignKeyShape = json::record("ForeignKey",                                                         //
                                               json::required("name", &ForeignKey::name),                            //
                                               json::required("column", &ForeignKey::column),                        //
                                               json::required("referenced_table", &ForeignKey::referenced_table),    //
                                               json::required("referenced_column", &ForeignKey::referenced_column),  //
                                               json::nullable("referenced_schema", &ForeignKey::referenced_schema),  //
                                               json::skip_if_absent("on_delete", &ForeignKey::on_delete),            //
                                               json::skip_if_absent("on_update", &ForeignKey::on_update));

constexpr auto kConstraintShape = json::record("Constraint",                                                     //
                                               json::required("name", &Constraint::name),                        //
                                               json::required("constraint_type", &Constraint::constraint_type),  //
                                               json::required("columns", &Constraint::columns));

constexpr auto kIndexShape = json::record("Index",                                     //
                                          json::required("name", &Index::name),        //
                                          json::required("columns", &Index::columns),  //
                                          json::required("is_unique", &Index::is_unique));

constexpr auto kTypeDefinitionShape = json::record("TypeDefinition",                                           //
                                                   json::required("id", &TypeDefinition::id),                  //
                                                   json::required("label", &TypeDefinition::label),            //
                                                   json::required("category", &TypeDefinition::category),      //
                                                   json::required("has_length", &TypeDefinition::has_length),  //
                                                   json::required("has_precision", &TypeDefinition::has_precision));

constexpr auto kCapabilitiesShape = json::record(
    "Capabilities",                                                                       //
    json::required("supports_schemas", &Capabilities::supports_schemas),                  //
    json::required("supports_database_switch", &Capabilities::supports_database_switch),  //
    json::required("supports_create_table", &Capabilities::supports_create_table),        //
    json::required("supports_foreign_keys", &Capabilities::supports_foreign_keys),        //
    json::required("has_separate_databases_and_schemas", &Capabilities::has_separate_databases_and_schemas));

constexpr auto kDatabaseMetadataShape =
    json::record("DatabaseMetadata",                                                       //
                 json::required("database_type", &DatabaseMetadata::database_type),        //
                 json::required("type_definitions", &DatabaseMetadata::type_definitions),  //
                 json::required("operators", &DatabaseMetadata::operators),                //
                 json::required("capabilities", &DatabaseMetadata::capabilities));

// The decimal grammar of a 64-bit float as a default may spell it: optional
// sign, digits with an optional fraction (or a fraction alone), optional
// exponent; or the words inf, infinity and nan in any case.
bool is_float_literal(std::string_view text) {
  // One cursor moves left to right past each part that is accepted. For -1.5e3 the sign, 1, the
  // point, 5 and e3 are consumed in turn and i ends at 6, the length of the text.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string word;
  // The copy starts after the sign, so -INF becomes inf and matches, and it takes the whole
  // remainder, so infx does not. i stays put for the digit scan. std::tolower is undefined for
  // negative char values, hence the cast to unsigned char.
  for (std::size_t k = i; k < text.size(); ++k)
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[k]))));
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  // Advances i over ASCII digits and returns how many it passed; zero means i has not moved.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point are enough: 5. and .5 both count 1, while a lone point, a
  // lone sign or empty text counts 0 and fails here.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark must be followed by digits, so 1e and 1e+ are refused.
    if (digits() == 0) return false;
  }
  // Leftover text means no match: 0x10 stops at the x with i at 1.
  return i == text.size();
}

}  // namespace

// The views returned by these four overloads refer to constant data with static lifetime, so
// callers need not copy the text.
std::string_view json_form(TableType type) noexcept { return kTableTypes[type]; }
std::string_view json_form(ReferentialAction action) noexcept { return kReferentialActions[action]; }
std::string_view json_form(ConstraintType type) noexcept { return kConstraintTypes[type]; }
std::string_view json_form(TypeCategory category) noexcept { return kTypeCategories[category]; }

// Accepts loose spellings by normalizing before the lookup: set_null and Set Null both become SET
// NULL. Only the ends are trimmed; a run of spaces inside the text is not collapsed.
std::optional<ReferentialAction> parse_referential_action(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Blank text means that no action was given, which is not the same as the action NO ACTION.
  if (trimmed.empty()) return std::nullopt;
  std::string normal(trimmed);
  for (char& c : normal) {
    // Only a to z is shifted, by plain arithmetic, so the result does not depend on the locale.
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c == '_')
      c = ' ';
  }
  return kReferentialActions.parse(normal);
}

// Returns the default as SQL text: known bare words and numbers are only trimmed, the rest becomes
// a quoted string. An empty result means either that there is no default or that the text holds a
// refused sequence, so a caller that must tell these apart has to look at default_value.
std::optional<std::string> ColumnDefinition::safe_default_sql() const {
  if (!default_value) return std::nullopt;
  const std::string_view text = trim_white_space(*default_value);
  // A backslash would end the literal below on servers where it escapes
  // quotes (MySQL, PostgreSQL without standard strings).
  for (const std::string_view unsafe : {";", "--", "/*", "\\"}) {
    // Runs before the other tests and looks anywhere in the text, so even a default that is
    // already quoted, such as 'a;b', is refused.
    if (text.find(unsafe) != std::string_view::npos) return std::nullopt;
  }
  static constexpr std::array<std::string_view, 8> kBareWords = {"0",     "1",     "NULL",         "TRUE",
                                                                 "FALSE", "NOW()", "CURRENT_DATE", "CURRENT_TIMESTAMP"};
  // The upper-case copy serves only the comparison: now() matches NOW() but is returned as now().
  const std::string upper = unicode_upper(text);
  if (std::find(kBareWords.begin(), kBareWords.end(), upper) != kBareWords.end()) return std::string(text);
  // Numbers such as -2.5 stay unquoted. This has to come before the quoting below, since whatever
  // gets past this line ends up as a string literal.
  if (is_float_literal(text)) return std::string(text);

  std::string_view inner = text;
  // One enclosing pair of quotes is dropped, so abc and 'abc' both end as 'abc'. The size check
  // stops a lone quote from counting as both ends, where the length minus 2 would wrap around.
  if (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') inner = inner.substr(1, inner.size() - 2);
  std::string literal = "'";
  for (const char c : inner) {
    literal.push_back(c);
    // A doubled quote stays inside the literal: O'Brien becomes 'O''Brien'. Blank text never
    // enters the loop and gives the empty literal ''.
    if (c == '\'') literal.push_back('\'');
  }
  literal.push_back('\'');
  return literal;
}

void write_json(json::Writer& w, TableType type) { json::write_enum(w, type, kTableTypes); }
void write_json(json::Writer& w, ReferentialAction action) { json::write_enum(w, action, kReferentialActions); }
void write_json(json::Writer& w, ConstraintType type) { json::write_enum(w, type, kConstraintTypes); }
void write_json(json::Writer& w, TypeCategory category) { json::write_enum(w, category, kTypeCategories); }
// To add or rename a JSON key of a struct, change its shape; the record overloads only pass the
// shape on.
void write_json(json::Writer& w, const Table& table) { json::write_record(w, table, kTableShape); }
void write_json(json::Writer& w, const Column& column) { json::write_record(w, column, kColumnShape); }
void write_json(json::Writer& w, const ForeignKey& key) { json::write_record(w, key, kForeignKeyShape); }
void write_json(json::Writer& w, const Constraint& constraint) { json::write_record(w, constraint, kConstraintShape); }
void write_json(json::Writer& w, const Index& index) { json::write_record(w, index, kIndexShape); }
void write_json(json::Writer& w, const TypeDefinition& type) { json::write_record(w, type, kTypeDefinitionShape); }
void write_json(json::Writer& w, const Capabilities& capabilities) {
  json::write_record(w, capabilities, kCapabilitiesShape);
}
void write_json(json::Writer& w, const DatabaseMetadata& metadata) {
  json::write_record(w, metadata, kDatabaseMetadataShape);
}

}  // namespace zevrindb::core
