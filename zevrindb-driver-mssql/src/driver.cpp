#include "call_options.hpp"
#include "zevrindb/driver_mssql/driver.hpp"

#include <fmt/format.h>

#include "catalogue_rows.hpp"
#include "first_result_set.hpp"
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
    case zevrindb::pool::PoolErrorKind::Closed:
      break;
  }
  return std::unexpected(ZevrinDbError::connection(std::string(zevrindb::pool::describe(error.kind))));
}

core::DatabaseType MssqlDriver::database_type() const { return core::DatabaseType::Mssql; }

DbResult<void> MssqlDriver::test_connection() const {
  auto lease = get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Accepted is enough: the unread rest is drained before the client's next request.
  auto stream = (**lease).simple_query("SELECT 1", call_options());
  if (!stream) return std::unexpected(ZevrinDbError::connection(sanitized_text(stream.error())));
  return {};
}

// The pool and its clients go when the engine drops the driver.
DbResult<void> MssqlDriver::disconnect() const { return {}; }

DbResult<std::vector<std::string>> MssqlDriver::list_schemas() const { return schema::list_schemas(pool_); }

DbResult<std::vector<core::Table>> MssqlDriver::list_tables(std::string_view schema) const {
  return schema::list_tables(pool_, schema);
}

DbResult<std::vector<core::Column>> MssqlDriver::get_columns(std::string_view schema, std::string_view table) const {
  return schema::get_columns(pool_, schema, table);
}

DbResult<std::vector<core::Constraint>> MssqlDriver::get_constraints(std::string_view schema,
                                                                     std::string_view table) const {
  return schema::get_constraints(pool_, schema, table);
}

DbResult<std::vector<core::ForeignKey>> MssqlDriver::get_foreign_keys(std::string_view schema,
                                                                      std::string_view table) const {
  return schema::get_foreign_keys(pool_, schema, table);
}

DbResult<std::vector<core::Index>> MssqlDriver::get_indexes(std::string_view schema, std::string_view table) const {
  return schema::get_indexes(pool_, schema, table);
}

// Any failure, or a version that cannot be read, is simply no version.
std::optional<std::string> MssqlDriver::server_version() const {
  auto lease = get_conn();
  if (!lease) return std::nullopt;
  auto stream = (**lease).simple_query("SELECT @@version", call_options());
  if (!stream) return std::nullopt;
  auto rows = read_first_set(*stream, 1);
  if (!rows || rows->rows.empty() || rows->rows.front().empty()) return std::nullopt;
  const auto text = rows->rows.front().front().if_text();
  if (!text) return std::nullopt;
  return schema::short_server_version(*text);
}

DbResult<std::vector<std::string>> MssqlDriver::list_databases() const {
  auto lease = get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto stream = (**lease).query("SELECT name FROM sys.databases ORDER BY name", {}, call_options());
  if (!stream) return std::unexpected(statement_error(stream.error()));
  auto rows = read_rows(*stream, ResultSets::First);
  if (!rows) return std::unexpected(statement_error(rows.error()));
  return texts_of(*rows, "name");
}

DbResult<void> MssqlDriver::create_table(std::string_view schema, std::string_view table,
                                         std::span<const core::ColumnDefinition> columns) const {
  std::string clauses;
  for (const auto& column : columns) {
    // The type is written as given, so it must not be able to end the statement.
    if (!schema::is_valid_column_type(column.data_type)) {
      return std::unexpected(ZevrinDbError::query(
          fmt::format("Column {} has an unsupported data type: {}", column.name, column.data_type)));
    }
    if (!clauses.empty()) clauses += ", ";
    clauses += bracket_quote(column.name) + " " + column.data_type;
    if (column.is_primary_key) {
      clauses += " PRIMARY KEY";
    } else if (!column.nullable) {
      clauses += " NOT NULL";
    }
    if (auto default_sql = column.safe_default_sql()) clauses += " DEFAULT " + *default_sql;
  }
  const std::string sql = fmt::format("CREATE TABLE {}.{} ({})", bracket_quote(schema), bracket_quote(table), clauses);
  auto lease = get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto done = (**lease).execute(sql, {}, call_options());
  if (!done) return std::unexpected(statement_error(done.error()));
  return {};
}

DbResult<std::optional<std::string>> MssqlDriver::get_view_definition(std::string_view schema,
                                                                      std::string_view view) const {
  return schema::get_view_definition(pool_, schema, view);
}

DbResult<std::string> MssqlDriver::get_table_ddl(std::string_view schema, std::string_view table) const {
  return schema::get_table_ddl(pool_, schema, table);
}

std::string MssqlDriver::quote_identifier(std::string_view identifier) const { return bracket_quote(identifier); }

std::string_view MssqlDriver::default_schema() const { return "dbo"; }

core::SqlLexicalRules MssqlDriver::sql_lexical_rules() const { return core::kMssqlLexicalRules; }

}  // namespace zevrindb::driver_mssql
