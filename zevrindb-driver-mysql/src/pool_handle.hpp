#pragma once

// The driver's connection pool and how its failures read.

#include <expected>
#include <memory>

#include "connection.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::driver_mysql::detail {

using ConnectionPool = pool::Pool<std::unique_ptr<MysqlConnection>, SqlError>;
using Lease = ConnectionPool::Lease;

// Shared by the driver, its sessions and their cancel handles.
class PoolHandle {
 public:
  explicit PoolHandle(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // A connection, or the client's error for why none could be had.
  std::expected<Lease, SqlError> acquire() const;
  // Refuses new acquires and waits until every lent connection is back.
  void close() const { pool_->close(); }
  const std::shared_ptr<ConnectionPool>& pool() const noexcept { return pool_; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// A pool failure in the client error's terms: a failed connect is its cause,
// a time-out or a closed pool the kinds of their own.
SqlError pool_failure(const ConnectionPool::Error& error);

}  // namespace zevrindb::driver_mysql::detail
