#pragma once

// The DriverFactory of Amazon Redshift: one host, proved by one connection
// under a fixed 30 s, then a pool of 1 to 5 connections.

#include <cstdint>
#include <memory>
#include <optional>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_postgres/cluster_connect.hpp"
#include "zevrindb/driver_redshift/driver.hpp"

namespace zevrindb::driver_redshift {

inline constexpr std::uint16_t kRedshiftPort = 5439;
inline constexpr std::uint64_t kConnectTimeoutSecs = 30;

class RedshiftDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;

  // The client options of a connection: its one host, its port or 5439,
  // and TLS demanded for prefer as for require. A host that libpq would read
  // as a list or a socket folder is refused.
  static core::DbResult<driver_postgres::PgConnectOptions> connect_options(const core::ConnectionInfo& info);

  // The body of create.
  static core::DbResult<std::unique_ptr<RedshiftDriver>> build(const core::ConnectionInfo& info);
};

}  // namespace zevrindb::driver_redshift
