/*
 * Prepares connection attempts for a cluster: the order in which hosts are tried, and the libpq
 * options for one of them.
 */
#include "zevrindb/driver_postgres/cluster_connect.hpp"

#include <algorithm>
#include <random>

#include "tls_roots.hpp"

namespace zevrindb::driver_postgres::cluster_connect {

std::expected<core::HostList, core::ZevrinDbError> host_attempt_order(const core::ConnectionInfo& info) {
  auto hosts = core::host_attempt_order(info);
  if (!hosts) return hosts;
  const auto* options =
      info.advanced_options ? info.advanced_options->get_if<core::PostgresAdvancedOptions>() : nullptr;
  if (options != nullptr && options->load_balance_hosts == core::LoadBalanceHosts::Random) {
    // Each thread seeds its own generator once, so shuffling needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::ranges::shuffle(*hosts, generator);
  }
  return hosts;
}

PgConnectOptions build_single_host_options(const core::ConnectionInfo& info, std::string_view host,
                                           std::uint16_t port) {
  const auto with_database = info.with_default_database();
  PgConnectOptions options;
  options.host = std::string(host);
  options.port = port;
  options.user = info.username;
  options.password = info.password;
  options.database = with_database->database;
  options.ssl_mode = info.ssl_mode;
  // PgConnection::connect uses the root file in require mode alone, where it asks libpq for
  // verify-full; in other modes the field keeps its default.
  if (info.ssl_mode == core::SslMode::require) options.root_certificates = trusted_roots_file();
  return options;
}

}  // namespace zevrindb::driver_postgres::cluster_connect
