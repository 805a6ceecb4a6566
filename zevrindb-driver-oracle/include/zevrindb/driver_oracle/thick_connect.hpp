#pragma once

// Thick-mode connect: the connect strings with their time-outs, the logon on
// a pool thread of its own under the connect deadline, the classification of
// client errors and the current-schema read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"

namespace zevrindb::driver_oracle {

inline constexpr std::string_view kCurrentSchemaQuery =
    "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') AS s FROM DUAL";

// Connects through `client` (which lives as long as the process) and
// returns the thick driver. Answers within the connect time-out whatever the
// client library does: a logon still running then is closed when it ends.
core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_thick(const core::ConnectionInfo& info,
                                                                   const oci::Client& client = oci::instant_client());

using ConnectOutcome = oci::ClientResult<std::unique_ptr<oci::Connection>>;

struct DeadlinePassed {};
struct TaskFailed {
  std::string what;
};
using DeadlineOutcome = std::variant<ConnectOutcome, TaskFailed, DeadlinePassed>;

// Runs `job` on the blocking pool and waits at most `secs` seconds for it. A
// job that ends after that has its connection closed (or its error dropped)
// with a warning; the pool thread stays with it until the client returns.
DeadlineOutcome run_blocking_with_deadline(std::move_only_function<ConnectOutcome()> job, std::uint32_t secs);

// OracleClientMissing when the client library could not be loaded
// ("DPI-1047"); otherwise classify_oracle_connect.
core::ZevrinDbError classify_oracle_error_with_install_hint(const oci::OracleError& error, std::string_view host,
                                                            std::uint16_t port, std::uint64_t timeout_secs,
                                                            std::string_view database);

// Whether a failed TLS attempt under ssl_mode "prefer" may be retried over
// plain TCP: only when no TLS session was reached at all (no listener,
// refused, unreachable, timed out), never after a certificate, handshake or
// logon failure.
bool allows_plain_fallback(const oci::OracleError& tls_failure);

}  // namespace zevrindb::driver_oracle
