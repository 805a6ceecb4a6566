#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/within.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

using core::ZevrinDbError;
using Clock = std::chrono::steady_clock;
using Opened = std::expected<std::unique_ptr<core::DatabaseDriver>, ZevrinDbError>;

ZevrinDbError test_timed_out(std::chrono::milliseconds limit) {
  return ZevrinDbError::connection(fmt::format("Connection test timed out after {} seconds",
                                               std::chrono::ceil<std::chrono::seconds>(limit).count()));
}

// Owns its settings: an open cut off by the limit is dropped at its wait
// while the factory's blocking work runs on; the driver it may still make is
// released when that work ends.
boost::asio::awaitable<Opened> open_driver(const drivers::DriverRegistry* registry, core::ConnectionInfo info) {
  // A test leaves nothing behind: a SQLite file is opened as it is, never
  // created, so a mistyped path fails instead of making an empty database.
  if (info.database_type == core::DatabaseType::Sqlite) {
    auto opening = registry->connect_read_only(info);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    if (*opened) co_return std::move(**opened);
  }
  co_return co_await registry->connect(info);
}

}  // namespace

Connector::Result<void> Connector::check_typed_in_target(core::ConnectionInfo info) {
  if (auto text = validate_connect_info(info); !text) co_return text;
  co_return co_await validate_resolved_hosts(info, s_.host_resolver);
}

Connector::Result<Connector::TestConnectionResult> Connector::test_connection(core::ConnectionInfo info) {
  const Connector::TestConnectionLimits limits = s_.test_connection_limits;
  const Clock::time_point start = Clock::now();

  auto resolved = resolve_connection_database(info);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto settings = co_await driver_connection_info(**resolved);
  if (!settings) co_return std::unexpected(std::move(settings.error()));

  auto opening = detail::within(open_driver(&s_.registry, std::move(*settings)), limits.open);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(test_timed_out(limits.open));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  std::shared_ptr<const core::DatabaseDriver> driver(std::move(**opened));

  Connector::TestConnectionResult result;
  result.latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());

  // Each blocking step holds its own reference: releasing ours is all that
  // "dropping" the driver means while a step still runs on.
  auto testing = core::start_blocking([driver] { return driver->test_connection(); });
  auto tested = co_await testing.wait_until(Clock::now() + limits.test);
  if (!tested) co_return std::unexpected(test_timed_out(limits.test));
  if (!*tested) co_return std::unexpected(std::move(tested->error()));

  auto versioning = core::start_blocking([driver] { return driver->server_version(); });
  auto version = co_await versioning.wait_until(Clock::now() + limits.version);
  if (version) result.server_version = std::move(*version);
  if (const auto variant = driver->driver_variant()) result.driver_mode = std::string(*variant);
  co_return result;
}

}  // namespace zevrindb::sdk
