#pragma once

// How drivers describe a database's structure. The JSON forms are a wire
// format for the front-end and the MCP side: key names, order and omissions
// are fixed. Absent optionals are written as null unless noted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

enum class TableType : std::uint8_t { Table = 0, View = 1 };  // "table", "view"

struct Table {
  std::string name;
  TableType table_type = TableType::Table;
  std::optional<std::int64_t> row_count_estimate;  // catalogue statistics, may be stale
  std::optional<std::int64_t> size_bytes;          // key left out when unknown
};

// A column of a table, or of a result set.
struct Column {
  std::string name;
  std::string data_type;  // the database's own type name
  bool nullable = true;
  std::optional<std::string> default_value;  // the default expression as the catalogue shows it
  bool is_primary_key = false;
  friend bool operator==(const Column&, const Column&) = default;
};

// Foreign-key rule texts: "NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT".
enum class ReferentialAction : std::uint8_t { NoAction, Restrict, Cascade, SetNull, SetDefault };

// Reads a rule text from a catalogue: blanks trimmed, ASCII case and "_" for
// " " ignored ("set_null", "Set Default"); none for anything else.
std::optional<ReferentialAction> parse_referential_action(std::string_view text);

// One referencing column of a foreign key.
struct ForeignKey {
  std::string name;
  std::string column;
  std::string referenced_table;
  std::string referenced_column;
  std::optional<std::string> referenced_schema;
  std::optional<ReferentialAction> on_delete;  // key left out when unknown
  std::optional<ReferentialAction> on_update;  // key left out when unknown
};

// "primary_key", "unique", "check", "foreign_key".
enum class ConstraintType : std::uint8_t { PrimaryKey, Unique, Check, ForeignKey };

struct Constraint {
  std::string name;
  ConstraintType constraint_type = ConstraintType::PrimaryKey;
  std::vector<std::string> columns;  // in constraint order
};

struct Index {
  std::string name;
  std::vector<std::string> columns;  // in index order
  bool is_unique = false;
  friend bool operator==(const Index&, const Index&) = default;
};

// "numeric", "text", "binary", "datetime", "boolean", "json", "other".
enum class TypeCategory : std::uint8_t { Numeric, Text, Binary, Datetime, Boolean, Json, Other };

// A column type that the table designer offers.
struct TypeDefinition {
  std::string id;     // as written in SQL
  std::string label;  // as shown
  TypeCategory category = TypeCategory::Other;
  bool has_length = false;
  bool has_precision = false;
};

struct Capabilities {
  bool supports_schemas = false;
  bool supports_database_switch = false;
  bool supports_create_table = false;
  bool supports_foreign_keys = false;
  bool has_separate_databases_and_schemas = false;
};

// What the table designer and the filter bar offer for one database kind.
struct DatabaseMetadata {
  std::string database_type;
  std::vector<TypeDefinition> type_definitions;
  std::vector<std::string> operators;  // filter operator spellings
  Capabilities capabilities;
};

// A column of a table to create; not written to JSON.
struct ColumnDefinition {
  std::string name;
  std::string data_type;
  std::optional<std::string> default_value;  // as the user typed it
  bool nullable = true;
  bool is_primary_key = false;

  // What may follow DEFAULT in CREATE TABLE, or none for no DEFAULT clause.
  // This is the only guard on user defaults: a text holding ";", "--", "/*" or
  // a backslash is dropped; a number, NULL, TRUE, FALSE, 0, 1, NOW(),
  // CURRENT_DATE or CURRENT_TIMESTAMP passes as it is; anything else becomes
  // one single-quoted literal with its quotes doubled.
  std::optional<std::string> safe_default_sql() const;
};

std::string_view json_form(TableType type) noexcept;
std::string_view json_form(ReferentialAction action) noexcept;
std::string_view json_form(ConstraintType type) noexcept;
std::string_view json_form(TypeCategory category) noexcept;

void write_json(json::Writer& w, TableType type);
void write_json(json::Writer& w, ReferentialAction action);
void write_json(json::Writer& w, ConstraintType type);
void write_json(json::Writer& w, TypeCategory category);
void write_json(json::Writer& w, const Table& table);
void write_json(json::Writer& w, const Column& column);
void write_json(json::Writer& w, const ForeignKey& key);
void write_json(json::Writer& w, const Constraint& constraint);
void write_json(json::Writer& w, const Index& index);
void write_json(json::Writer& w, const TypeDefinition& type);
void write_json(json::Writer& w, const Capabilities& capabilities);
void write_json(json::Writer& w, const DatabaseMetadata& metadata);

}  // namespace zevrindb::core
