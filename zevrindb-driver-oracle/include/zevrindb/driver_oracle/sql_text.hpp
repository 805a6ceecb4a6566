#pragma once

// The SQL texts of the data browser and the row editor, shared by both
// modes. Names and values travel inside the text, never as binds, so the
// quoting and literal rules here are the whole protection of those
// statements.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::driver_oracle {

// The value class of an Oracle type name, which decides how a filter value
// is written.
enum class ColumnClass : std::uint8_t { Text, Numeric, Boolean, Binary, Other };

// Column name (exact text) to its class; a name missing here is Other.
using ClassMap = std::unordered_map<std::string, ColumnClass>;

template <typename T>
using SqlResult = std::expected<T, core::ZevrinDbError>;

inline constexpr std::string_view kNulRefusal = "text values cannot contain NUL (0x00) characters";
inline constexpr std::string_view kNoRowMatched =
    "No row matched the given primary key; it may have been changed or deleted.";

// The name in double quotes, each inner double quote doubled and U+0000
// dropped. Case is kept.
std::string quote_oracle_ident(std::string_view identifier);
// "\"SCHEMA\".\"TABLE\"" with both names as given.
std::string quote_oracle_qualified(std::string_view schema, std::string_view table);

// The row cap as "FETCH FIRST {limit} ROWS ONLY" (append_limit_suffix).
std::string oracle_apply_limit(std::string_view sql, std::uint32_t limit);

// null NULL, booleans 1 and 0, numbers their JSON text, texts quoted with
// inner quotes doubled, arrays and objects their compact JSON text quoted.
// A text holding U+0000 is refused.
SqlResult<std::string> sql_value_literal(const core::json::JsonValue& value);
// As sql_value_literal for a result cell; a double in positional notation
// (NaN, inf, -inf), bytes NULL.
SqlResult<std::string> cell_value_to_sql(const core::CellValue& value);
// A filter value written as the column's class reads it: numeric texts bare,
// yes/no words as TRUE/FALSE, "0x" hex as HEXTORAW; else the literal.
SqlResult<std::string> format_filter_value(ColumnClass column_class, const core::json::JsonValue& value);

// "" for no filters, else "WHERE " and the predicates joined by " AND ".
// IN and NOT IN take a non-empty array, BETWEEN a two-element one; ILIKE is
// UPPER(column) LIKE UPPER(value).
SqlResult<std::string> build_where_clause(std::span<const core::Filter> filters, const ClassMap& classes);
// "" for no sort columns, else "ORDER BY " and "\"c\" ASC" items.
std::string build_order_clause(std::span<const core::SortColumn> sort);
// The key's columns compared as "\"c\" = literal" or "\"c\" IS NULL", joined
// by " AND ". A single value without a name, or no column, is refused.
SqlResult<std::string> pk_where_clause(const core::PrimaryKey& key);

// A type text CREATE TABLE may carry: words of letters, digits, "_", "$" and
// "#" separated by single blanks, each optionally followed by "(n)",
// "(n,m)", "(n CHAR)" or "(n BYTE)".
bool is_valid_oracle_type(std::string_view type);

// Row offset of a 1-based page; page 0 counts as 1.
std::uint64_t page_offset(std::uint32_t page, std::uint32_t page_size);

// Each column's filter class by its catalogue type.
ClassMap column_classes(std::span<const core::Column> columns);

// A page's ORDER BY terms: the user's sort, then the columns that give the
// table's rows one order (key, unique index, or every column ORDER BY can
// take), so that OFFSET paging neither skips nor repeats rows.
std::vector<core::SortColumn> page_sort(std::span<const core::SortColumn> sort, std::span<const core::Column> columns,
                                        std::span<const core::Index> indexes);

// A page request with its stable order and its filters' classes (none
// without filters), from the table's catalogue.
struct OrderedPage {
  core::RowQueryOptions options;
  ClassMap classes;
};
OrderedPage ordered_page(const core::RowQueryOptions& options, std::span<const core::Column> columns,
                         std::span<const core::Index> indexes);

// "SELECT * FROM {table} {where} {order} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY".
SqlResult<std::string> page_statement(std::string_view qualified_table, const core::RowQueryOptions& options,
                                      const ClassMap& classes);
// "SELECT COUNT(*) FROM {table} {where}".
SqlResult<std::string> count_statement(std::string_view qualified_table, std::span<const core::Filter> filters,
                                       const ClassMap& classes);
SqlResult<std::string> insert_statement(std::string_view qualified_table, const core::json::JsonObject& values);
SqlResult<std::string> update_statement(std::string_view qualified_table, const core::PrimaryKey& key,
                                        const core::json::JsonObject& values);
SqlResult<std::string> delete_statement(std::string_view qualified_table, const core::PrimaryKey& key);
// Several key columns share one table-level PRIMARY KEY clause, which Oracle
// needs; a single one is declared inline. A refused default is left out.
SqlResult<std::string> create_table_statement(std::string_view qualified_table,
                                              std::span<const core::ColumnDefinition> columns);
// "ALTER SESSION SET CURRENT_SCHEMA = \"schema\"", the name as given.
std::string set_schema_statement(std::string_view schema);

}  // namespace zevrindb::driver_oracle
