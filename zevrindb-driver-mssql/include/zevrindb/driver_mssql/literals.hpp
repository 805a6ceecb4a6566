#pragma once

// Values written into SQL Server statement text: filter values by the
// column's literal class, and JSON and cell values as literals. Text is always
// an N'…' literal so characters outside the code page survive.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mssql {

enum class ColumnClass : std::uint8_t { Text = 0, Integer = 1, Numeric = 2, Boolean = 3, Binary = 4, Other = 5 };

using ColumnClassMap = std::unordered_map<std::string, ColumnClass>;

inline constexpr std::string_view kNulRefusal = "text values cannot contain NUL (0x00) characters";

// A bare catalogue type name ("nvarchar"); anything with a suffix is Other.
ColumnClass classify_mssql_type(std::string_view type_name);

// [name] with every "]" doubled.
std::string bracket_quote(std::string_view name);

// N'…' with quotes doubled; the NUL refusal for text holding U+0000.
std::expected<std::string, core::ZevrinDbError> text_literal(std::string_view text);

std::expected<std::string, core::ZevrinDbError> sql_value_literal(const core::json::JsonValue& value);
std::expected<std::string, core::ZevrinDbError> cell_value_to_sql(const core::CellValue& value);
std::expected<std::string, core::ZevrinDbError> format_filter_value(ColumnClass column_class,
                                                                    const core::json::JsonValue& value);

// One condition per filter, in order. ILIKE, which SQL Server lacks, and a
// value of the wrong shape for IN, NOT IN or BETWEEN are Query errors.
std::expected<std::vector<std::string>, core::ZevrinDbError> build_where_clause(std::span<const core::Filter> filters,
                                                                                const ColumnClassMap& classes);

}  // namespace zevrindb::driver_mssql
