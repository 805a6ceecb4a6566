/*
 * Reads a table's columns from INFORMATION_SCHEMA and spells SQL Server types with their length,
 * precision or scale. get_columns runs one statement on a pooled client and turns its rows into
 * core::Column values in ordinal order. mssql_format_type is independent of that path and works on
 * plain values; the DDL builder uses it for its column lines.
 */
#include <fmt/format.h>

#include "catalogue_rows.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

using core::DbResult;
using core::ZevrinDbError;

// The LEFT JOIN keeps columns outside the primary key, which get is_pk 0. Both the key subquery
// and the outer query filter on @P1 and @P2, since the join itself compares column names alone.
const std::string_view kColumnsStatement =
    "SELECT c.COLUMN_NAME AS cname, c.DATA_TYPE AS ctype, c.IS_NULLABLE AS nullable, c.COLUMN_DEFAULT AS cdefault, "
    "CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN 1 ELSE 0 END AS is_pk FROM INFORMATION_SCHEMA.COLUMNS c LEFT JOIN ( "
    "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc INNER JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = "
    "kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = @P1 AND tc.TABLE_NAME = @P2 ) "
    "pk ON pk.COLUMN_NAME = c.COLUMN_NAME WHERE c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2 ORDER BY "
    "c.ORDINAL_POSITION";

namespace {

// A row missing a required field is left out; a NULL key mark is "not a key".
std::optional<core::Column> column_from(const tds::Row& row) {
  auto name = text_field(row, "cname");
  auto type = text_field(row, "ctype");
  auto nullable = text_field(row, "nullable");
  const auto pk_at = column_index(row, "is_pk");
  if (!name || !type || !nullable || !pk_at) return std::nullopt;
  auto pk = row.get_i32(*pk_at);
  if (!pk) return std::nullopt;
  // The default may be absent without dropping the column, unlike the fields checked above.
  return core::Column{std::move(*name), std::move(*type), *nullable == "YES", text_field(row, "cdefault"),
                      pk->has_value() && **pk == 1};
}

}  // namespace

DbResult<std::vector<core::Column>> get_columns(const MssqlPool& pool, std::string_view schema,
                                                std::string_view table) {
  const std::string_view names[] = {schema, table};
  auto rows = pooled_catalogue_rows(pool, kColumnsStatement, names);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<core::Column> columns;
  for (const auto& row : *rows) {
    if (auto column = column_from(row)) columns.push_back(std::move(*column));
  }
  return columns;
}

// max_length is in bytes, as sys.columns gives it, with -1 for MAX. Lower case serves for
// matching; the output keeps the caller's spelling of the type.
std::string mssql_format_type(std::string_view type_name, std::optional<std::int32_t> max_length,
                              std::optional<std::int32_t> precision, std::optional<std::int32_t> scale) {
  std::string lower(type_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto sized = [&](std::int32_t per_char) -> std::string {
    if (max_length == -1) return fmt::format("{}(MAX)", type_name);
    // Two bytes per character for the national types: nvarchar with max_length 100 gives
    // nvarchar(50), while varchar with 100 stays varchar(100).
    if (max_length && *max_length > 0) return fmt::format("{}({})", type_name, *max_length / per_char);
    return std::string(type_name);
  };
  if (lower == "char" || lower == "varchar" || lower == "binary" || lower == "varbinary") return sized(1);
  if (lower == "nchar" || lower == "nvarchar") return sized(2);
  if (lower == "decimal" || lower == "numeric") {
    // Scale 0 is still written, as in decimal(18,0); without a positive precision the bare name is
    // returned.
    if (precision && *precision > 0 && scale) return fmt::format("{}({},{})", type_name, *precision, *scale);
    return std::string(type_name);
  }
  if (lower == "time" || lower == "datetime2" || lower == "datetimeoffset") {
    // SQL Server allows fractional-second scales from 0 to 7; outside that range the suffix is
    // left off.
    if (scale && *scale >= 0 && *scale <= 7) return fmt::format("{}({})", type_name, *scale);
  }
  return std::string(type_name);
}

}  // namespace zevrindb::driver_mssql::schema
