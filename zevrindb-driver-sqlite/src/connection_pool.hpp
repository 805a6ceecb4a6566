#pragma once

// The driver's pool: the shared connection pool holding one SQLite
// connection, with the driver's clocks.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "connection.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::driver_sqlite {

using SqlitePool = pool::Pool<std::unique_ptr<SqliteConnection>, SqlError>;
using Lease = SqlitePool::Lease;

class ConnectionPool {
 public:
  // Opens the first connection; fails with the reason it could not.
  static std::expected<std::shared_ptr<ConnectionPool>, SqlError> create(const SqliteOpenOptions& options);

  explicit ConnectionPool(std::shared_ptr<SqlitePool> pool) : pool_(std::move(pool)) {}

  // Waits up to the acquire time-out; a closed pool or a time-out fails with
  // SQLite's pool error kinds, a connection that cannot be opened with its reason.
  std::expected<Lease, SqlError> acquire() const;
  // An idle connection without waiting or opening one, or none.
  std::optional<Lease> try_acquire() const { return pool_->try_acquire(); }
  void close() const { pool_->close(); }

 private:
  std::shared_ptr<SqlitePool> pool_;
};

}  // namespace zevrindb::driver_sqlite
