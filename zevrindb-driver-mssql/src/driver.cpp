#include "zevrindb/driver_mssql/driver.hpp"

#include <fmt/format.h>

#include "statement_errors.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mssql/literals.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

namespace logging = core::logging;
constexpr std::string_view kLogTarget = "zevrindb_driver_mssql::driver";

// Operations whose bodies come with the statement, catalogue and row-editing work.
ZevrinDbError not_yet(std::string_view operation) {
  return ZevrinDbError::not_supported(fmt::format("{} on {}", operation, core::debug_name(core::DatabaseType::Mssql)));
}

}  // namespace

void LoginFailureSink::sink(const PoolError& error) const {
  if (error.is_login_refused()) flag_->store(true);
  logging::warn(kLogTarget, "MSSQL pool connection error", {logging::field("error", error.text())});
}

std::string LoginFailureSink::debug() const { return fmt::format("LoginFailureSink {{ flag: {} }}", flag_->load()); }

std::string checkout_timeout_text(std::uint32_t timeout_secs) {
  return fmt::format("Timed out after {}s waiting for a SQL Server connection from the pool", timeout_secs);
}

DbResult<ClientLease> MssqlPool::get() const {
  auto lease = clients_->acquire();
  if (lease) {
    login_failed_->store(false);
    return std::move(*lease);
  }
  const ClientPool::Error& error = lease.error();
  switch (error.kind) {
    case zevrindb::pool::PoolErrorKind::TimedOut:
      if (uses_access_token_ && login_failed_->exchange(false)) {
        return std::unexpected(ZevrinDbError::connection(std::string(kAccessTokenRefused)));
      }
      return std::unexpected(ZevrinDbError::connection(checkout_timeout_text(timeout_secs_)));
    case zevrindb::pool::PoolErrorKind::Connect:
      if (error.cause) {
        if (uses_access_token_ && error.cause->is_login_refused()) {
          return std::unexpected(ZevrinDbError::connection(std::string(kAccessTokenRefused)));
        }
        return std::unexpected(ZevrinDbError::connection(error.cause->text()));
      }
      break;
    case zevrindb::pool::PoolErrorKind::Closed: break;
  }
  return std::unexpected(ZevrinDbError::connection(std::string(zevrindb::pool::describe(error.kind))));
}

core::DatabaseType MssqlDriver::database_type() const { return core::DatabaseType::Mssql; }

DbResult<void> MssqlDriver::test_connection() const {
  auto lease = get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Accepted is enough: the unread rest is drained before the client's next request.
  auto stream = (**lease).simple_query("SELECT 1");
  if (!stream) return std::unexpected(ZevrinDbError::connection(sanitized_text(stream.error())));
  return {};
}

// The pool and its clients go when the engine drops the driver.
DbResult<void> MssqlDriver::disconnect() const { return {}; }

DbResult<std::vector<std::string>> MssqlDriver::list_schemas() const { return std::unexpected(not_yet("list_schemas")); }

DbResult<std::vector<core::Table>> MssqlDriver::list_tables(std::string_view) const {
  return std::unexpected(not_yet("list_tables"));
}

DbResult<std::vector<core::Column>> MssqlDriver::get_columns(std::string_view schema, std::string_view table) const {
  return schema::get_columns(pool_, schema, table);
}

DbResult<std::vector<core::Constraint>> MssqlDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_constraints"));
}

DbResult<std::vector<core::ForeignKey>> MssqlDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_foreign_keys"));
}

DbResult<std::vector<core::Index>> MssqlDriver::get_indexes(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_indexes"));
}

std::optional<std::string> MssqlDriver::server_version() const { return std::nullopt; }

DbResult<void> MssqlDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(not_yet("insert_row"));
}

DbResult<void> MssqlDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                      const core::json::JsonObject&) const {
  return std::unexpected(not_yet("update_row"));
}

DbResult<void> MssqlDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(not_yet("delete_row"));
}

DbResult<std::vector<std::string>> MssqlDriver::list_databases() const {
  return std::unexpected(not_yet("list_databases"));
}

DbResult<void> MssqlDriver::create_table(std::string_view, std::string_view,
                                         std::span<const core::ColumnDefinition>) const {
  return std::unexpected(not_yet("create_table"));
}

DbResult<std::optional<std::string>> MssqlDriver::get_view_definition(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_view_definition"));
}

DbResult<std::string> MssqlDriver::get_table_ddl(std::string_view, std::string_view) const {
  return std::unexpected(not_yet("get_table_ddl"));
}

std::string MssqlDriver::quote_identifier(std::string_view identifier) const { return bracket_quote(identifier); }

std::string_view MssqlDriver::default_schema() const { return "dbo"; }

core::SqlLexicalRules MssqlDriver::sql_lexical_rules() const { return core::kMssqlLexicalRules; }

}  // namespace zevrindb::driver_mssql
