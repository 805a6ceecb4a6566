#include "zevrindb/driver_mssql/factory.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mssql/cluster_connect.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

namespace logging = core::logging;
constexpr std::string_view kFactoryLogTarget = "zevrindb_driver_mssql::factory";

std::expected<std::shared_ptr<ClientPool>, ClientPool::Error> create_pool(
    const std::shared_ptr<const ConnectionManager>& manager, std::uint32_t timeout_secs, bool uses_access_token,
    const std::shared_ptr<std::atomic<bool>>& login_failed, const PoolSettings& settings) {
  zevrindb::pool::PoolOptions options;
  options.max_connections = settings.max_clients;
  options.min_connections = 0;
  options.min_idle = settings.min_idle_clients;
  options.acquire_timeout = std::chrono::seconds(timeout_secs);
  options.max_lifetime = settings.max_lifetime;
  options.idle_timeout = settings.idle_timeout;
  options.test_before_acquire = true;
  options.maintenance_interval = settings.sweep_interval;
  // A refused token stays refused: trying it again only adds refusals.
  options.retry_connect = !uses_access_token;
  options.connect_retry_pause = settings.retry_pause;
  options.failed_open_pause = settings.sweep_interval;
  options.lend_oldest_idle = true;
  options.log_target = "zevrindb_driver_mssql::pool";

  zevrindb::pool::PoolHooks<tds::Client, PoolError> hooks;
  hooks.connect = [manager](zevrindb::pool::Clock::time_point deadline) { return manager->connect(deadline); };
  hooks.validate = [manager](tds::Client& client) { return manager->is_valid(client); };
  // A client left inside a transaction or in another database by a USE must
  // not serve another caller's statement.
  hooks.reusable = [](tds::Client& client) {
    const tds::SessionInfo& session = client.session();
    return !session.in_transaction && session.database == session.signed_in_database;
  };
  hooks.error_sink = [sink = LoginFailureSink(login_failed)](const PoolError& error) { sink.sink(error); };
  return ClientPool::create(std::move(options), std::move(hooks));
}

std::string pool_failure_text(const ClientPool::Error& error, std::uint32_t timeout_secs) {
  if (error.cause) return error.cause->text();
  if (error.kind == zevrindb::pool::PoolErrorKind::TimedOut) return checkout_timeout_text(timeout_secs);
  return std::string(zevrindb::pool::describe(error.kind));
}

}  // namespace

DbResult<std::unique_ptr<MssqlDriver>> build(const core::ConnectionInfo& info, const RetryTiming& timing,
                                             const PoolSettings& settings) {
  const core::MssqlAuthMode mode = info.mssql_auth_mode();
  // The engine swaps an Entra password for a token first; reaching here means it did not.
  if (mode == core::MssqlAuthMode::aad_password) {
    return std::unexpected(ZevrinDbError::connection(std::string(kEntraPasswordNotExchanged)));
  }
  auto hosts = cluster_connect::attempt_order(info);
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  const std::uint32_t timeout_secs = cluster_connect::connect_timeout_secs(info);
  const auto* options = info.advanced_options ? info.advanced_options->get_if<core::MssqlAdvancedOptions>() : nullptr;
  if (options != nullptr && options->multi_subnet_failover == true) {
    logging::warn(kFactoryLogTarget,
                  "advanced_options.multi_subnet_failover=true is currently ignored (ZevrinDB does not implement "
                  "MultiSubnetFailover yet)");
  }

  std::vector<std::string> attempts;
  std::optional<ZevrinDbError> last_error;
  auto record = [&](const core::HostPort& target, ZevrinDbError error) {
    attempts.push_back(core::format_attempted(target.host, target.port, error));
    last_error = std::move(error);
  };

  for (const core::HostPort& target : *hosts) {
    const tds::Config config = cluster_connect::build_single_host_config(info, target.host, target.port);
    auto preflight = preflight_connect_with_retry_timing(config, target.host, target.port, info.database, timeout_secs,
                                                         timing.interval, timing.window, timing.clock);
    if (!preflight) {
      record(target, std::move(preflight.error()));
      continue;
    }
    auto login_failed = std::make_shared<std::atomic<bool>>(false);
    const bool uses_access_token = mode == core::MssqlAuthMode::aad_token;
    // The manager keeps the pool's one copy of the configuration, secret included, for the pool's life.
    auto manager = std::make_shared<const ConnectionManager>(config);
    auto pool = create_pool(manager, timeout_secs, uses_access_token, login_failed, settings);
    if (!pool) {
      record(target, ZevrinDbError::connection(pool_failure_text(pool.error(), timeout_secs)));
      continue;
    }
    return std::make_unique<MssqlDriver>(
        MssqlPool(std::move(*pool), std::move(manager), std::move(login_failed), uses_access_token, timeout_secs));
  }

  if (hosts->size() == 1 && last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(ZevrinDbError::connection(fmt::format(
      "Could not connect to any host in cluster ({} attempted): {}", hosts->size(), fmt::join(attempts, "; "))));
}

core::DatabaseType MssqlDriverFactory::database_type() const { return core::DatabaseType::Mssql; }

std::string_view MssqlDriverFactory::display_name() const { return "SQL Server"; }

std::optional<std::uint16_t> MssqlDriverFactory::default_port() const { return 1433; }

DbResult<std::unique_ptr<core::DatabaseDriver>> MssqlDriverFactory::create(const core::ConnectionInfo& info) const {
  auto driver = build(info, RetryTiming{}, PoolSettings{});
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

}  // namespace zevrindb::driver_mssql
