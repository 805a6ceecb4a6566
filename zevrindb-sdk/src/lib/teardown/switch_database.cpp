#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "lib/within.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

namespace {

using core::ZevrinDbError;
using Driver = std::unique_ptr<core::DatabaseDriver>;

// The settings of the new connection: the session's own, on another database.
std::optional<std::pair<core::ConnectionInfo, bool>> switch_target(const SessionSecrets* secrets,
                                                                   std::string database) {
  if (secrets == nullptr) return std::nullopt;
  core::ConnectionInfo info;
  info.host = secrets->host;
  info.username = secrets->username;
  info.password = secrets->password;
  info.database = std::move(database);
  info.hosts = secrets->hosts;
  info.advanced_options = secrets->advanced_options;
  info.port = secrets->port;
  info.ssl_mode = secrets->ssl_mode;
  info.database_type = secrets->database_type;
  return std::pair(std::move(info), secrets->read_only);
}

// Owns its settings: a step cut off by its time limit may run on after the
// switch has returned.
boost::asio::awaitable<std::expected<core::ConnectionInfo, ZevrinDbError>> resolve_settings(core::ConnectionInfo info) {
  co_return co_await Connector::driver_connection_info(info);
}

boost::asio::awaitable<std::expected<Driver, ZevrinDbError>> create_driver(ZevrinDb* engine, core::ConnectionInfo info,
                                                                           bool read_only) {
  co_return co_await engine->connector().connect_driver(info, read_only);
}

ZevrinDbError timed_out(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  return core::errors::ConnectTimeout{
      host, port, static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(limit).count())};
}

void set_member(core::json::JsonValue& info, std::string key, std::string value) {
  if (info.is_object()) info.as_object().set(std::move(key), std::move(value));
}

// After the swap: the record names the new database. A record that lapsed
// meanwhile only costs the browser its view of the name, so it is logged.
boost::asio::awaitable<void> rewrite_record(std::shared_ptr<auth::SessionManager> manager, std::string token,
                                            std::string database) {
  auto record = co_await manager->get_session(core::SessionToken(token));
  std::expected<void, ZevrinDbError> written;
  if (record) {
    set_member(*record, "database", std::move(database));
    written = co_await manager->update_session(core::SessionToken(std::move(token)), std::move(*record));
  } else {
    written = std::unexpected(std::move(record.error()));
  }
  if (!written) {
    logging::warn(detail::kSdkTarget, "switch_database: session record keeps the old database",
                  {logging::field("error", written.error().message())});
  }
}

}  // namespace

Teardown::Result<void> Teardown::switch_database(std::string token, std::string database) {
  const std::string name(core::trim_white_space(database));
  if (name.empty()) co_return std::unexpected(ZevrinDbError::internal("switch_database: database name is empty"));
  auto target =
      s_.session_secrets.shared(token, [&](const SessionSecrets* secrets) { return switch_target(secrets, name); });
  if (!target) {
    co_return std::unexpected(ZevrinDbError::internal("switch_database: session has no in-memory credentials"));
  }
  auto& [settings, read_only] = *target;
  const std::string host = settings.host;
  const std::uint16_t port = settings.port.value_or(core::default_port(settings.database_type).value_or(0));
  // A SQLite "database" is a file path: the same checks as a typed-in
  // connection, before anything is opened or created.
  if (auto checked = validate_connect_info(settings); !checked) co_return std::unexpected(std::move(checked.error()));

  const Teardown::SwitchLimits limits = s_.switch_limits;
  auto resolving = detail::within(resolve_settings(settings), limits.resolve);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(timed_out(host, port, limits.resolve));
  if (!*resolved) co_return std::unexpected(std::move(resolved->error()));

  auto creating = detail::within(create_driver(&db_, std::move(**resolved), read_only), limits.create);
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(timed_out(host, port, limits.create));
  if (!*created) co_return std::unexpected(std::move(created->error()));
  const std::shared_ptr<const core::DatabaseDriver> driver(std::move(**created));

  auto testing = core::start_blocking([driver] { return driver->test_connection(); });
  auto tested = co_await testing.wait_until(std::chrono::steady_clock::now() + limits.test);
  if (!tested) co_return std::unexpected(timed_out(host, port, limits.test));
  if (!*tested) co_return std::unexpected(std::move(tested->error()));

  auto guard = db_.query_execution().database_execution_guard(token);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  // The browser record must still be there: once the driver is swapped the
  // switch cannot be taken back, so an expired record stops it here.
  if (manager) {
    auto record = co_await manager->get_session(core::SessionToken(token));
    if (!record) co_return std::unexpected(std::move(record.error()));
  }
  const std::shared_ptr<AsyncRwLock> lock = std::move(*guard);
  auto held = co_await lock->write();

  settings.database = name;
  const std::string conn_hash = Connector::compute_conn_hash(settings);
  std::shared_ptr<const core::DatabaseDriver> old_driver;
  const bool swapped = s_.sessions.exclusive(token, [&](auto& entries) {
    const auto found = entries.find(token);
    if (found == entries.end()) return false;
    ActiveSession& session = found->second;
    old_driver = std::exchange(session.driver, driver);
    session.database_generation->fetch_add(1);
    if (session.schema_cache) session.schema_cache->clear();
    if (session.catalogue) session.catalogue->clear();
    // New handles, not reset ones: work still holding the old ones cannot
    // mark the new pinned session.
    session.pinned_session = std::make_shared<PinnedSessionSlot>();
    session.pin_dirty = std::make_shared<std::atomic<bool>>(false);
    session.current_schema = std::make_shared<CurrentSchema>();
    session.schema_pending = std::make_shared<std::atomic<bool>>(false);
    set_member(session.info, "database", name);
    set_member(session.info, "conn_hash", conn_hash);
    set_member(session.info, "workspace_key", conn_hash);
    return true;
  });
  if (!swapped) co_return std::unexpected(core::errors::SessionNotFound{});

  if (manager) co_await rewrite_record(manager, token, name);
  held.unlock();

  if (old_driver) {
    auto closing = core::start_blocking([old_driver] { return old_driver->disconnect(); });
    (void)co_await closing.wait();
  }

  core::AuditEntry entry;
  entry.timestamp = core::UtcTimestamp(std::chrono::system_clock::now());
  entry.session_id = std::move(token);
  entry.action = core::AuditAction::Connect;
  entry.details = fmt::format("Switched to database '{}'", name);
  entry.duration_ms = 0;
  entry.success = true;
  const std::shared_ptr<core::AuditLog> audit = s_.audit;
  (void)co_await audit->log(std::move(entry));
  co_return std::expected<void, ZevrinDbError>{};
}

}  // namespace zevrindb::sdk
