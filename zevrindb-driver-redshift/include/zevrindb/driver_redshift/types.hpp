#pragma once

// Result values of Redshift as cells, and the value class of a column type.
// Redshift reports its own types (SUPER, VARBYTE, GEOMETRY, ...) beside
// PostgreSQL's; JSON, SUPER, UUID and bytes reach the front-end as the
// server's text. Nothing here fails.

#include <cstdint>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/driver_postgres/types.hpp"

namespace zevrindb::driver_redshift {

using driver_postgres::PgRow;

enum class ColumnClass : std::uint8_t { Other, Integer, Numeric, Boolean, Binary };

// Trims, lower-cases ASCII and compares the whole name: integer for int2,
// int4, int8, smallint, integer, bigint; numeric for real, float4, float8,
// double precision, numeric, decimal; boolean for bool, boolean; binary for
// varbyte, varbinary, binary varying; other for anything else.
ColumnClass classify_redshift_type(std::string_view type_name);

// The name a result column's type goes by: PostgreSQL's upper-case names,
// Redshift's own types by their names, "?" for any other.
std::string_view redshift_type_name(unsigned int type) noexcept;

// How Redshift values become cells, for the statement paths.
const driver_postgres::ValueConversion& redshift_value_conversion() noexcept;

// The cell of column `index` by its type's name; null for an index out of
// range or SQL NULL.
core::CellValue rs_value_to_cell(const PgRow& row, int index);
// The same for a column whose type goes by `type_name` (exact, case included).
core::CellValue rs_value_to_cell_as(std::string_view type_name, const PgRow& row, int index);

// The text fallback, as PostgreSQL's: the value's UTF-8 text, else its bytes
// as UTF-8 text or in the "\x.." form, else null.
using driver_postgres::try_as_text;

}  // namespace zevrindb::driver_redshift
