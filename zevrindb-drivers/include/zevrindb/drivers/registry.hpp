#pragma once

// The map from database kind to the one factory that makes its drivers. Start-up
// fills it (`with_builtin_factories`) and hands it to the engine builder; after
// that it is only read, by any number of connects at once, without a lock.
// Iteration order is unspecified.

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::core {
struct ConnectionInfo;
}

namespace zevrindb::drivers {

class DriverRegistry {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<core::DbResult<T>>;
  using Driver = std::unique_ptr<core::DatabaseDriver>;

  DriverRegistry() = default;
  DriverRegistry(DriverRegistry&&) noexcept = default;
  DriverRegistry& operator=(DriverRegistry&&) noexcept = default;

  // Logs "Registered driver: {display name}"; a second factory for the same
  // kind replaces the first.
  void register_(std::unique_ptr<core::DriverFactory> factory);

  // The SQL Server sign-in check first (its error even without a SQL Server
  // factory), then UnsupportedDatabase when no factory serves the kind.
  core::DbResult<const core::DriverFactory*> factory_for(const core::ConnectionInfo& info) const;

  // Every registered kind once, in no particular order.
  std::vector<core::DatabaseType> supported_types() const;

  // The factory's `create` on the blocking pool. The registry must outlive
  // the call (the engine owns it for the life of the process).
  Result<Driver> connect(const core::ConnectionInfo& info) const;
  // The factory's `create_read_only`: none when the kind has no read-only mode.
  Result<std::optional<Driver>> connect_read_only(const core::ConnectionInfo& info) const;

 private:
  std::unordered_map<core::DatabaseType, std::unique_ptr<core::DriverFactory>> factories_;
};

// A registry with every built-in factory that this build has, in the order
// PostgreSQL, MySQL, SQLite, SQL Server, Oracle, Redshift, DynamoDB, MongoDB.
DriverRegistry with_builtin_factories();

}  // namespace zevrindb::drivers
