#pragma once

// The SQL texts of the data browser and row editing: quoted names, filter
// conditions, sort terms, row keys, SET lists, insert lists and column
// definitions. Values become "?" placeholders whose parameters travel beside
// the text in the same order.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_mysql/bind_value.hpp"
#include "zevrindb/driver_mysql/column_class.hpp"

namespace zevrindb::driver_mysql {

// SQL text with its parameters, one per "?" in order.
struct BoundSql {
  std::string sql;
  std::vector<BindValue> params;
};

// Between back-ticks, each back-tick inside doubled.
std::string quote_identifier(std::string_view name);

// `schema`.`table`
std::string qualified_name(std::string_view schema, std::string_view table);

// "USE " and the quoted schema.
std::string use_schema_sql(std::string_view schema);

// Whether a statement is sent as a prepared read: its first word after
// leading white space, comments and parentheses is SELECT, WITH, SHOW,
// EXPLAIN, DESCRIBE, DESC, VALUES or TABLE. Whether it answers rows is the
// server's answer, not this test.
bool is_query_statement(std::string_view sql);

// IN and NOT IN take a non-empty JSON array, BETWEEN an array of exactly two
// values; any other shape is a Query error naming the operator. Checked
// before anything is sent.
std::expected<void, core::ZevrinDbError> check_filter_shapes(std::span<const core::Filter> filters);

// One condition: the quoted column, the operator, and "?" (IN and NOT IN:
// "(?, ?)", BETWEEN: "? AND ?"; none for IS NULL and IS NOT NULL), each
// value bound by the column's class (Other when the column is not in the
// map). The filter's shape must have passed check_filter_shapes.
BoundSql filter_condition(const core::Filter& filter, const ColumnClassMap& classes);

// Empty without filters, else "WHERE " and the conditions joined by " AND ".
BoundSql where_clause(std::span<const core::Filter> filters, const ColumnClassMap& classes);

// Empty without sort columns, else "ORDER BY " and "`c` ASC" / "`c` DESC"
// terms joined by ", ".
std::string order_by_clause(std::span<const core::SortColumn> sort);

// The conditions that find one row: "`a` = ?" per pair, "`a` IS NULL" for a
// null value, joined by " AND ". A Single key, or a Composite without pairs,
// is a Query error.
std::expected<BoundSql, core::ZevrinDbError> key_condition(const core::PrimaryKey& key);

// "`a` = ?, `b` = ?" in the object's order.
BoundSql set_list(const core::json::JsonObject& values);

// "INSERT INTO `s`.`t` (`a`, `b`) VALUES (?, ?)" in the object's order.
BoundSql insert_statement(std::string_view schema, std::string_view table, const core::json::JsonObject& values);

// Whether a column type text is one type name and nothing else: words of
// letters, digits and "_" separated by single blanks, an optional "(n)" or
// "(n,m)", then optionally UNSIGNED and CHARACTER SET and a name. Blanks
// around the whole text are allowed.
bool is_valid_column_type(std::string_view type);

// "`name` TYPE", then " PRIMARY KEY" or " NOT NULL", then " DEFAULT " and the
// safe default. A type that is_valid_column_type refuses is a Query error
// naming the column.
std::expected<std::string, core::ZevrinDbError> column_definition(const core::ColumnDefinition& column);

// "SELECT * FROM ..." with its blanks kept where clauses are empty, and
// "LIMIT n OFFSET m" (page 0 read as page 1; the offset in 64 bits).
BoundSql page_statement(std::string_view schema, std::string_view table, const core::RowQueryOptions& options,
                        const ColumnClassMap& classes);

}  // namespace zevrindb::driver_mysql
