#pragma once

// The registry's MongoDB entry. `create` builds the client pool without
// contacting a server: libmongoc connects on first use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_mongodb/driver.hpp"
#include "zevrindb/driver_mongodb/options.hpp"

namespace zevrindb::driver_mongodb {

class MongoDbDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
};

// `create` with the time limits given, for tests.
core::DbResult<std::unique_ptr<MongoDbDriver>> build_driver(const core::ConnectionInfo& info,
                                                            const ClientLimits& limits);

}  // namespace zevrindb::driver_mongodb
