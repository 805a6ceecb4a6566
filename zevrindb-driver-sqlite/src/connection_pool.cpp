#include "connection_pool.hpp"

#include "log.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr std::string_view kLibrary = "sqlite";

SqlError to_sql_error(const SqlitePool::Error& error) {
  switch (error.kind) {
    case pool::PoolErrorKind::Connect:
      if (error.cause) return *error.cause;
      break;
    case pool::PoolErrorKind::TimedOut:
      return SqlError::of_kind(error_sanitize::SqlErrorKind::PoolTimedOut, "", std::string(kLibrary));
    case pool::PoolErrorKind::Closed:
      return SqlError::of_kind(error_sanitize::SqlErrorKind::PoolClosed, "", std::string(kLibrary));
  }
  return SqlError::of_kind(error_sanitize::SqlErrorKind::OtherDriver, std::string(pool::describe(error.kind)),
                           std::string(kLibrary));
}

}  // namespace

std::expected<std::shared_ptr<ConnectionPool>, SqlError> ConnectionPool::create(const SqliteOpenOptions& options) {
  pool::PoolOptions settings{
      .max_connections = 1,
      .min_connections = 0,
      .acquire_timeout = options.pool.acquire_timeout,
      .max_lifetime = options.pool.max_lifetime,
      .idle_timeout = options.pool.idle_timeout,
      .test_before_acquire = true,
      .slow_acquire_warning = std::chrono::seconds(2),
      .log_target = std::string(kLogTarget) + "::pool",
      .clock = options.pool.clock,
  };
  // An in-memory database dies with its connection: never retire it.
  if (options.path == ":memory:") {
    settings.max_lifetime.reset();
    settings.idle_timeout.reset();
  }
  pool::PoolHooks<std::unique_ptr<SqliteConnection>, SqlError> hooks;
  hooks.connect = [path = options.path, read_only = options.read_only, create = options.create](
                      pool::Clock::time_point) { return SqliteConnection::open(path, read_only, create); };
  hooks.is_alive = [](std::unique_ptr<SqliteConnection>& conn) { return conn->execute_script("SELECT 1").has_value(); };
  auto created = SqlitePool::create(std::move(settings), std::move(hooks));
  if (!created) return std::unexpected(to_sql_error(created.error()));
  return std::make_shared<ConnectionPool>(std::move(*created));
}

std::expected<Lease, SqlError> ConnectionPool::acquire() const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(to_sql_error(lease.error()));
  return std::move(*lease);
}

}  // namespace zevrindb::driver_sqlite
