/*
 * Sets the limits of the connection pool and the hooks that open, prepare, test and take back its
 * connections. pool_error_to_sql then turns a pool failure into a SqlError, so callers handle it
 * like an error from the server.
 */
#include "zevrindb/driver_postgres/pg_pool.hpp"

#include <algorithm>
#include <chrono>

namespace zevrindb::driver_postgres {

using error_sanitize::SqlErrorKind;

std::expected<std::shared_ptr<PgPool>, PgPool::Error> create_pg_pool(PgPoolSettings settings) {
  pool::PoolOptions options;
  options.max_connections = 5;
  options.min_connections = 1;
  options.acquire_timeout = std::chrono::seconds(settings.timeout_secs);
  // At 30 minutes the lifetime is shorter than the 60 minutes of allowed idling, so a connection
  // reaches this limit first.
  options.max_lifetime = std::chrono::seconds(1800);
  options.idle_timeout = std::chrono::seconds(3600);
  options.test_before_acquire = true;
  options.slow_acquire_warning = std::chrono::seconds(2);
  options.log_target = "zevrindb_driver_postgres::pool";

  pool::PoolHooks<std::unique_ptr<PgConnection>, SqlError> hooks;
  // Captures the connect options by value, since the hook is still called after settings is gone.
  hooks.connect = [connect = settings.connect](pool::Clock::time_point deadline) {
    // A call with a deadline of its own does not wait past it for a new connection either.
    if (const auto call = core::CallDeadline::current()) deadline = std::min(deadline, *call);
    return PgConnection::connect(connect, deadline);
  };
  if (settings.read_only_setup) {
    // Returning the recorded error fails the connection, so none is handed out without the
    // read-only setup.
    hooks.after_connect = [statement = *settings.read_only_setup, failure = settings.read_only_failure](
                              std::unique_ptr<PgConnection>& conn) -> std::expected<void, SqlError> {
      auto done = conn->exec(statement.c_str());
      if (!done) return std::unexpected(failure.record(done.error()));
      return {};
    };
  }
  hooks.is_alive = [](std::unique_ptr<PgConnection>& conn) { return conn->ping(); };
  // A connection left inside a transaction (or broken) would carry that
  // state into the next borrower's statements.
  hooks.reusable = [](std::unique_ptr<PgConnection>& conn) { return conn->is_idle(); };
  return PgPool::create(std::move(options), std::move(hooks));
}

SqlError pool_error_to_sql(const PgPool::Error& error) {
  // A Connect error without a cause leaves the switch and becomes OtherDriver below; the other two
  // kinds return their own SqlErrorKind.
  switch (error.kind) {
    case pool::PoolErrorKind::Connect:
      if (error.cause) return *error.cause;
      break;
    case pool::PoolErrorKind::TimedOut:
      return SqlError::of_kind(SqlErrorKind::PoolTimedOut, std::string(pool::describe(error.kind)), "pool");
    case pool::PoolErrorKind::Closed:
      return SqlError::of_kind(SqlErrorKind::PoolClosed, std::string(pool::describe(error.kind)), "pool");
  }
  return SqlError::of_kind(SqlErrorKind::OtherDriver, std::string(pool::describe(error.kind)), "pool");
}

}  // namespace zevrindb::driver_postgres
