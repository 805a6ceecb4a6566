// The driver registry: registration and its log, lookups and their errors,
// and the normal and read-only connects, on real SQLite files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::drivers {
namespace {

namespace logging = core::logging;
using core::DatabaseType;
using ::testing::UnorderedElementsAre;

using zevrindb::testing::run_sync;

// A factory with nothing behind it, named by the test.
class NamedFactory final : public core::DriverFactory {
 public:
  NamedFactory(DatabaseType kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  DatabaseType database_type() const override { return kind_; }
  std::string_view display_name() const override { return name_; }
  std::optional<std::uint16_t> default_port() const override { return std::nullopt; }
  // Fails with its own name in the message, so a test can tell which factory a connect reached
  // without needing a server.
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo&) const override {
    return std::unexpected(core::ZevrinDbError::connection("made by " + name_));
  }

 private:
  DatabaseType kind_;
  std::string name_;
};

// The default host is a filler for tests that never reach a server.
core::ConnectionInfo record(DatabaseType kind, std::string host = "h") {
  core::ConnectionInfo info;
  info.database_type = kind;
  info.host = std::move(host);
  return info;
}

// Gives the registered names in the order they were logged, and checks on the way that each
// message agrees with its "database" field.
std::vector<std::string> registrations(const logging::LogCapture& capture) {
  std::vector<std::string> names;
  for (const auto& event : capture.events("zevrindb_drivers::registry")) {
    EXPECT_EQ(event.message, "Registered driver: " + event.field("database").value_or("?"));
    names.push_back(*event.field("database"));
  }
  return names;
}

TEST(DriverRegistry, TheLastRegistrationWinsAndEachIsLogged) {
  // The capture is created before the first registration, so both log lines fall within its
  // lifetime.
  logging::LogCapture capture;
  DriverRegistry registry;
  registry.register_(std::make_unique<NamedFactory>(DatabaseType::MongoDb, "first"));
  registry.register_(std::make_unique<NamedFactory>(DatabaseType::MongoDb, "second"));
  EXPECT_THAT(registrations(capture), ::testing::ElementsAre("first", "second"));
  // Two registrations of one kind leave one entry, although both were logged.
  EXPECT_THAT(registry.supported_types(), ::testing::ElementsAre(DatabaseType::MongoDb));
  auto factory = registry.factory_for(record(DatabaseType::MongoDb));
  ASSERT_TRUE(factory);
  EXPECT_EQ((*factory)->display_name(), "second");
  // The error text shows that connect used the replacement: the factory supplies "made by second"
  // and the connection error puts "Connection failed: " in front.
  auto made = run_sync(registry.connect(record(DatabaseType::MongoDb)));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "Connection failed: made by second");
}

// The log is compared in strict order, but the kinds in any order, because the registry keeps them
// in an unordered map. The lookups need no server, since finding a factory opens nothing.
TEST(DriverRegistry, BuiltInFactoriesRegisterInTheirOrder) {
  logging::LogCapture capture;
  const DriverRegistry registry = with_builtin_factories();
  EXPECT_THAT(registrations(capture), ::testing::ElementsAre("PostgreSQL", "MySQL", "SQLite", "SQL Server", "Oracle",
                                                             "Amazon Redshift", "Amazon DynamoDB", "MongoDB"));
  EXPECT_THAT(registry.supported_types(),
              UnorderedElementsAre(DatabaseType::Postgres, DatabaseType::Mysql, DatabaseType::Sqlite,
                                   DatabaseType::Mssql, DatabaseType::Oracle, DatabaseType::Redshift,
                                   DatabaseType::DynamoDb, DatabaseType::MongoDb));
  auto dynamodb = registry.factory_for(record(DatabaseType::DynamoDb, "us-east-1"));
  ASSERT_TRUE(dynamodb);
  EXPECT_EQ((*dynamodb)->default_port(), std::nullopt);
  // A SQL Server record has to pass the sign-in check before its factory is returned, so this also
  // shows that a record with default options is accepted.
  auto mssql = registry.factory_for(record(DatabaseType::Mssql, "db"));
  ASSERT_TRUE(mssql);
  EXPECT_EQ((*mssql)->default_port(), 1433);
  EXPECT_EQ((*mssql)->display_name(), "SQL Server");
  auto mongodb = registry.factory_for(record(DatabaseType::MongoDb, "db"));
  ASSERT_TRUE(mongodb);
  EXPECT_EQ((*mongodb)->default_port(), 27017);
  EXPECT_EQ((*mongodb)->display_name(), "MongoDB");
  auto oracle = registry.factory_for(record(DatabaseType::Oracle, "db"));
  ASSERT_TRUE(oracle);
  EXPECT_EQ((*oracle)->default_port(), 1521);
  EXPECT_EQ((*oracle)->display_name(), "Oracle");
  // No read-only Oracle or Redshift driver: the engine's read-only rail serves instead.
  for (DatabaseType kind : {DatabaseType::Oracle, DatabaseType::Redshift}) {
    // Having no read-only driver counts as success with an empty optional, so the outer result
    // must hold while the inner one is empty. No connection to the host "db" is needed for that
    // answer.
    auto read_only = run_sync(registry.connect_read_only(record(kind, "db")));
    ASSERT_TRUE(read_only);
    EXPECT_FALSE(read_only->has_value());
  }
  auto redshift = registry.factory_for(record(DatabaseType::Redshift, "db"));
  ASSERT_TRUE(redshift);
  EXPECT_EQ((*redshift)->default_port(), 5439);
}

// With no factories, plain records of every kind end in UnsupportedDatabase. That includes SQL
// Server, whose default options pass the sign-in check and fail only at the lookup.
TEST(DriverRegistry, AnEmptyRegistrySupportsNothingButChecksSqlServerSignInFirst) {
  const DriverRegistry registry;
  EXPECT_TRUE(registry.supported_types().empty());
  for (const DatabaseType kind : core::kAllDatabaseTypes) {
    auto factory = registry.factory_for(record(kind));
    ASSERT_FALSE(factory);
    EXPECT_TRUE(factory.error().is<core::errors::UnsupportedDatabase>());
    EXPECT_EQ(factory.error().message(), fmt::format("Unsupported database type: {}", core::debug_name(kind)));
  }

  // An Azure AD token together with disabled encryption is a combination the sign-in check
  // refuses. As the registry is empty, a lookup made first would answer UnsupportedDatabase
  // instead, so the refusal text proves the order of the two steps.
  core::ConnectionInfo azure = record(DatabaseType::Mssql, "x.database.windows.net");
  azure.password = core::SecretString("token");
  azure.ssl_mode = core::SslMode::disable;
  core::MssqlAdvancedOptions options;
  options.auth_mode = core::MssqlAuthMode::aad_token;
  azure.advanced_options = core::AdvancedOptions(options);
  const std::string refused =
      "Connection failed: Azure AD authentication requires an encrypted connection; remove ssl_mode=disable";
  auto factory = registry.factory_for(azure);
  ASSERT_FALSE(factory);
  EXPECT_EQ(factory.error().message(), refused);
  // Connecting gives the same text because it goes through the same lookup before any work is sent
  // to the pool.
  auto driver = run_sync(registry.connect(azure));
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(), refused);
}

// Covers the three outcomes of a read-only connect: a driver that refuses writes, an empty
// optional for a kind without such a mode, and an error for a kind that is not registered.
TEST(DriverRegistry, ReadOnlyConnectsGiveAReadOnlyDriverOrNone) {
  zevrindb::testing::TempDir dir;
  DriverRegistry registry;
  registry.register_(std::make_unique<driver_sqlite::SqliteDriverFactory>());
  // This factory does not override `create_read_only`, so it takes the inherited behaviour, which
  // is to offer no read-only driver.
  registry.register_(std::make_unique<NamedFactory>(DatabaseType::MongoDb, "MongoDB"));
  const auto file = record(DatabaseType::Sqlite, (dir.path() / "r.db").string());

  // The writer comes first so that the file and its table exist before the read-only open. The
  // refused insert below then cannot be blamed on a missing table.
  auto writer = run_sync(registry.connect(file));
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE((*writer)->execute("CREATE TABLE t (x INTEGER)"));
  auto reader = run_sync(registry.connect_read_only(file));
  ASSERT_TRUE(reader && *reader);
  // The first star unwraps the result, the second the optional, and the arrow goes through the
  // owning pointer to the driver.
  auto refused = (**reader)->execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("readonly"));
  // The same statement succeeds through the writer while the reader is still open, so the refusal
  // belongs to the reader's connection and not to the statement or the file.
  EXPECT_TRUE((*writer)->execute("INSERT INTO t VALUES (1)"));

  auto none = run_sync(registry.connect_read_only(record(DatabaseType::MongoDb)));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Oracle has no factory in this registry, so the lookup fails with an error, unlike the MongoDB
  // case above, which succeeds with nothing inside.
  auto unsupported = run_sync(registry.connect_read_only(record(DatabaseType::Oracle)));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "Unsupported database type: Oracle");
}

}  // namespace
}  // namespace zevrindb::drivers
