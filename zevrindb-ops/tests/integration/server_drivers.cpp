/*
 * Opens PostgreSQL, MariaDB or SQLite through the matching driver factory and returns it as a
 * shared pointer to a const driver. Each opener builds the connection info and passes the
 * factory's outcome through one helper, which turns an error into an exception, so callers need no
 * error branch.
 */
#include "server_drivers.hpp"

#include <stdexcept>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::ops::testing {

namespace {

// Takes the result by value so that the driver can be moved out of it; ownership then passes from
// the unique_ptr to the shared_ptr.
std::shared_ptr<const core::DatabaseDriver> created(core::DbResult<std::unique_ptr<core::DatabaseDriver>> driver) {
  if (!driver) throw std::runtime_error("cannot open the test database: " + driver.error().message());
  return std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
}

}  // namespace

std::shared_ptr<const core::DatabaseDriver> open_test_postgres() {
  return created(driver_postgres::PostgresDriverFactory().create(
      zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres)));
}

std::shared_ptr<const core::DatabaseDriver> open_test_mariadb() {
  return created(driver_mysql::MysqlDriverFactory().create(
      zevrindb::testing::test_server_info("MYSQL", core::DatabaseType::Mysql)));
}

std::shared_ptr<const core::DatabaseDriver> open_test_sqlite_file(const std::filesystem::path& path) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  // For SQLite the host field carries the file path.
  info.host = path.string();
  return created(driver_sqlite::SqliteDriverFactory().create(info));
}

}  // namespace zevrindb::ops::testing
