#pragma once

// The registry's Oracle entry. Each connection is made in thin mode (the
// tidewire wire client) or thick mode (the Oracle client library): proxy
// sign-in forces thin, otherwise the requested mode and whether the client
// library loads decide.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tidewire/config.hpp"
#include "tidewire/connection.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/connection/oracle_options.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::driver_oracle {

inline constexpr std::string_view kThickNeedsClient =
    "Oracle thick mode requires Oracle Instant Client, but it was not found on the loader path. Install Oracle "
    "Instant Client or switch the Oracle driver mode to 'thin' or 'auto'.";
inline constexpr std::string_view kCaFileWithoutPath =
    "Oracle proxy TLS verify mode is 'ca-file' but no certificate path was provided";
inline constexpr std::string_view kSessionUserQuery = "SELECT SYS_CONTEXT('USERENV', 'SESSION_USER') FROM DUAL";

class OracleDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
};

// The mode the connection asks for, as the resolution log shows it: Thin
// under proxy sign-in, else the Oracle options' driver_mode; none without
// Oracle options.
std::optional<core::OracleDriverMode> requested_mode(const core::ConnectionInfo& info);

// Connects in thin mode, reads the session user as the default schema and
// builds the thin driver.
core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_thin(const core::ConnectionInfo& info);

// A logged-on wire connection for `info`, within its connect time-out
// (Oracle options' connect_timeout_secs, else 30 s). Also the reconnect.
core::DbResult<tidewire::Connection> create_thin_connection(const core::ConnectionInfo& info);

// The wire configuration of `info`, TLS settings included; fails only for
// TLS settings that cannot be used, before any network activity.
core::DbResult<tidewire::Config> build_thin_config(const core::ConnectionInfo& info);

// The TLS settings of a thin connection. Off the proxy leg the server is
// verified against the system roots. On it, proxy_tls_verify chooses: "none"
// accepts any certificate (with a warning), "self-signed" pins the driver's
// own certificate, "ca-file" pins the file's first certificate; unset pins
// ZEVRINDB_ORACLE_PROXY_TLS_CA when set, else verifies against the roots.
core::DbResult<tidewire::TlsConfig> build_thin_tls(bool use_proxy_auth, const core::OracleAdvancedOptions* options);

}  // namespace zevrindb::driver_oracle
