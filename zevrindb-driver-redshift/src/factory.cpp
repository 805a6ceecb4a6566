/*
 * Turns connection settings into a working driver in a fixed order: check the host and build the
 * client options, prove them with one connection, then create the pool. The first step that fails
 * ends the sequence and its error goes back to the caller, so a bad host is refused before any
 * network traffic. The same time limit applies to the trial connection and to the pool.
 */
#include "zevrindb/driver_redshift/factory.hpp"

#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::driver_redshift {

using core::DbResult;
using driver_postgres::PgConnectOptions;

core::DatabaseType RedshiftDriverFactory::database_type() const { return core::DatabaseType::Redshift; }

std::string_view RedshiftDriverFactory::display_name() const { return "Amazon Redshift"; }

std::optional<std::uint16_t> RedshiftDriverFactory::default_port() const { return kRedshiftPort; }

DbResult<std::unique_ptr<core::DatabaseDriver>> RedshiftDriverFactory::create(const core::ConnectionInfo& info) const {
  auto driver = build(info);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

DbResult<PgConnectOptions> RedshiftDriverFactory::connect_options(const core::ConnectionInfo& info) {
  // libpq reads "a,b" as two hosts and "/dir" as a socket folder; one host is read here.
  if (auto valid = core::validate_hostname(info.host); !valid) return std::unexpected(std::move(valid.error()));
  // Works on a copy because the input is const; the type is overwritten so the shared builder sees
  // Redshift whatever the caller stored.
  core::ConnectionInfo redshift = info;
  redshift.database_type = core::DatabaseType::Redshift;
  // A missing port becomes 5439, while a given one such as 5440 is kept.
  PgConnectOptions options = driver_postgres::cluster_connect::build_single_host_options(
      redshift, redshift.host, redshift.port.value_or(kRedshiftPort));
  // Without this, libpq's prefer mode could fall back to an unencrypted connection when the server
  // offers no TLS.
  options.prefer_demands_tls = true;
  return options;
}

DbResult<std::unique_ptr<RedshiftDriver>> RedshiftDriverFactory::build(const core::ConnectionInfo& info) {
  auto options = connect_options(info);
  if (!options) return std::unexpected(std::move(options.error()));
  // Host and port are copied now because the options are moved into the pool settings below, while
  // the error path still needs both.
  const std::string host = options->host;
  const std::uint16_t port = options->port;
  if (auto preflight = driver_postgres::PostgresDriverFactory::preflight_connect(*options, kConnectTimeoutSecs);
      !preflight) {
    return std::unexpected(std::move(preflight.error()));
  }
  driver_postgres::PgPoolSettings settings;
  settings.connect = std::move(*options);
  settings.timeout_secs = kConnectTimeoutSecs;
  auto pool = driver_postgres::create_pg_pool(std::move(settings));
  if (!pool) {
    // Pool errors are first converted to the SQL error form that the classifier takes, then
    // reported with the host, port and time limit.
    return std::unexpected(error_sanitize::classify_sql_connect(driver_postgres::pool_error_to_sql(pool.error()), host,
                                                                port, kConnectTimeoutSecs));
  }
  return std::make_unique<RedshiftDriver>(std::move(*pool));
}

}  // namespace zevrindb::driver_redshift
