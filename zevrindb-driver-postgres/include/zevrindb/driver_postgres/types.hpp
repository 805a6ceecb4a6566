#pragma once

// Result values of PostgreSQL as cells. Values arrive in the server's text
// form (client_encoding UTF8, DateStyle ISO); each becomes a CellValue by its
// column's type name. Nothing here fails: a value that does not decode the
// way its type asks becomes null or the server's own text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"

namespace zevrindb::driver_postgres {

// The value class of a column type; decides how a filter value is written.
enum class ColumnClass : std::uint8_t { Text, Integer, Numeric, Boolean, Binary };

// A catalogue type name as the classes look it up: trimmed, ASCII lower-cased,
// without its modifiers ("numeric(10,2)" is "numeric", "timestamp(3) with
// time zone" is "timestamp with time zone"); an array keeps its "[]".
std::string type_name_key(std::string_view type_name);

// Takes the key of the name (above) and looks it up: integer for oid, int2,
// int4, int8, smallint, integer, bigint, serial, smallserial, bigserial;
// numeric for real, float4, float8, double precision, numeric, decimal,
// money; boolean for bool, boolean; binary for bytea; text otherwise.
ColumnClass classify_pg_type(std::string_view type_name);

// The name a result column's type goes by: upper case for the built-in types
// ("INT4", "TIMESTAMPTZ", `"CHAR"` for the one-byte char, "CHAR" for bpchar),
// the element's name and "[]" for their arrays ("INT4[]"), "?" for any other
// type (enums, domains, extension types).
std::string_view pg_type_name(Oid type) noexcept;

// The cell forms a value can be decoded into, chosen by its column's type name.
enum class ValueDecoding : std::uint8_t {
  Bool,
  Int2,
  Int4,
  Int8,
  Float4,
  Float8,
  Numeric,
  Date,
  Time,
  Timestamp,
  TimestampTz,
  Json,
  Uuid,
  Bytea,
  Text,
};

// How one driver turns result values into cells: the name a column type goes
// by, and the decoding that name takes.
struct ValueConversion {
  std::string_view (*type_name)(Oid type) noexcept;
  ValueDecoding (*decoding)(std::string_view type_name);
  // Dates past the year 9999 written with their sign ("+10000-01-01")
  // instead of as the server's text.
  bool signed_long_years = false;
};

// PostgreSQL's: pg_type_name, and every decoding above by the type's names.
const ValueConversion& pg_value_conversion() noexcept;

// One row of a libpq result (in single-row mode, row 0 of its own result).
struct PgRow {
  const PGresult* result = nullptr;
  int row = 0;

  int column_count() const noexcept;
};

// The cell of column `index`; null when the index is out of range or the
// value is SQL NULL.
core::CellValue pg_value_to_cell(const PgRow& row, int index);

// The cell of column `index` decoded as `decoding`; null for an index out of
// range or SQL NULL, the text fallback where the decoding does not apply.
core::CellValue decode_cell(const ValueConversion& conversion, ValueDecoding decoding, const PgRow& row, int index);

// The text fallback: the value as UTF-8 text; else, if it is a byte string
// ("\x" and hex digits in text form, the bytes in binary form), its UTF-8
// text or its "\x.." byte form; else null.
core::CellValue try_as_text(const PgRow& row, int index);

// One Column per result column: its name, its type name, nullable, no
// default, not a key.
std::vector<core::Column> result_columns(const PGresult* result,
                                         const ValueConversion& conversion = pg_value_conversion());

// Converts rows column by column without looking the type up for each cell.
// Build it from the first row of a result; `matches` tells whether a later
// row (of a later statement of the same text) has the same column types.
class RowDecoder {
 public:
  explicit RowDecoder(const PGresult* result, const ValueConversion& conversion = pg_value_conversion());
  bool matches(const PGresult* result) const noexcept;
  core::Row decode(const PgRow& row) const;

 private:
  std::vector<Oid> types_;
  std::vector<ValueDecoding> decodings_;
  bool long_years_ = false;
};

}  // namespace zevrindb::driver_postgres
