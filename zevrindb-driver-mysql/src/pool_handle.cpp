/*
 * Restates the pool's errors as the client's SqlError, so code that borrows a connection has one
 * error type to handle.
 */
#include "pool_handle.hpp"

#include <string>

namespace zevrindb::driver_mysql::detail {

SqlError pool_failure(const ConnectionPool::Error& error) {
  using error_sanitize::SqlErrorKind;
  switch (error.kind) {
    case pool::PoolErrorKind::Connect:
      // A connect failure that carries no cause falls through to the general driver error at the
      // end, so there is always an error to return.
      if (error.cause) return *error.cause;
      break;
    case pool::PoolErrorKind::TimedOut:
      return SqlError::of_kind(SqlErrorKind::PoolTimedOut, std::string(pool::describe(error.kind)), "");
    case pool::PoolErrorKind::Closed:
      return SqlError::of_kind(SqlErrorKind::PoolClosed, std::string(pool::describe(error.kind)), "");
  }
  return SqlError::of_kind(SqlErrorKind::OtherDriver, std::string(pool::describe(error.kind)), "");
}

std::expected<Lease, SqlError> PoolHandle::acquire() const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(pool_failure(lease.error()));
  return std::move(*lease);
}

}  // namespace zevrindb::driver_mysql::detail
