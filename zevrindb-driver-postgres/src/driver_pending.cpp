// The catalogue, row-browsing, row-editing and table-definition operations,
// which come with the driver's schema module; until then they refuse.

#include <fmt/format.h>

#include "zevrindb/driver_postgres/driver.hpp"

namespace zevrindb::driver_postgres {

using core::DbResult;

namespace {

// Builds the refusal from the operation's name: "list_schemas" becomes "list_schemas on Postgres".
// Each method passes its own name as a literal, so a renamed method needs its literal changed too.
core::ZevrinDbError not_yet(std::string_view operation) {
  return core::ZevrinDbError::not_supported(fmt::format("{} on Postgres", operation));
}

}  // namespace

// Refuses without touching the pool, so the answer is the same whether or not the server can be
// reached.
DbResult<std::vector<std::string>> PostgresDriver::list_schemas() const {
  return std::unexpected(not_yet("list_schemas"));
}
// The parameters of these methods stay unnamed because they are not read; naming them would raise
// unused-parameter warnings where those are enabled.
DbResult<std::vector<core::Table>> PostgresDriver::list_tables(std::string_view) const {
  return std::unexpected(not_yet("list_tables"));
}
DbResult<std::vector<core::Column>> PostgresDriver::get_columns(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_columns"));
}
DbResult<std::vector<core::Constraint>> PostgresDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_constraints"));
}
DbResult<std::vector<core::ForeignKey>> PostgresDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_foreign_keys"));
}
DbResult<std::vector<core::Index>> PostgresDriver::get_indexes(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_indexes"));
}
// The refusal is an error and not an empty page, which would look the same as a table without
// rows.
DbResult<core::QueryResult> PostgresDriver::get_rows(std::string_view, std::string_view,
                                                     const core::RowQueryOptions&) const {
  return std::unexpected(not_yet("get_rows"));
}
// An error here and not 0, for a caller would take 0 as a real count.
DbResult<std::uint64_t> PostgresDriver::count_rows(std::string_view, std::string_view,
                                                   std::span<const core::Filter>) const {
  return std::unexpected(not_yet("count_rows"));
}
// The row edits fail outright as well: a plain success would let the caller believe that the row
// had been written.
DbResult<void> PostgresDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(not_yet("insert_row"));
}
DbResult<void> PostgresDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                          const core::json::JsonObject&) const {
  return std::unexpected(not_yet("update_row"));
}
DbResult<void> PostgresDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(not_yet("delete_row"));
}
DbResult<std::vector<std::string>> PostgresDriver::list_databases() const {
  return std::unexpected(not_yet("list_databases"));
}
// The batch form refuses as a whole, even when the list of tables is empty, and never returns a
// partly filled batch.
DbResult<core::TableBatch<core::Column>> PostgresDriver::get_columns_batch(std::string_view,
                                                                           std::span<const std::string>) const {
  return std::unexpected(not_yet("get_columns_batch"));
}
DbResult<core::TableBatch<core::ForeignKey>> PostgresDriver::get_foreign_keys_batch(
    std::string_view, std::span<const std::string>) const {
  return std::unexpected(not_yet("get_foreign_keys_batch"));
}
DbResult<core::TableBatch<core::Index>> PostgresDriver::get_indexes_batch(std::string_view,
                                                                          std::span<const std::string>) const {
  return std::unexpected(not_yet("get_indexes_batch"));
}
DbResult<void> PostgresDriver::create_table(std::string_view, std::string_view,
                                            std::span<const core::ColumnDefinition>) const {
  return std::unexpected(not_yet("create_table"));
}
// An empty optional is itself a valid success value of this return type, so the refusal travels as
// the error and the two stay distinct.
DbResult<std::optional<std::string>> PostgresDriver::get_view_definition(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_view_definition"));
}
DbResult<std::string> PostgresDriver::get_table_ddl(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_table_ddl"));
}
// This return type has no error side, so the method cannot refuse the way the DbResult methods do.
// It returns a value-initialised DatabaseMetadata instead.
core::DatabaseMetadata PostgresDriver::database_metadata() const { return core::DatabaseMetadata{}; }

}  // namespace zevrindb::driver_postgres
