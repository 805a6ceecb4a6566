#pragma once

#include <expected>
#include <utility>

#include "connection_pool.hpp"
#include "errors.hpp"

namespace zevrindb::driver_sqlite {

// Runs `work` on the pool's connection, which it holds until `work` returns;
// a connection that cannot be had fails as a Query error.
template <typename Work>
auto with_connection(const ConnectionPool& pool, Work&& work)
    -> decltype(std::forward<Work>(work)(std::declval<SqliteConnection&>())) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(query_error(lease.error()));
  return std::forward<Work>(work)(***lease);
}

}  // namespace zevrindb::driver_sqlite
