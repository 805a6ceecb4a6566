#pragma once

// Classifies a failed connection attempt into the connect variants of
// ZevrinDbError: host not found, host unreachable, time-out, TLS failure, bad
// credentials, missing database, or Connection with a text. These never fail:
// input they cannot read falls through to the plain Connection result. They
// always sanitise, whatever the process-wide mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/error_sanitize/oracle_sanitize.hpp"
#include "zevrindb/error_sanitize/sql_error.hpp"
#include "zevrindb/error_sanitize/tds_sanitize.hpp"

namespace zevrindb::error_sanitize {

// PostgreSQL, Redshift, MySQL and SQLite.
core::ZevrinDbError classify_sql_connect(const SqlError& error, std::string_view host, std::uint16_t port,
                                         std::uint64_t timeout_secs);

// For drivers whose own connect deadline expired.
core::ZevrinDbError timeout_to_error(std::string_view host, std::uint16_t port, std::uint64_t timeout_secs);

// SQL Server. `database` names the configured database for 4060 and 40613.
core::ZevrinDbError classify_tds_connect(const TdsError& error, std::string_view host, std::uint16_t port,
                                         std::uint64_t timeout_secs, std::optional<std::string_view> database);

// An endpoint that answered with something that is not a SQL Server response.
core::ZevrinDbError malformed_tds_response_error(std::string_view host, std::uint16_t port);

// Oracle. `service` names the configured service for ORA-12514.
core::ZevrinDbError classify_oracle_connect(const OracleError& error, std::string_view host, std::uint16_t port,
                                            std::uint64_t timeout_secs, std::optional<std::string_view> service);

// "TLS handshake against {host}:{port} failed ({detail}). To trust a custom CA: ..."
std::string tls_handshake_text(std::string_view host, std::uint16_t port, std::string_view detail);

}  // namespace zevrindb::error_sanitize
