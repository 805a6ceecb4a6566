#pragma once

// Which hosts a PostgreSQL connection tries, in which order, and the client
// options of one attempt.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::driver_postgres {

// Everything libpq is told for one host. Host, port, user, password and
// database come from the connection alone: the environment, a password file
// or a service file never supply or redirect them (connection.hpp).
struct PgConnectOptions {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  core::SecretString password;  // sent as it is, also when empty
  std::string database;
  core::SslMode ssl_mode = core::SslMode::prefer;
  // prefer as TLS demanded but not verified (libpq "require"): the
  // connection fails where the server offers no TLS instead of going on in
  // plain text.
  bool prefer_demands_tls = false;
  // require: the CA bundle the server's chain is checked against (the system
  // trust store and PostgreSQL's root file), with the host name.
  std::string root_certificates;
};

namespace cluster_connect {

// The connection model's host order; shuffled uniformly when the PostgreSQL
// options ask for load_balance_hosts "random". Errors of the model unchanged.
std::expected<core::HostList, core::ZevrinDbError> host_attempt_order(const core::ConnectionInfo& info);

// The client options of one host. For `require` this gathers the trusted
// roots into a bundle file (tls_roots.hpp).
PgConnectOptions build_single_host_options(const core::ConnectionInfo& info, std::string_view host, std::uint16_t port);

}  // namespace cluster_connect

}  // namespace zevrindb::driver_postgres
