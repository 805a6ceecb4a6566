#include "zevrindb/driver_sqlite/factory.hpp"

#include "zevrindb/core/sqlite_file.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"

namespace zevrindb::driver_sqlite {

namespace {

// Opens the file the path text resolves to, so that what the connection
// checks saw is what SQLite opens, whatever its own URI reading would do.
core::DbResult<std::unique_ptr<core::DatabaseDriver>> build(const core::ConnectionInfo& info, bool read_only) {
  auto file = core::parse_sqlite_file(database_path(info), core::sqlite_base_folder());
  if (!file) {
    return std::unexpected(
        core::ZevrinDbError::connection(core::sqlite_path_message(file.error(), core::kSqliteShareMessage)));
  }
  const bool as_read_only = read_only || file->read_only;
  auto driver = SqliteDriver::open(SqliteOpenOptions{
      .path = file->path,
      .read_only = as_read_only,
      .pool = {},
      .create = !as_read_only && core::sqlite_may_create_in(*file, core::sqlite_own_folders()),
  });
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
