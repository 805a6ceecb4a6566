#include "zevrindb/driver_oracle/thin.hpp"

#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::driver_oracle {

namespace {

using core::DbResult;

core::ZevrinDbError not_yet(std::string_view operation) {
  return core::ZevrinDbError::not_supported(std::string(operation) + " on Oracle thin connections");
}

}  // namespace

OracleThinDriver::OracleThinDriver(tidewire::Connection conn, std::string current_schema,
                                   std::shared_ptr<const core::ConnectionInfo> connect_info)
    : current_schema_(std::move(current_schema)), conn_(std::move(conn)), connect_info_(std::move(connect_info)) {}

core::DatabaseType OracleThinDriver::database_type() const { return core::DatabaseType::Oracle; }

std::string_view OracleThinDriver::default_schema() const { return current_schema_; }

bool OracleThinDriver::supports_session_pinning() const { return false; }

std::optional<std::string_view> OracleThinDriver::driver_variant() const { return "thin"; }

core::SqlLexicalRules OracleThinDriver::sql_lexical_rules() const { return core::kOracleLexicalRules; }

DbResult<void> OracleThinDriver::disconnect() const {
  std::lock_guard reconnect(reconnect_lock_);
  std::lock_guard conn(conn_mutex_);
  (void)conn_.close();  // a failed LOGOFF still leaves the session closed
  return {};
}

DbResult<void> OracleThinDriver::test_connection() const { return std::unexpected(not_yet("test_connection")); }

DbResult<std::vector<std::string>> OracleThinDriver::list_schemas() const {
  return std::unexpected(not_yet("list_schemas"));
}

DbResult<std::vector<core::Table>> OracleThinDriver::list_tables(std::string_view) const {
  return std::unexpected(not_yet("list_tables"));
}

DbResult<std::vector<core::Column>> OracleThinDriver::get_columns(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_columns"));
}

DbResult<std::vector<core::Constraint>> OracleThinDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_constraints"));
}

DbResult<std::vector<core::ForeignKey>> OracleThinDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_foreign_keys"));
}

DbResult<std::vector<core::Index>> OracleThinDriver::get_indexes(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_indexes"));
}

DbResult<core::ExecutionResult> OracleThinDriver::execute_with_max_rows(std::string_view, std::uint32_t) const {
  return std::unexpected(not_yet("execute"));
}

DbResult<core::QueryResult> OracleThinDriver::get_rows(std::string_view, std::string_view,
                                                       const core::RowQueryOptions&) const {
  return std::unexpected(not_yet("get_rows"));
}

DbResult<std::uint64_t> OracleThinDriver::count_rows(std::string_view, std::string_view,
                                                     std::span<const core::Filter>) const {
  return std::unexpected(not_yet("count_rows"));
}

DbResult<void> OracleThinDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(not_yet("insert_row"));
}

DbResult<void> OracleThinDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                            const core::json::JsonObject&) const {
  return std::unexpected(not_yet("update_row"));
}

DbResult<void> OracleThinDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(not_yet("delete_row"));
}

DbResult<void> OracleThinDriver::create_table(std::string_view, std::string_view,
                                              std::span<const core::ColumnDefinition>) const {
  return std::unexpected(not_yet("create_table"));
}

core::DatabaseMetadata OracleThinDriver::database_metadata() const {
  core::DatabaseMetadata metadata;
  metadata.database_type = "oracle";
  return metadata;
}

std::string OracleThinDriver::quote_identifier(std::string_view identifier) const {
  std::string out = "\"";
  for (const char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace zevrindb::driver_oracle
