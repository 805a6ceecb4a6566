#include <memory>

#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/drivers/registry.hpp"

namespace zevrindb::drivers {

// SQL Server, Oracle, Redshift, DynamoDB and MongoDB join here, in that order
// after SQLite, as their drivers land.
DriverRegistry with_builtin_factories() {
  DriverRegistry registry;
  registry.register_(std::make_unique<driver_postgres::PostgresDriverFactory>());
  registry.register_(std::make_unique<driver_mysql::MysqlDriverFactory>());
  registry.register_(std::make_unique<driver_sqlite::SqliteDriverFactory>());
  return registry;
}

}  // namespace zevrindb::drivers
