/*
 * Turns a stored connection record into what a driver can open: it settles the database name,
 * derives a short hash for the target, and trades an Entra password for a token.
 * resolve_connection_database runs first in a connection test, and its result goes through
 * driver_connection_info. Both hand back a copy, so the caller's record keeps its own password and
 * mode.
 */
#include <fmt/core.h>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

// An empty text counts as blank too, since the search then also finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// The port a connection hash takes when the record names none.
std::uint16_t hash_port(core::DatabaseType kind) {
  switch (kind) {
    case core::DatabaseType::Postgres:
      return 5432;
    case core::DatabaseType::Mysql:
      return 3306;
    case core::DatabaseType::Mssql:
      return 1433;
    case core::DatabaseType::Oracle:
      return 1521;
    case core::DatabaseType::Redshift:
      return 5439;
    case core::DatabaseType::MongoDb:
      return 27017;
    case core::DatabaseType::Sqlite:
    case core::DatabaseType::DynamoDb:
      return 0;
  }
  return 0;
}

}  // namespace

std::expected<core::WithDefaultDatabase, core::ZevrinDbError> Connector::resolve_connection_database(
    const core::ConnectionInfo& info) {
  core::WithDefaultDatabase resolved = info.with_default_database();
  // Checked after the defaults are applied, so an Oracle record fails only when its database is
  // still blank, and a name of spaces is refused like an empty one.
  if (resolved->database_type == core::DatabaseType::Oracle && blank(resolved->database)) {
    return std::unexpected(
        core::errors::MissingDatabase{core::DatabaseType::Oracle, std::nullopt, std::nullopt, std::nullopt});
  }
  return resolved;
}

std::string Connector::compute_conn_hash(const core::ConnectionInfo& info) {
  // A record without a port hashes like one that spells out the default: Postgres on "DB" with
  // database "Sales" gives "db:5432/sales" either way. The user name is not part of the text, so
  // two logins to one target share a hash.
  const std::uint16_t port = info.port.value_or(hash_port(info.database_type));
  return core::sha12(fmt::format("{}:{}/{}", core::unicode_lower(info.host), port, core::unicode_lower(info.database)));
}

core::ZevrinDbError Connector::entra_no_sign_in_error(std::string_view connection_name) {
  return core::ZevrinDbError::connection(fmt::format(
      "Entra ID connection '{}' has no active sign-in. Open it in ZevrinDB first, then retry.", connection_name));
}

Connector::Result<core::ConnectionInfo> Connector::driver_connection_info(const core::ConnectionInfo& info) {
  if (auto checked = info.validate_mssql_auth(); !checked) co_return std::unexpected(std::move(checked.error()));
  if (info.mssql_auth_mode() != core::MssqlAuthMode::aad_password) co_return info;

  const auth::EntraFlowManager entra(auth::EntraConfig::from_env());
  auto token = co_await entra.acquire_password_token(info.username, info.password);
  if (!token) co_return std::unexpected(std::move(token.error()));

  core::ConnectionInfo for_driver = info;
  // assign wipes the copied Entra password before the token takes its place.
  for_driver.password.assign(token->expose_secret());
  // The mode changes together with the password field, which now carries a token and no longer a
  // password.
  if (for_driver.advanced_options) {
    if (auto* mssql = for_driver.advanced_options->get_if<core::MssqlAdvancedOptions>()) {
      mssql->auth_mode = core::MssqlAuthMode::aad_token;
    }
  }
  co_return for_driver;
}

}  // namespace zevrindb::sdk
