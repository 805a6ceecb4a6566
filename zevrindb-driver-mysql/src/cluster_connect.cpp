#include "zevrindb/driver_mysql/cluster_connect.hpp"

#include <algorithm>
#include <random>

namespace zevrindb::driver_mysql::cluster_connect {

namespace {

const core::MysqlAdvancedOptions* mysql_options(const core::ConnectionInfo& info) {
  return info.advanced_options ? info.advanced_options->get_if<core::MysqlAdvancedOptions>() : nullptr;
}

}  // namespace

std::expected<core::HostList, core::ZevrinDbError> host_attempt_order(const core::ConnectionInfo& info) {
  auto hosts = core::host_attempt_order(info);
  if (!hosts) return hosts;
  const auto* options = mysql_options(info);
  if (options != nullptr && options->load_balance_hosts == core::LoadBalanceHosts::Random) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::ranges::shuffle(*hosts, generator);
  }
  return hosts;
}

std::uint32_t connect_timeout_secs(const core::ConnectionInfo& info) {
  const auto* options = mysql_options(info);
  if (options != nullptr && options->connect_timeout_secs) return *options->connect_timeout_secs;
  return kDefaultConnectTimeoutSecs;
}

MysqlConnectOptions build_single_host_options(const core::ConnectionInfo& info, std::string_view host,
                                              std::uint16_t port, bool read_only) {
  MysqlConnectOptions options;
  options.host = std::string(host);
  options.port = port;
  options.user = info.username;
  options.password = info.password;
  options.database = info.database;
  options.ssl_mode = info.ssl_mode;
  options.multi_statements = !read_only;
  return options;
}

}  // namespace zevrindb::driver_mysql::cluster_connect
