#pragma once

// The driver's connection pool: the generic pool over libpq connections with
// PostgreSQL's settings (at most 5, at least 1, 1800 s lifetime, 3600 s idle
// time-out, tested before lending, waiters in arrival order).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zevrindb/driver_postgres/connection.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::driver_postgres {

using PgPool = pool::Pool<std::unique_ptr<PgConnection>, SqlError>;

inline constexpr const char* kReadOnlySetupSql = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";

struct PgPoolSettings {
  PgConnectOptions connect;
  // Bounds every wait for a connection, opening one included.
  std::uint64_t timeout_secs = 30;
  // Read-only pools run this statement on each new connection before
  // lending it; a server refusal is recorded in `read_only_failure` and
  // fails the connection.
  std::optional<std::string> read_only_setup;
  error_sanitize::ReadOnlySetupFailure read_only_failure;
};

// Opens the first connection and proves the pool by lending it once.
std::expected<std::shared_ptr<PgPool>, PgPool::Error> create_pg_pool(PgPoolSettings settings);

// A pool failure as the client error it stands for: the connect error
// itself, or PoolTimedOut / PoolClosed.
SqlError pool_error_to_sql(const PgPool::Error& error);

}  // namespace zevrindb::driver_postgres
