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

// Trims, lower-cases ASCII and looks the name up: integer for oid, int2,
// int4, int8, smallint, integer, bigint, serial, smallserial, bigserial;
// numeric for real, float4, float8, double precision, numeric, decimal,
// money; boolean for bool, boolean; binary for bytea; text otherwise.
ColumnClass classify_pg_type(std::string_view type_name);

// The name a result column's type goes by: upper case for the built-in types
// ("INT4", "TIMESTAMPTZ", `"CHAR"` for the one-byte char, "CHAR" for bpchar),
// the element's name and "[]" for their arrays ("INT4[]"), "?" for any other
// type (enums, domains, extension types).
std::string_view pg_type_name(Oid type) noexcept;

// One row of a libpq result (in single-row mode, row 0 of its own result).
struct PgRow {
  const PGresult* result = nullptr;
  int row = 0;

  int column_count() const noexcept;
};

// The cell of column `index`; null when the index is out of range or the
// value is SQL NULL.
core::CellValue pg_value_to_cell(const PgRow& row, int index);

// The text fallback: the value as UTF-8 text; else, if it is a byte string
// ("\x" and hex digits in text form, the bytes in binary form), its UTF-8
// text or its "\x.." byte form; else null.
core::CellValue try_as_text(const PgRow& row, int index);

// One Column per result column: its name, its type name, nullable, no
// default, not a key.
std::vector<core::Column> result_columns(const PGresult* result);

// Converts rows column by column without looking the type up for each cell.
// Build it from the first row of a result; `matches` tells whether a later
// row (of a later statement of the same text) has the same column types.
class RowDecoder {
 public:
  explicit RowDecoder(const PGresult* result);
  bool matches(const PGresult* result) const noexcept;
  core::Row decode(const PgRow& row) const;

  enum class Decoding : std::uint8_t;

 private:
  std::vector<Oid> types_;
  std::vector<Decoding> decodings_;
};

}  // namespace zevrindb::driver_postgres
