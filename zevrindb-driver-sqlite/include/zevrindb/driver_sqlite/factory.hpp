#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::driver_sqlite {

// The registry's entry for SQLite: the database path comes from `host` or
// `database` (see database_path); other connection details are not read.
class SqliteDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
  // Opens the database read-only, so SQLite itself refuses every write; a
  // missing file fails instead of being created.
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_read_only(
      const core::ConnectionInfo& info) const override;
};

}  // namespace zevrindb::driver_sqlite
