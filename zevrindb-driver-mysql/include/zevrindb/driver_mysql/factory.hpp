#pragma once

// The registry's MySQL entry. Connecting tries the connection's hosts one at
// a time (shuffled for load_balance_hosts "random"): each is proven with one
// short-lived connection under the connect time-out (30 s unless the MySQL
// options set one), then a pool of one to five connections is built on it
// (retired after 1800 s of life or 3600 s idle, tested before each lending,
// waiters served in arrival order). A read-only driver's pooled connections
// run "SET SESSION TRANSACTION READ ONLY" before they are first lent.
//
// Failures: one host gives its own classified error; several give
// "Could not connect to any host in cluster ({n} attempted): {host}:{port}:
// {error}; ..." in the order tried.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::driver_mysql {

class MysqlDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
  // Always offered: the server keeps these drivers' sessions read-only.
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_read_only(
      const core::ConnectionInfo& info) const override;
};

}  // namespace zevrindb::driver_mysql
