#pragma once

// SQLite's dialect as the driver writes and reads it: identifier quoting, the
// type names of result columns, the value classes of filter columns and how
// a filter value becomes SQL text.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::driver_sqlite {

// Between double quotes, every double quote inside doubled.
std::string quote_identifier(std::string_view name);

// The type name a result column carries, fixed by its declared type when the
// statement is prepared: "INTEGER", "BOOLEAN", "DATE", "TIME", "DATETIME",
// "TEXT", "BLOB", "REAL", or "NULL" for no declared type and for any other
// (NUMERIC, DECIMAL(10,2) ...). Null stands for no declared type.
std::string_view column_type_name(const char* declared_type);

// The value class of a column, used to render filter values. `Numeric` is
// also the class of a column the driver could not look up.
enum class ColumnClass : std::uint8_t { Text, Integer, Real, Boolean, Blob, Numeric };

// SQLite's affinity rules on the declared type (trimmed, ASCII upper-cased),
// except that BOOL and BOOLEAN come first and BLOB is tested before INT;
// an empty type is Blob.
ColumnClass classify_sqlite_type(std::string_view declared_type);

using ColumnClassMap = std::unordered_map<std::string, ColumnClass>;

// One SQL literal for a filter value, by the column's class. Strings are
// written unquoted only where the class makes them a number, a truth value or
// a 0x-prefixed blob; every other string is a single-quoted literal (a string
// holding a NUL gives NULL). Arrays and objects give NULL.
std::string format_filter_value(ColumnClass column_class, const core::json::JsonValue& value);

// "WHERE " and the filters' conditions joined with " AND ", or empty without
// filters. IN and NOT IN need a non-empty JSON array and BETWEEN an array of
// two values, each element rendered by the column's class; another shape is
// a Query error naming the operator.
std::expected<std::string, core::ZevrinDbError> where_clause(std::span<const core::Filter> filters,
                                                             const ColumnClassMap& classes);

// "ORDER BY " and the sort columns with ASC or DESC, or empty.
std::string order_by_clause(std::span<const core::SortColumn> sort);

}  // namespace zevrindb::driver_sqlite
