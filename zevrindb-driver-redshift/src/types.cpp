/*
 * Tells how Redshift types are read and compared. A result column's type number becomes an
 * upper-case name, which picks the decoding of its values; a catalogue type name becomes a class,
 * which serves the filters. The two tables are separate and spell their names differently, so a
 * new type may need an entry in both.
 */
#include "zevrindb/driver_redshift/types.hpp"

#include <string>
#include <unordered_map>

namespace zevrindb::driver_redshift {

namespace {

using driver_postgres::ValueDecoding;

// Redshift's own types, by the object identifiers its catalogue gives them.
std::string_view own_type_name(unsigned int type) noexcept {
  // Consulted after the PostgreSQL names have failed; "?" stands for unknown here as it does
  // there.
  switch (type) {
    case 3000:
      return "GEOMETRY";
    case 3001:
      return "GEOGRAPHY";
    case 4000:
      return "SUPER";
    case 6551:
      return "VARBYTE";
    default:
      return "?";
  }
}

// Exact names; JSON, UUID, bytes and every other type keep the server's text.
ValueDecoding decoding_for(std::string_view type_name) {
  // The lookup is exact and in upper case: "INT4" is found, while "int4" falls through to Text.
  // The map is built once, on first use, and its keys refer to string literals.
  static const std::unordered_map<std::string_view, ValueDecoding> kByName = {
      {"BOOL", ValueDecoding::Bool},
      {"INT2", ValueDecoding::Int2},
      {"SMALLINT", ValueDecoding::Int2},
      {"INT", ValueDecoding::Int4},
      {"INT4", ValueDecoding::Int4},
      {"INTEGER", ValueDecoding::Int4},
      {"INT8", ValueDecoding::Int8},
      {"BIGINT", ValueDecoding::Int8},
      {"REAL", ValueDecoding::Float4},
      {"FLOAT4", ValueDecoding::Float4},
      {"FLOAT8", ValueDecoding::Float8},
      {"DOUBLE PRECISION", ValueDecoding::Float8},
      {"NUMERIC", ValueDecoding::Numeric},
      {"DECIMAL", ValueDecoding::Numeric},
      {"DATE", ValueDecoding::Date},
      {"TIME", ValueDecoding::Time},
      {"TIME WITHOUT TIME ZONE", ValueDecoding::Time},
      // The fraction stays, as for TIME: a timestamp key shown without it
      // would no longer find its row.
      {"TIMESTAMP", ValueDecoding::Timestamp},
      {"TIMESTAMP WITHOUT TIME ZONE", ValueDecoding::Timestamp},
      {"TIMESTAMPTZ", ValueDecoding::TimestampTz},
      {"TIMESTAMP WITH TIME ZONE", ValueDecoding::TimestampTz},
  };
  const auto it = kByName.find(type_name);
  return it == kByName.end() ? ValueDecoding::Text : it->second;
}

}  // namespace

// Normalises the name first, unlike decoding_for, so the spelling of the catalogue need not match
// exactly. The table's keys must therefore be in lower case. A name without an entry is Other,
// which column_classes turns into text.
ColumnClass classify_redshift_type(std::string_view type_name) {
  const std::string name = driver_postgres::type_name_key(type_name);
  static const std::unordered_map<std::string_view, ColumnClass> kClasses = {
      {"int2", ColumnClass::Integer},          {"int4", ColumnClass::Integer},
      {"int8", ColumnClass::Integer},          {"smallint", ColumnClass::Integer},
      {"integer", ColumnClass::Integer},       {"bigint", ColumnClass::Integer},
      {"real", ColumnClass::Numeric},          {"float4", ColumnClass::Numeric},
      {"float8", ColumnClass::Numeric},        {"double precision", ColumnClass::Numeric},
      {"numeric", ColumnClass::Numeric},       {"decimal", ColumnClass::Numeric},
      {"bool", ColumnClass::Boolean},          {"boolean", ColumnClass::Boolean},
      {"varbyte", ColumnClass::Binary},        {"varbinary", ColumnClass::Binary},
      {"binary varying", ColumnClass::Binary},
  };
  const auto it = kClasses.find(name);
  return it == kClasses.end() ? ColumnClass::Other : it->second;
}

// PostgreSQL's own names come first; Redshift's are tried when the answer is "?". For 4000 that
// gives "SUPER", provided the first lookup does not know the number.
std::string_view redshift_type_name(unsigned int type) noexcept {
  const std::string_view name = driver_postgres::pg_type_name(type);
  return name == "?" ? own_type_name(type) : name;
}

// The object lives as long as the program, so callers may keep its address, as try_execute_on_conn
// does for its query options.
const driver_postgres::ValueConversion& redshift_value_conversion() noexcept {
  static constexpr driver_postgres::ValueConversion kConversion{redshift_type_name, decoding_for, true};
  return kConversion;
}

core::CellValue rs_value_to_cell(const PgRow& row, int index) {
  // Checked before PQftype is reached: a row without a result, or an index outside its columns,
  // reads as null.
  if (row.result == nullptr || index < 0 || index >= row.column_count()) return core::CellValue::null();
  return rs_value_to_cell_as(redshift_type_name(PQftype(row.result, index)), row, index);
}

// For callers that already have the type name. It must be spelled as in decoding_for's table,
// otherwise the cell is read as text.
core::CellValue rs_value_to_cell_as(std::string_view type_name, const PgRow& row, int index) {
  return driver_postgres::decode_cell(redshift_value_conversion(), decoding_for(type_name), row, index);
}

}  // namespace zevrindb::driver_redshift
