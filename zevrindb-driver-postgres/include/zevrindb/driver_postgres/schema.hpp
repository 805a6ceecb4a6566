#pragma once

// The PostgreSQL catalogue: one fixed statement per lookup, with the schema
// bound as $1 and the table (or the list of tables, as text[]) as $2; the row
// readers that turn their rows into schema records; and the reconstruction
// of a table's CREATE statement.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/catalogue_rows.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/driver_postgres/sql_builder.hpp"

namespace zevrindb::driver_postgres::schema {

// The catalogue statements of the schema browser wait this long at most for
// a lock another session holds: never forever behind an open transaction.
inline constexpr CatalogueLimits kCatalogueLimits{std::chrono::milliseconds(2000)};

// Row readers, shared by the single-table and batch forms.
core::DbResult<core::Table> table_from_row(const CatalogueRow& row);
core::DbResult<core::Column> column_from_row(const CatalogueRow& row);
core::DbResult<core::Constraint> constraint_from_row(const CatalogueRow& row);
core::DbResult<core::ForeignKey> foreign_key_from_row(const CatalogueRow& row);
core::DbResult<core::Index> index_from_row(const CatalogueRow& row);

// The catalogue's one-letter referential action: a, r, c, n, d; none otherwise.
std::optional<core::ReferentialAction> referential_action(std::optional<char> code);

core::DbResult<std::vector<std::string>> list_schemas(PgPool& pool);
core::DbResult<std::vector<std::string>> list_databases(PgPool& pool);
// A table that another session has locked (ALTER TABLE, LOCK TABLE, DROP
// TABLE in an open transaction) is listed without its size.
core::DbResult<std::vector<core::Table>> list_tables(PgPool& pool, std::string_view schema);
// The schema browser's lookup passes kCatalogueLimits; the row browser's own
// reads do not, as the page's SELECT waits for a locked table anyway.
core::DbResult<std::vector<core::Column>> get_columns(PgPool& pool, std::string_view schema, std::string_view table,
                                                      const CatalogueLimits& limits = {});
core::DbResult<std::vector<core::Constraint>> get_constraints(PgPool& pool, std::string_view schema,
                                                              std::string_view table);
core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(PgPool& pool, std::string_view schema,
                                                               std::string_view table);
core::DbResult<std::vector<core::Index>> get_indexes(PgPool& pool, std::string_view schema, std::string_view table);
// The unique indexes over plain columns and every row, which can order a page.
core::DbResult<std::vector<core::Index>> get_order_indexes(PgPool& pool, std::string_view schema,
                                                           std::string_view table);

core::DbResult<core::TableBatch<core::Column>> get_columns_batch(PgPool& pool, std::string_view schema,
                                                                 std::span<const std::string> tables);
// Every table list_tables names, in its order, with its column names in
// ordinal order: one statement, no sizes, types or keys.
core::DbResult<core::TableBatch<std::string>> get_column_names(PgPool& pool, std::string_view schema);
core::DbResult<core::TableBatch<core::Index>> get_indexes_batch(PgPool& pool, std::string_view schema,
                                                                std::span<const std::string> tables);
core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(PgPool& pool, std::string_view schema,
                                                                          std::span<const std::string> tables);

// Each catalogue column of the table with the class of its type; empty, with
// nothing read, without filters, and empty when the catalogue read fails.
driver::ColumnClassMap column_class_map(PgPool& pool, std::string_view schema, std::string_view table,
                                        std::span<const core::Filter> filters);
// The same map from columns already read.
driver::ColumnClassMap column_classes(std::span<const core::Column> columns);

// The server's definition of a view or materialized view; none when there is
// no such view or its text is empty.
core::DbResult<std::optional<std::string>> view_definition_body(PgPool& pool, std::string_view schema,
                                                                std::string_view view);

// "CREATE VIEW "s"."v" AS\n" and the server's definition of a view or
// materialized view; none when there is no such view or its text is empty.
core::DbResult<std::optional<std::string>> get_view_definition(PgPool& pool, std::string_view schema,
                                                               std::string_view view);

// The CREATE TABLE text of an ordinary or partitioned table (columns with
// serial and identity forms, constraint lines, then its own indexes), or the
// definition of a view or materialized view.
core::DbResult<std::string> get_table_ddl(PgPool& pool, std::string_view schema, std::string_view table);

// The steps before a table's columns, shared by both drivers: the relation's
// kind ("relation not found: s.t" without one); a view's or materialized
// view's DDL through `view_definition`; none for a kind in `table_kinds`; a
// NotSupported error for any other kind.
using ViewDefinition = core::DbResult<std::optional<std::string>> (*)(PgPool& pool, std::string_view schema,
                                                                      std::string_view view);
core::DbResult<std::optional<std::string>> ddl_before_table(PgPool& pool, std::string_view schema,
                                                            std::string_view table,
                                                            std::span<const std::string_view> table_kinds,
                                                            ViewDefinition view_definition);

// One DDL column line (without the leading blanks): the quoted name, the type
// (serial forms for integer columns owning their sequence), then the identity,
// DEFAULT and NOT NULL clauses.
struct DdlColumn {
  std::string name;
  std::string data_type;
  bool not_null = false;
  std::optional<std::string> default_expr;
  std::optional<std::string> identity;
  bool owns_sequence = false;
};
std::string ddl_column_line(const DdlColumn& column);

// name, data_type and not_null required; default_expr, identity and
// owns_sequence optional (absent columns read as none and false).
core::DbResult<DdlColumn> ddl_column_from_row(const CatalogueRow& row);

// Wraps column and constraint lines and index definitions into the DDL text.
std::string ddl_text(std::string_view schema, std::string_view table, std::span<const std::string> lines,
                     std::span<const std::string> index_definitions);

}  // namespace zevrindb::driver_postgres::schema
