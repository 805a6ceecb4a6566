#include "zevrindb/driver_oracle/driver.hpp"

#include <mutex>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex_rules.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace {

using core::DbResult;
using core::ZevrinDbError;

constexpr std::string_view kLost = "Oracle connection was lost (session killed or idle timeout); please reconnect";

// Statement work in thick mode is not built yet.
ZevrinDbError not_built(std::string_view operation) {
  return ZevrinDbError::not_supported(fmt::format("{} on Oracle thick mode", operation));
}

}  // namespace

OracleDriver::OracleDriver(std::unique_ptr<oci::Connection> conn, std::string current_schema)
    : current_schema_(std::move(current_schema)), conn_(std::make_shared<ThickConnection>(std::move(conn))) {}

core::DatabaseType OracleDriver::database_type() const { return core::DatabaseType::Oracle; }

std::string_view OracleDriver::default_schema() const { return current_schema_; }

std::optional<std::string_view> OracleDriver::driver_variant() const { return "thick"; }

core::SqlLexicalRules OracleDriver::sql_lexical_rules() const { return core::kOracleLexicalRules; }

std::string OracleDriver::quote_identifier(std::string_view identifier) const {
  return quote_oracle_identifier(identifier);
}

core::DatabaseMetadata OracleDriver::database_metadata() const {
  core::DatabaseMetadata metadata;
  metadata.database_type = "oracle";
  return metadata;
}

DbResult<void> OracleDriver::disconnect() const {
  if (lost_.load()) return std::unexpected(ZevrinDbError::connection(std::string(kLost)));
  std::unique_lock lock(conn_->lock);
  auto closed = conn_->conn->close();
  if (!closed) return std::unexpected(ZevrinDbError::connection(closed.error().display()));
  return {};
}

DbResult<void> OracleDriver::test_connection() const { return std::unexpected(not_built("test_connection")); }

DbResult<std::vector<std::string>> OracleDriver::list_schemas() const {
  return std::unexpected(not_built("list_schemas"));
}

DbResult<std::vector<core::Table>> OracleDriver::list_tables(std::string_view) const {
  return std::unexpected(not_built("list_tables"));
}

DbResult<std::vector<core::Column>> OracleDriver::get_columns(std::string_view, std::string_view) const {
  return std::unexpected(not_built("get_columns"));
}

DbResult<std::vector<core::Constraint>> OracleDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(not_built("get_constraints"));
}

DbResult<std::vector<core::ForeignKey>> OracleDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::unexpected(not_built("get_foreign_keys"));
}

DbResult<std::vector<core::Index>> OracleDriver::get_indexes(std::string_view, std::string_view) const {
  return std::unexpected(not_built("get_indexes"));
}

DbResult<core::ExecutionResult> OracleDriver::execute_with_max_rows(std::string_view, std::uint32_t) const {
  return std::unexpected(not_built("execute_with_max_rows"));
}

DbResult<core::QueryResult> OracleDriver::get_rows(std::string_view, std::string_view,
                                                   const core::RowQueryOptions&) const {
  return std::unexpected(not_built("get_rows"));
}

DbResult<std::uint64_t> OracleDriver::count_rows(std::string_view, std::string_view,
                                                 std::span<const core::Filter>) const {
  return std::unexpected(not_built("count_rows"));
}

DbResult<void> OracleDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(not_built("insert_row"));
}

DbResult<void> OracleDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                        const core::json::JsonObject&) const {
  return std::unexpected(not_built("update_row"));
}

DbResult<void> OracleDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(not_built("delete_row"));
}

DbResult<void> OracleDriver::create_table(std::string_view, std::string_view,
                                          std::span<const core::ColumnDefinition>) const {
  return std::unexpected(not_built("create_table"));
}

}  // namespace zevrindb::driver_oracle
