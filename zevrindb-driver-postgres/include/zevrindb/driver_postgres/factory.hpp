#pragma once

// The DriverFactory of PostgreSQL: tries the connection's hosts one after
// another, proves each with one connection under the connect time-out,
// builds the pool on the first that accepts, checks target_session_attrs,
// and returns a PostgresDriver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_postgres/cluster_connect.hpp"
#include "zevrindb/driver_postgres/driver.hpp"

namespace zevrindb::driver_postgres {

// What tests may change in a build.
struct PgBuildSeams {
  std::string read_only_setup = kReadOnlySetupSql;
};

class PostgresDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
  // Every connection of the driver's pool is read-only for its whole server
  // session, and each statement runs inside "BEGIN READ ONLY" too.
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_read_only(
      const core::ConnectionInfo& info) const override;

  // The body of create (read_only false) and create_read_only (true). With
  // one host its own error comes back; with several, one Connection error
  // "Could not connect to any host in cluster (N attempted): ..." listing
  // every attempt in order.
  static core::DbResult<std::unique_ptr<PostgresDriver>> build(const core::ConnectionInfo& info, bool read_only,
                                                               const PgBuildSeams& seams = {});

  // Opens one connection within the time-out and closes it again.
  static core::DbResult<void> preflight_connect(const PgConnectOptions& options, std::uint64_t timeout_secs);
};

}  // namespace zevrindb::driver_postgres
