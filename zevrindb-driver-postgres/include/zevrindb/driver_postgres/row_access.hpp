#pragma once

// The data browser's pages and counts, row edits and table creation over a
// pool, shared by the PostgreSQL and Redshift drivers. Every statement is
// built by the SQL builder and runs as one extended-protocol statement with
// its values bound; failures are sanitised Query errors.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/table_stream.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/driver_postgres/sql_builder.hpp"
#include "zevrindb/driver_postgres/types.hpp"

namespace zevrindb::driver_postgres::rows {

// What differs between the drivers' data browsers.
struct BrowseDialect {
  // The value class of each filtered column (empty without filters).
  driver::ColumnClassMap (*classes)(PgPool& pool, std::string_view schema, std::string_view table,
                                    std::span<const core::Filter> filters);
  // The same from the columns a page has read already.
  driver::ColumnClassMap (*column_classes)(std::span<const core::Column> columns);
  // The catalogue's columns, answered for an empty page.
  core::DbResult<std::vector<core::Column>> (*columns)(PgPool& pool, std::string_view schema, std::string_view table);
  // The unique indexes that can order a page; none where the database has no
  // enforced keys (every column orders the page then).
  core::DbResult<std::vector<core::Index>> (*indexes)(PgPool& pool, std::string_view schema,
                                                      std::string_view table) = nullptr;
  driver::HexFilterForm hex_form = driver::HexFilterForm::ByteaCast;
  const ValueConversion* conversion = &pg_value_conversion();
};

// A page in a stable order; `before` runs first on the same connection (a search path the page
// follows).
core::DbResult<core::QueryResult> get_rows(PgPool& pool, std::string_view schema, std::string_view table,
                                           const core::RowQueryOptions& options, const BrowseDialect& dialect,
                                           const std::optional<std::string>& before = std::nullopt);
// The columns and order indexes a page is planned from, and a page or count
// planned from them: only the statement itself is sent.
core::DbResult<core::TableFacts> table_facts(PgPool& pool, std::string_view schema, std::string_view table,
                                             const BrowseDialect& dialect);
core::DbResult<core::QueryResult> get_rows_with(PgPool& pool, std::string_view schema, std::string_view table,
                                                const core::RowQueryOptions& options, const core::TableFacts& facts,
                                                const BrowseDialect& dialect);
core::DbResult<std::uint64_t> count_rows_with(PgPool& pool, std::string_view schema, std::string_view table,
                                              std::span<const core::Filter> filters, const core::TableFacts& facts,
                                              const BrowseDialect& dialect);
// The table through one cursor in a read-only transaction, `page_rows` at a
// time: one page of rows is held, whatever the table's size.
core::DbResult<void> stream_rows(PgPool& pool, std::string_view schema, std::string_view table, std::uint32_t max_rows,
                                 std::uint32_t page_rows, const core::RowPageSink& sink, const BrowseDialect& dialect);
core::DbResult<std::uint64_t> count_rows(PgPool& pool, std::string_view schema, std::string_view table,
                                         std::span<const core::Filter> filters, const BrowseDialect& dialect);

core::DbResult<void> insert_row(PgPool& pool, std::string_view schema, std::string_view table,
                                const core::json::JsonObject& values);
// An update or delete that changes no row fails with the not-found text.
core::DbResult<void> update_row(PgPool& pool, std::string_view schema, std::string_view table,
                                const core::PrimaryKey& key, const core::json::JsonObject& values);
core::DbResult<void> delete_row(PgPool& pool, std::string_view schema, std::string_view table,
                                const core::PrimaryKey& key);
// The same in a transaction of their own, committed only when exactly one
// row was touched; the rows touched.
core::DbResult<std::uint64_t> update_one_row(PgPool& pool, std::string_view schema, std::string_view table,
                                             const core::PrimaryKey& key, const core::json::JsonObject& values);
core::DbResult<std::uint64_t> delete_one_row(PgPool& pool, std::string_view schema, std::string_view table,
                                             const core::PrimaryKey& key);
// The columns and the unique indexes over every row and plain NOT NULL columns.
core::DbResult<core::RowIdentity> row_identity(PgPool& pool, std::string_view schema, std::string_view table);
// With `allow_max`, column types may take "(max)" as their length.
core::DbResult<void> create_table(PgPool& pool, std::string_view schema, std::string_view table,
                                  std::span<const core::ColumnDefinition> columns, bool allow_max = false);

}  // namespace zevrindb::driver_postgres::rows
