/*
 * Builds the start-up registry by handing it one new factory for each built-in database kind, then
 * gives the filled registry to the caller.
 */
#include <memory>

#include "zevrindb/driver_dynamodb/factory.hpp"
#include "zevrindb/driver_mongodb/factory.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_redshift/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/drivers/registry.hpp"

namespace zevrindb::drivers {

// MongoDB stays last.
DriverRegistry with_builtin_factories() {
  DriverRegistry registry;
  // Each call writes a log line, so this order is the order seen in the log. The kinds all differ,
  // so none replaces another and lookups do not depend on the order.
  registry.register_(std::make_unique<driver_postgres::PostgresDriverFactory>());
  registry.register_(std::make_unique<driver_mysql::MysqlDriverFactory>());
  registry.register_(std::make_unique<driver_sqlite::SqliteDriverFactory>());
  registry.register_(std::make_unique<driver_mssql::MssqlDriverFactory>());
  registry.register_(std::make_unique<driver_oracle::OracleDriverFactory>());
  registry.register_(std::make_unique<driver_redshift::RedshiftDriverFactory>());
  registry.register_(std::make_unique<driver_dynamodb::DynamoDbDriverFactory>());
  registry.register_(std::make_unique<driver_mongodb::MongoDbDriverFactory>());
  return registry;
}

}  // namespace zevrindb::drivers
