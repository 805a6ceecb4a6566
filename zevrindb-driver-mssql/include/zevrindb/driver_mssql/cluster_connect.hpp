#pragma once

// Which hosts a SQL Server connection tries, in which order, for how long, and
// the tds client configuration of one attempt: how it signs in, whether it
// encrypts, and whether it validates the server's certificate.

#include <cstdint>
#include <expected>
#include <string_view>

#include "tds/config.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mssql::cluster_connect {

inline constexpr std::uint32_t kDefaultConnectTimeoutSecs = 30;

// The connection model's host order, then the failover partner (its text as
// stored, with the connection's port or 1433). Never shuffled, duplicates kept;
// errors of the model unchanged.
std::expected<core::HostList, core::ZevrinDbError> attempt_order(const core::ConnectionInfo& info);

// connect_timeout_secs of the SQL Server options when present (0 included), else 30.
std::uint32_t connect_timeout_secs(const core::ConnectionInfo& info);

// The configuration of every connect to this host. Encryption is required
// unless `encrypt` is false, or absent with ssl_mode disable; the certificate
// is validated unless trust_server_certificate is true. Logs those choices
// (target zevrindb_driver_mssql::cluster_connect, field host). No network work.
tds::Config build_single_host_config(const core::ConnectionInfo& info, std::string_view host, std::uint16_t port);

}  // namespace zevrindb::driver_mssql::cluster_connect
