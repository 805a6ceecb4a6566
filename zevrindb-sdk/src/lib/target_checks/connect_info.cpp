/*
 * Checks connection settings and returns the first refusal. The options' driver must fit the
 * database type; after that an Oracle override is checked on its own, and otherwise the type picks
 * the check: paths for SQLite, host and endpoint for DynamoDB, the resolved host list for the
 * others. Server names go through validate_connect_host, so a new option that names a server needs
 * its own call here.
 */
#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/target_checks/endpoint_url.hpp"
#include "lib/target_checks/messages.hpp"
#include "lib/target_checks/oracle_override_hosts.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {
namespace {

using Driver = core::AdvancedOptions::Driver;
using core::DatabaseType;

// SQLite and Redshift take no options at all.
std::optional<Driver> options_driver_of(DatabaseType kind) {
  switch (kind) {
    case DatabaseType::Postgres:
      return Driver::Postgres;
    case DatabaseType::Mysql:
      return Driver::Mysql;
    case DatabaseType::Mssql:
      return Driver::Mssql;
    case DatabaseType::Oracle:
      return Driver::Oracle;
    case DatabaseType::MongoDb:
      return Driver::MongoDb;
    case DatabaseType::DynamoDb:
      return Driver::DynamoDb;
    case DatabaseType::Sqlite:
    case DatabaseType::Redshift:
      break;
  }
  // An empty result equals no driver, so options given for these types are refused as a mismatch.
  return std::nullopt;
}

// The endpoint URL is optional and is checked in addition to the host field, not instead of it.
CheckResult check_dynamodb(const core::ConnectionInfo& info) {
  if (auto host = validate_connect_host(DatabaseType::DynamoDb, info.host); !host) return host;
  const auto* options =
      info.advanced_options ? info.advanced_options->get_if<core::DynamoDbAdvancedOptions>() : nullptr;
  if (options == nullptr || !options->endpoint_url) return {};
  // Holds either the host or the reason there is none; the cases below turn that reason into a
  // message.
  const auto read = detail::endpoint_url_host(*options->endpoint_url);
  if (const auto* host = std::get_if<std::string>(&read)) return validate_connect_host(DatabaseType::DynamoDb, *host);
  switch (std::get<detail::EndpointUrlProblem>(read)) {
    case detail::EndpointUrlProblem::NotAUrl:
      return refuse("invalid endpoint_url");
    case detail::EndpointUrlProblem::Scheme:
      return refuse("endpoint_url must use http or https");
    case detail::EndpointUrlProblem::Credentials:
      return refuse("endpoint_url must not contain credentials");
    case detail::EndpointUrlProblem::NoHost:
      // Leaves the switch for the final refusal, so a URL without a usable host is not accepted on
      // any path.
      break;
  }
  return refuse("endpoint_url missing host");
}

CheckResult check_network_hosts(const core::ConnectionInfo& info) {
  auto hosts = info.resolved_hosts();
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  // One refused host refuses the whole connection, even when the others pass.
  for (const core::HostPort& entry : *hosts) {
    if (auto checked = validate_connect_host(info.database_type, entry.host); !checked) return checked;
  }
  const auto* mssql = info.advanced_options ? info.advanced_options->get_if<core::MssqlAdvancedOptions>() : nullptr;
  if (mssql != nullptr && mssql->failover_partner) {
    // The failover partner names a further server, so it must pass the same check.
    return validate_connect_host(info.database_type, *mssql->failover_partner);
  }
  return {};
}

}  // namespace

CheckResult validate_connect_info(const core::ConnectionInfo& info) {
  if (info.advanced_options && options_driver_of(info.database_type) != info.advanced_options->driver()) {
    return refuse(
        fmt::format("advanced_options.driver does not match connection type {}", core::debug_name(info.database_type)));
  }
  if (const auto* oracle =
          info.advanced_options ? info.advanced_options->get_if<core::OracleAdvancedOptions>() : nullptr;
      oracle != nullptr && oracle->connection_string_override) {
    // The override names the server itself; the host fields are not used.
    if (core::trim_white_space(*oracle->connection_string_override).empty()) {
      return refuse("connection_string_override must not be empty");
    }
    for (const std::string& host : detail::oracle_override_hosts(*oracle->connection_string_override)) {
      if (auto checked = validate_connect_host(info.database_type, host); !checked) return checked;
    }
    return {};
  }
  switch (info.database_type) {
    case DatabaseType::Sqlite:
      // For SQLite both host and database are checked as paths, and both have to pass.
      if (auto host = validate_sqlite_path(info.host); !host) return host;
      return validate_sqlite_path(info.database);
    case DatabaseType::DynamoDb:
      return check_dynamodb(info);
    default:
      return check_network_hosts(info);
  }
}

}  // namespace zevrindb::sdk
