#pragma once

// Which hosts a MySQL connection tries, in which order, for how long, and the
// client settings of one attempt.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::driver_mysql {

// The session defaults every connection starts with: UTC for TIMESTAMP
// values, "||" as concatenation, no silent engine substitution.
inline constexpr std::string_view kSessionDefaultsSql =
    "SET time_zone = '+00:00', sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'PIPES_AS_CONCAT', "
    "'NO_ENGINE_SUBSTITUTION')";

// Everything the client is told for one host. Connections always go over TCP
// to host and port ("localhost" included); the character set is utf8mb4.
struct MysqlConnectOptions {
  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  core::SecretString password;
  std::string database;  // as given; empty: none
  // disable: plain. prefer: TLS when the server offers it, unverified.
  // require: TLS, with the server's certificate and host name checked
  // against the system trust store (OpenSSL's default file and directory,
  // SSL_CERT_FILE and SSL_CERT_DIR when set).
  core::SslMode ssl_mode = core::SslMode::prefer;
  // Whether one plain execution may hold several statements. Off for
  // read-only drivers, so a text cannot end their read-only transaction.
  bool multi_statements = true;
  // Run by the client on every new connection, in order.
  std::vector<std::string> init_commands{std::string(kSessionDefaultsSql)};
};

namespace cluster_connect {

inline constexpr std::uint32_t kDefaultConnectTimeoutSecs = 30;

// The connection model's host order; shuffled uniformly when the MySQL
// options ask for load_balance_hosts "random". Errors of the model unchanged.
std::expected<core::HostList, core::ZevrinDbError> host_attempt_order(const core::ConnectionInfo& info);

// connect_timeout_secs of the MySQL options when present (0 included), else 30.
std::uint32_t connect_timeout_secs(const core::ConnectionInfo& info);

MysqlConnectOptions build_single_host_options(const core::ConnectionInfo& info, std::string_view host,
                                              std::uint16_t port, bool read_only);

}  // namespace cluster_connect

}  // namespace zevrindb::driver_mysql
