#include "zevrindb/driver_sqlite/factory.hpp"

#include "zevrindb/driver_sqlite/driver.hpp"

namespace zevrindb::driver_sqlite {

namespace {

core::DbResult<std::unique_ptr<core::DatabaseDriver>> build(const core::ConnectionInfo& info, bool read_only) {
  auto driver = SqliteDriver::open(SqliteOpenOptions{.path = database_path(info), .read_only = read_only, .pool = {}});
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

}  // namespace

core::DatabaseType SqliteDriverFactory::database_type() const { return core::DatabaseType::Sqlite; }

std::string_view SqliteDriverFactory::display_name() const { return "SQLite"; }

std::optional<std::uint16_t> SqliteDriverFactory::default_port() const { return std::nullopt; }

core::DbResult<std::unique_ptr<core::DatabaseDriver>> SqliteDriverFactory::create(
    const core::ConnectionInfo& info) const {
  return build(info, false);
}

core::DbResult<std::unique_ptr<core::DatabaseDriver>> SqliteDriverFactory::create_read_only(
    const core::ConnectionInfo& info) const {
  return build(info, true);
}

}  // namespace zevrindb::driver_sqlite
