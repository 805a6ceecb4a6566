#pragma once

// The PostgreSQL server of the test run, seen from a driver of its own: it
// makes databases for one test (dropped again at the end, whatever still
// connects to them) and counts the connections open to a database. Beside it
// the fixture of the tests that open engine sessions on that server.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teardown/support/engine_rig.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::sdk::teardown_tests {

inline core::ConnectionInfo pg_test_record(std::string database) {
  core::ConnectionInfo info = zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres);
  info.database = std::move(database);
  return info;
}

inline std::unique_ptr<core::DatabaseDriver> pg_driver(const std::string& database) {
  const auto registry = drivers::with_builtin_factories();
  const core::ConnectionInfo record = pg_test_record(database);
  auto driver = zevrindb::testing::run_sync(registry.connect(record));
  if (!driver) throw std::runtime_error("test server: " + driver.error().message());
  return std::move(*driver);
}

class PgServer {
 public:
  PgServer() : driver_(pg_driver(zevrindb::testing::require_env("ZEVRINDB_TEST_PG_DB"))) {}
  ~PgServer() {
    for (const std::string& name : made_)
      (void)driver_->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name));
    (void)driver_->disconnect();
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // A new, empty database with a name of its own.
  std::string create_database() {
    std::random_device random;
    const std::string name = fmt::format("zevrindb_td_{:08x}{:08x}", random(), random());
    auto created = driver_->execute("CREATE DATABASE " + name);
    if (!created) throw std::runtime_error("CREATE DATABASE: " + created.error().message());
    made_.push_back(name);
    return name;
  }

  // Sessions open on the database, other than this observer's.
  std::int64_t connections_to(const std::string& database) const {
    auto counted = driver_->execute(fmt::format(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND pid <> pg_backend_pid()", database));
    if (!counted) throw std::runtime_error("pg_stat_activity: " + counted.error().message());
    const auto& rows = std::get<core::QueryResult>(counted->value).rows;
    return rows.at(0).at(0).as_int();
  }

  // One statement in the given database, on a connection of its own.
  void execute_in(const std::string& database, const std::string& sql) const {
    const auto driver = pg_driver(database);
    auto done = driver->execute(sql);
    (void)driver->disconnect();
    if (!done) throw std::runtime_error(sql + ": " + done.error().message());
  }

 private:
  std::unique_ptr<core::DatabaseDriver> driver_;
  std::vector<std::string> made_;
};

// An engine with the built-in drivers and one database of its own on the test server.
class PgEngineTest : public ::testing::Test {
 protected:
  PgServer server;
  std::string database = server.create_database();
  EngineRig rig{pg_rig()};
  ZevrinDb& engine = *rig.engine;

  static RigOptions pg_rig() {
    RigOptions options;
    options.registry = drivers::with_builtin_factories();
    return options;
  }
  // The one text of a one-row, one-column answer.
  std::string scalar(const std::string& token, const std::string& sql) {
    auto result = rig.run(engine.query_execution().execute_query(token, sql));
    if (!result) return "error: " + result.error().message();
    const auto& rows = std::get<core::QueryResult>(result->value).rows;
    return std::string(rows.at(0).at(0).text());
  }
  bool closes(const std::string& db) {
    return eventually([&] { return server.connections_to(db) == 0; });
  }
};

}  // namespace zevrindb::sdk::teardown_tests
