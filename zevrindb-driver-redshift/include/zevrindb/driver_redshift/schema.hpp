#pragma once

// Redshift's catalogue: fixed statements within what the leader node's
// catalogue accepts, read by the PostgreSQL driver's row readers where the
// rows agree and by Redshift's own where they differ.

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

namespace zevrindb::driver_redshift::schema {

using driver_postgres::PgPool;
using driver_postgres::schema::CatalogueRow;

// A fixed statement the catalogue sends, named by what it reads; the list
// lets tests hold every text to what the leader node accepts.
struct NamedStatement {
  std::string_view name;
  std::string_view sql;
};
std::vector<NamedStatement> catalogue_statements();
std::vector<NamedStatement> ddl_statements();

// Nullable for "yes" in any case, or when unreadable; not a key when is_pk is
// unreadable; the data type as the catalogue names it.
core::DbResult<core::Column> column_from_row(const CatalogueRow& row);
// The columns sorted byte-wise: Redshift aggregates them without an order.
core::DbResult<core::Constraint> constraint_from_row(const CatalogueRow& row);

core::DbResult<std::vector<std::string>> list_schemas(PgPool& pool);
core::DbResult<std::vector<core::Table>> list_tables(PgPool& pool, std::string_view schema);
core::DbResult<std::vector<core::Column>> get_columns(PgPool& pool, std::string_view schema, std::string_view table);
core::DbResult<std::vector<core::Constraint>> get_constraints(PgPool& pool, std::string_view schema,
                                                              std::string_view table);
// One record per key column, source and referenced columns paired by their
// position in the key, in key order.
core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(PgPool& pool, std::string_view schema,
                                                               std::string_view table);
core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(PgPool& pool, std::string_view schema,
                                                                          std::span<const std::string> tables);
// Each catalogue column of the table with the builder's class of its
// Redshift type; empty, with nothing read, without filters, and empty when
// the catalogue read fails.
driver_postgres::driver::ColumnClassMap column_class_map(PgPool& pool, std::string_view schema, std::string_view table,
                                                         std::span<const core::Filter> filters);
// The same map from columns already read.
driver_postgres::driver::ColumnClassMap column_classes(std::span<const core::Column> columns);

// "CREATE VIEW " and the quoted names, " AS", a line feed and the trimmed
// definition; none for a missing view or an empty definition.
core::DbResult<std::optional<std::string>> get_view_definition(PgPool& pool, std::string_view schema,
                                                               std::string_view view);

// The CREATE TABLE text of an ordinary table (columns, then primary, unique
// and foreign keys with their columns in key order), or a view's definition;
// NotSupported for any other kind of relation.
core::DbResult<std::string> get_table_ddl(PgPool& pool, std::string_view schema, std::string_view table);

}  // namespace zevrindb::driver_redshift::schema
