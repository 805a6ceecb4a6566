#pragma once

// The statements of the data browser, the row editor and table creation.
// Names are quoted identifiers; every value goes through `BoundSql::bind` and
// stands in the text as "$n" where the value's literal would stand; only the
// keywords NULL, TRUE and FALSE are written as they are. Parameters are
// numbered in the order their placeholders appear in the text.
//
// The Redshift driver builds the same statements; it differs only in how a
// hexadecimal filter value on a binary column is written (`HexFilterForm`).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_postgres/bound_sql.hpp"
#include "zevrindb/driver_postgres/types.hpp"

namespace zevrindb::driver_postgres::driver {

// Column name to value class, looked up exactly; a column missing from the
// map counts as text.
using ColumnClassMap = std::unordered_map<std::string, ColumnClass>;

// A binary column's "0x.." filter value: bound as "\x.." and cast to bytea
// (PostgreSQL), or bound as the digits inside FROM_HEX() (Redshift).
enum class HexFilterForm : std::uint8_t { ByteaCast, FromHex };

inline constexpr std::string_view kSingleValueKeyRefusal =
    "Single-value primary key not supported. Provide column name via Composite format.";
inline constexpr std::string_view kEmptyKeyRefusal = "Primary key must have at least one column.";

// "schema"."table", each quoted by the identifier rule.
std::string qualified_table(std::string_view schema, std::string_view table);

// A key cell: NULL, TRUE, FALSE, or a placeholder of its decimal text
// (floats in the shortest form without exponent, NaN and the infinities by
// name), its text, its compact JSON text, or its bytes as bytea.
std::string cell_value_to_sql(const core::CellValue& cell, BoundSql& out);

// A JSON value: NULL, TRUE, FALSE, or a placeholder of a number's JSON text,
// a string as it is, or an array's or object's compact JSON text.
std::string sql_value_literal(const core::json::JsonValue& value, BoundSql& out);

// A filter value by the column's class. Strings are normalised first:
// integer takes the trimmed text when it is all an optional sign and ASCII
// digits; numeric the trimmed text when it is all a decimal number with a
// digit; boolean the trimmed, lower-cased words t/true/y/yes/1 and
// f/false/n/no/0 as TRUE and FALSE; binary "0x"/"0X" and an even, non-zero
// number of hex digits (untrimmed) by `hex_form`. Any other string is bound
// unchanged. Other JSON kinds as sql_value_literal.
std::string format_filter_value(std::optional<ColumnClass> column_class, const core::json::JsonValue& value,
                                BoundSql& out, HexFilterForm hex_form = HexFilterForm::ByteaCast);

// IN and NOT IN take a non-empty JSON array, BETWEEN an array of exactly two
// values; another shape is a Query error naming the operator.
std::expected<void, core::ZevrinDbError> check_filter_shapes(std::span<const core::Filter> filters);

// Empty without filters, else "WHERE " and one term per filter joined by
// " AND ": `"c" IS NULL`, `"c" IN ($1, $2)`, `"c" BETWEEN $1 AND $2`, or
// `"c" <op> $1`; each value by the column's class. The shapes must have
// passed check_filter_shapes.
std::string build_where_clause(std::span<const core::Filter> filters, const ColumnClassMap& classes, BoundSql& out,
                               HexFilterForm hex_form = HexFilterForm::ByteaCast);

// Empty without sort columns, else "ORDER BY " and `"c" ASC` / `"c" DESC`
// joined by ", ".
std::string order_by_clause(std::span<const core::SortColumn> sort);

// The key terms joined by " AND ": `"c" IS NULL` for a null cell, else
// `"c" = ` and cell_value_to_sql. A single-value key and a key without pairs
// are Query errors, in that order.
std::expected<std::string, core::ZevrinDbError> pk_where_clause(const core::PrimaryKey& key, BoundSql& out);

// `"c" = value` per member, in member order, joined by ", ".
std::string set_items(const core::json::JsonObject& values, BoundSql& out);

// Whether a column type is one type name and nothing else: words of ASCII
// letters, digits and "_" (or double-quoted names without quotes inside),
// dotted or separated by single blanks; an optional "(n)" or "(n,m)", which
// more words may follow ("timestamp(3) with time zone"); then any number of
// "[]". Blanks around the whole are allowed; ";", "--" and "/*" never are.
// With `allow_max`, "(max)" in any case may stand for the arguments too.
bool is_valid_type_name(std::string_view type, bool allow_max = false);

// `"name" type`, then " PRIMARY KEY" or " NOT NULL", then " DEFAULT " and the
// safe default. A type that is_valid_type_name refuses is a Query error
// naming the column.
std::expected<std::string, core::ZevrinDbError> column_definition(const core::ColumnDefinition& column,
                                                                  bool allow_max = false);

// "SELECT * FROM {} {} {} LIMIT {} OFFSET {}": blanks stay where clauses are
// empty, page 0 counts as 1, the offset is computed in 64 bits.
BoundSql page_statement(std::string_view schema, std::string_view table, const core::RowQueryOptions& options,
                        const ColumnClassMap& classes, HexFilterForm hex_form = HexFilterForm::ByteaCast);

// "SELECT COUNT(*) as cnt FROM {} {}".
BoundSql count_statement(std::string_view schema, std::string_view table, std::span<const core::Filter> filters,
                         const ColumnClassMap& classes, HexFilterForm hex_form = HexFilterForm::ByteaCast);

// "INSERT INTO {} ({}) VALUES ({})" with "$1".."$n" in member order, each
// value a text parameter: null as NULL, booleans as true and false, numbers
// as their JSON text, strings as they are, arrays and objects as compact JSON.
BoundSql insert_statement(std::string_view schema, std::string_view table, const core::json::JsonObject& values);

// "UPDATE {} SET {} WHERE {}"; the key's refusals as pk_where_clause.
std::expected<BoundSql, core::ZevrinDbError> update_statement(std::string_view schema, std::string_view table,
                                                              const core::PrimaryKey& key,
                                                              const core::json::JsonObject& values);

// "DELETE FROM {} WHERE {}"; the key's refusals as pk_where_clause.
std::expected<BoundSql, core::ZevrinDbError> delete_statement(std::string_view schema, std::string_view table,
                                                              const core::PrimaryKey& key);

// "CREATE TABLE {} ({})" with the column definitions joined by ", ".
std::expected<BoundSql, core::ZevrinDbError> create_table_statement(std::string_view schema, std::string_view table,
                                                                    std::span<const core::ColumnDefinition> columns,
                                                                    bool allow_max = false);

}  // namespace zevrindb::driver_postgres::driver
