#include "lib/saved_connect/saved_record.hpp"

#include <utility>

#include "zevrindb/core/entities/connection/host_order.hpp"

namespace zevrindb::sdk::detail {

core::ConnectionInfo saved_connection_info(const core::SavedConnection& record, core::DatabaseType kind,
                                           std::string username, core::SecretString password) {
  core::ConnectionInfo info;
  info.host = record.host;
  info.username = std::move(username);
  info.password = std::move(password);
  info.database = record.database;
  info.hosts = core::postgres_only_hosts(kind, record.hosts);
  info.advanced_options = record.advanced_options;
  info.port = record.port;
  info.ssl_mode = record.ssl_mode.value_or(core::SslMode::prefer);
  info.database_type = kind;
  return info;
}

}  // namespace zevrindb::sdk::detail
