#pragma once

// The registry's SQL Server entry. Connecting tries the hosts of
// cluster_connect::attempt_order one at a time: each is proven with one
// throw-away sign-in (the pre-flight, which waits out an Azure SQL database
// that answers 40613 while it wakes), then a pool of up to five clients is
// built on it. The first host passing both wins. One host keeps its precise
// error; several give "Could not connect to any host in cluster ({n}
// attempted): {host}:{port}: {error}; ..." in the order tried.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tds/config.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/pool.hpp"

namespace zevrindb::driver_mssql {

inline constexpr std::string_view kEntraPasswordNotExchanged =
    "Entra password sign-in must be exchanged for an access token before the SQL Server driver connects";

class MssqlDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
};

// The pauses while an Azure SQL database wakes: `interval` between attempts,
// retried within the larger of `window` and the connect time-out.
struct RetryTiming {
  std::chrono::milliseconds interval = std::chrono::seconds(5);
  std::chrono::milliseconds window = std::chrono::seconds(60);
  // Measures the window and the pauses (sign-in time-outs stay on real time);
  // none: the system clock.
  std::shared_ptr<core::Clock> clock;
};

// `create` with its clocks given, for tests.
core::DbResult<std::unique_ptr<MssqlDriver>> build(const core::ConnectionInfo& info, const RetryTiming& timing,
                                                   const PoolSettings& settings);

// Pre-flight attempts until one passes, fails with anything but
// AzureDatabaseUnavailable, or the window leaves no room for another pause.
core::DbResult<void> preflight_connect_with_retry_timing(const tds::Config& config, std::string_view host,
                                                         std::uint16_t port, std::string_view database,
                                                         std::uint32_t timeout_secs,
                                                         std::chrono::milliseconds retry_interval,
                                                         std::chrono::milliseconds retry_window,
                                                         const std::shared_ptr<core::Clock>& clock = nullptr);

// One sign-in within `budget`; running out is ConnectTimeout naming the
// connect time-out, not the budget.
core::DbResult<void> preflight_attempt(const tds::Config& config, std::string_view host, std::uint16_t port,
                                       std::string_view database, std::chrono::milliseconds budget,
                                       std::uint32_t timeout_secs);

// TCP connect, one followed redirect and a sign-in, given up at `deadline`;
// the client is closed at once. Failures come back classified.
core::DbResult<void> do_tds_connect(const tds::Config& config, std::string_view host, std::uint16_t port,
                                    std::string_view database, std::uint32_t timeout_secs,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace zevrindb::driver_mssql
