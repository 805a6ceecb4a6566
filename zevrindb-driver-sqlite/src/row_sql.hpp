#pragma once

// The SQL texts and parameters of the data browser's operations.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "connection.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::driver_sqlite {

// "SELECT * FROM {table} {where} {order by} LIMIT {size} OFFSET {offset}";
// empty clauses keep their blanks. Page 0 counts as page 1.
std::string page_sql(std::string_view table, std::string_view where, std::string_view order_by, std::uint32_t page,
                     std::uint32_t page_size);

std::string count_sql(std::string_view table, std::string_view where);

// A JSON value as a parameter: null, true and false as 1 and 0, a number as
// an integer when it is one and otherwise a double, a string as its full
// text, an array or object as its compact JSON text.
BindValue json_parameter(const core::json::JsonValue& value);

// An INSERT of the object's keys, in the object's order, with one "?" each.
std::string insert_sql(std::string_view table, const core::json::JsonObject& values);
// "UPDATE {table} SET {column} = ?, ... WHERE {key}".
std::string update_sql(std::string_view table, const core::json::JsonObject& values, std::string_view key_where);
std::string delete_sql(std::string_view table, std::string_view key_where);

// A key cell as a parameter, by its kind: a JSON cell as its compact text, a
// bytes cell as a blob, and on a column whose values the driver shows as
// X'..' text (`blob_column`) a text in that form as its bytes.
BindValue key_parameter(const core::CellValue& cell, bool blob_column);

// The key's conditions joined with " AND ": "{column} IS NULL" for a null
// cell, else "{column} = ?" with the cell's parameter.
struct KeyFilter {
  std::string where;
  std::vector<BindValue> params;
};
KeyFilter key_filter(const core::PrimaryKey::Composite& key, const std::unordered_set<std::string>& blob_columns);

// One column of CREATE TABLE: name and type, then PRIMARY KEY, or NOT NULL
// for a column that is not nullable, then the default that passes the guard.
std::string column_definition_sql(const core::ColumnDefinition& column);
std::string create_table_sql(std::string_view table, std::span<const core::ColumnDefinition> columns);

}  // namespace zevrindb::driver_sqlite
