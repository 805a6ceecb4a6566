#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewire/column_info.hpp"
#include "tidewire/error.hpp"
#include "tidewire/row.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"
#include "zevrindb/driver_oracle/sql_text.hpp"

namespace zevrindb::driver_oracle {

// A wire-client failure as the rest of the system sees it. Connection means
// the session is to be treated as lost: refused logons, the lost-session ORA
// codes and every failure that is not a database error. Other ORA errors are
// Query. Unclassified texts are shown only when ZEVRINDB_RAW_ERRORS asks.
core::ZevrinDbError map_thin_err(const tidewire::Error& error);

// One wire value as a result cell: RAW as lower-case hex, dates and times as
// ISO texts (a zoned timestamp as the wall time at its offset, with the
// offset), LOBs as "<LOB>", NUMBER as
// an integer when it fits 64 bits, else its text.
core::CellValue value_to_cell(const tidewire::Value& value);

// A wire value read as a whole number: integers and numbers as they are,
// floats and numeric texts cut toward zero and saturated; none otherwise.
std::optional<std::int64_t> num_at_cell(const tidewire::Value& value);

// One column record per described column, its type named in upper case
// ("VARCHAR", "BINARYDOUBLE", "TIMESTAMPTZ").
std::vector<core::Column> columns_from(const std::vector<tidewire::ColumnInfo>& columns);

// Exactly one cell per column: short rows padded with nulls, extra values
// dropped. NUMBER columns that the wire client hands over as text become
// integer cells when the text is a 64-bit integer.
std::vector<core::Row> rows_from(const std::vector<tidewire::Row>& rows,
                                 const std::vector<tidewire::ColumnInfo>& columns);

// An anonymous PL/SQL block, sent with its final semicolon: upper-cased it
// starts with BEGIN or DECLARE, or ends with "END;" or "END ;".
bool is_plsql_block(std::string_view trimmed_sql);

// "Oracle Database 19c Enterprise (19.0.0.0.0)" from a v$version banner:
// the text before "Edition" (else before "Release", else all of it), and the
// word after "Release " in parentheses when there is one.
std::string server_version_from_banner(std::string_view banner);

// By the base word of the trimmed, upper-cased name ("NUMBER(10,2)" is
// Numeric); "LONG" is Text and "LONG RAW" Binary; an empty name is Other.
ColumnClass classify_oracle_type(std::string_view type_name);

// The upper-case type text of a thick result column: "NUMBER(10,2)",
// "TIMESTAMP(3) WITH TIME ZONE", "INTERVAL DAY(3) TO SECOND(2)", an object
// type as "OWNER.NAME".
std::string thick_type_text(const oci::ColumnDescription& column);

// Column `index` of the row `rows` last fetched, as a cell by its type:
// NUMBER an integer when whole within 64 bits, else a float; BINARY_FLOAT
// and BINARY_DOUBLE floats; RAW and BLOB bytes; everything else the client's
// text. NULL, an index past the columns and an unreadable value give null.
core::CellValue oracle_value_to_cell(oci::Rows& rows, std::uint32_t index);

// The conversion oracle_value_to_cell picks by a column's type text, worked
// out once per column where a whole result is converted.
enum class CellRule : std::uint8_t { Number, Floating, Bytes, Text };
CellRule cell_rule(std::string_view type_text);
core::CellValue value_cell(oci::Rows& rows, std::uint32_t index, CellRule rule);

// The result column records of a thick query: name and type text.
std::vector<core::Column> thick_columns(const std::vector<oci::ColumnDescription>& columns);

// The stored text of one view (binds: owner, view name).
inline constexpr std::string_view kViewTextQuery = "SELECT TEXT FROM ALL_VIEWS WHERE OWNER = :1 AND VIEW_NAME = :2";

// "CREATE VIEW \"OWNER\".\"NAME\" AS", a line feed and the stored text as it is.
std::string create_view_text(std::string_view owner, std::string_view view, std::string_view text);

// The session settings that make DBMS_METADATA leave out storage detail and
// end the statement with its terminator, in the order they are sent.
inline constexpr std::string_view kDdlTransforms[] = {
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'STORAGE', false); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SEGMENT_ATTRIBUTES', false); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'TABLESPACE', false); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'PRETTY', true); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SQLTERMINATOR', true); END;",
};

// The column types, filter operators and capabilities offered for Oracle;
// the same for both modes.
core::DatabaseMetadata oracle_database_metadata();

}  // namespace zevrindb::driver_oracle
