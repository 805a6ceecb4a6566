// Opening sessions on the scripts/test PostgreSQL server. Each test signs in
// as a role of its own, so pg_stat_activity shows exactly the backends that
// its connects left open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/core.h>
#include <libpq-fe.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "../engine/support/engine_harness.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::sdk::testing {
namespace {

namespace asio = boost::asio;
using zevrindb::testing::postgres_conninfo;
using zevrindb::testing::require_env;

// The test's own connection, as the server's superuser.
class Admin {
 public:
  Admin() : conn_(PQconnectdb(postgres_conninfo().c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "test server: " << PQerrorMessage(conn_);
  }
  ~Admin() { PQfinish(conn_); }
  std::string scalar(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string value;
    const auto status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }

 private:
  PGconn* conn_;
};

class ConnectPostgresTest : public EngineHarness {
 protected:
  static constexpr int kAclLock = 4242002;
  Admin admin;
  std::string role = fmt::format("e1_connect_{}_{}", ::getpid(),
                                 std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<auth::InMemorySessionStore> store = auth::InMemorySessionStore::with_default_ttl(120);

  void SetUp() override {
    admin.scalar(fmt::format("CREATE ROLE {} LOGIN PASSWORD 'role-pw'", role));
    // The cases run as processes side by side, and two changes of the schema's
    // privileges at once fail ("tuple concurrently updated"): one at a time.
    admin.scalar(fmt::format("SELECT pg_advisory_xact_lock({}); GRANT ALL ON SCHEMA public TO {}", kAclLock, role));
    build_with(drivers::with_builtin_factories());
  }
  void TearDown() override {
    engine.reset();
    wait_for_backends(0);
    admin.scalar(fmt::format("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{}'", role));
    admin.scalar(fmt::format("SELECT pg_advisory_xact_lock({}); DROP OWNED BY {}", kAclLock, role));
    admin.scalar(fmt::format("DROP ROLE IF EXISTS {}", role));
  }
  void build_with(drivers::DriverRegistry registry) {
    build(ZevrinDb::builder().registry(std::move(registry)).audit(audit).session_store(store));
  }

  core::ConnectionInfo server(std::string database = require_env("ZEVRINDB_TEST_PG_DB")) {
    core::ConnectionInfo info;
    info.host = require_env("ZEVRINDB_TEST_PG_HOST");
    info.port = static_cast<std::uint16_t>(std::stoul(require_env("ZEVRINDB_TEST_PG_PORT")));
    info.username = role;
    info.password = core::SecretString("role-pw");
    info.database = std::move(database);
    info.ssl_mode = core::SslMode::disable;
    return info;
  }

  int backends() {
    return std::stoi(admin.scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}'", role)));
  }
  // A released driver closes its pool on its own thread; give it a moment.
  int wait_for_backends(int expected) {
    int now = backends();
    zevrindb::testing::wait_until(
        [&] {
          now = backends();
          return now == expected;
        },
        std::chrono::seconds(15));
    return now;
  }
  void expect_nothing_registered(const std::string& name) {
    EXPECT_EQ(engine->sessions().size(), 0u) << name;
    EXPECT_EQ(engine->session_secrets().size(), 0u) << name;
    EXPECT_EQ(store->live_session_count(), 0u) << name;
    EXPECT_TRUE(audit->entries().empty()) << name;
    EXPECT_EQ(wait_for_backends(0), 0) << name;
    // A driver still being made when the caller left connects after that;
    // it must be released again, by the time its call has left the pool.
    EXPECT_TRUE(core::BlockingPool::shared().wait_idle(std::chrono::seconds(15))) << name;
    EXPECT_EQ(wait_for_backends(0), 0) << name;
  }
};

TEST_F(ConnectPostgresTest, ASessionOnTheServer) {
  const auto record = server("  ");
  auto token = connect(record);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->size(), 43u);
  const auto info = engine->sessions().get(*token)->info;
  EXPECT_EQ(info.as_object().find("database")->as_string(), "postgres");
  EXPECT_EQ(info.as_object().find("database_type")->as_string(), "postgres");
  EXPECT_EQ(info.as_object().find("conn_hash")->as_string(),
            core::sha12(fmt::format("{}:{}/postgres", record.host, *record.port)));
  const auto entries = audit->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].details, "Connected to PostgreSQL at " + record.host);
  EXPECT_EQ(entries[0].duration_ms, 0u);

  // The driver reached the server and stays open with the session.
  const auto driver = engine->session_services().session_handles(*token)->driver;
  auto database = driver->execute("SELECT current_database()");
  ASSERT_TRUE(database) << database.error().message();
  EXPECT_GE(backends(), 1);
}

TEST_F(ConnectPostgresTest, AFailedConnectLeavesNoSessionAndNoBackend) {
  struct Case {
    std::string name;
    bool wrong_password;
    bool failing_test;
    std::string message_part;
  };
  const Case cases[] = {
      {"wrong password", true, false, "Invalid username or password"},
      {"failing test", false, true, "test refused"},
  };
  for (const auto& c : cases) {
    auto recorded = std::make_shared<RecordingFactory::Log>();
    drivers::DriverRegistry registry;
    registry.register_(std::make_unique<RecordingFactory>(
        core::DatabaseType::Postgres, recorded, false,
        c.failing_test ? std::optional(core::ZevrinDbError::connection("test refused")) : std::nullopt,
        std::make_shared<driver_postgres::PostgresDriverFactory>()));
    build_with(std::move(registry));
    auto record = server();
    if (c.wrong_password) record.password = core::SecretString("not-the-password");
    auto token = connect(record);
    ASSERT_FALSE(token) << c.name;
    EXPECT_THAT(token.error().message(), ::testing::HasSubstr(c.message_part)) << c.name;
    expect_nothing_registered(c.name);
  }
}

// The caller stops waiting after `steps` handlers of the run time have run;
// every stop before the session manager's record leaves nothing behind.
TEST_F(ConnectPostgresTest, ARequestDroppedBeforeRegistrationLeavesNothing) {
  const auto record = server();
  bool completed = false;
  int dropped = 0;
  for (int steps = 0; !completed && steps < 50; ++steps) {
    asio::cancellation_signal drop;
    std::optional<std::expected<std::string, core::ZevrinDbError>> outcome;
    bool aborted = false;
    auto work =
        [](ZevrinDb& engine,
           const core::ConnectionInfo& info) -> asio::awaitable<std::expected<std::string, core::ZevrinDbError>> {
      co_return co_await engine.connector().connect_with_context_inner(info, {});
    };
    asio::co_spawn(io, work(*engine, record),
                   asio::bind_cancellation_slot(drop.slot(), [&](std::exception_ptr error, auto result) {
                     if (error)
                       aborted = true;
                     else
                       outcome.emplace(std::move(result));
                   }));
    if (io.stopped()) io.restart();
    for (int i = 0; i < steps && !outcome && !aborted; ++i) io.run_one();
    if (!outcome && !aborted) drop.emit(asio::cancellation_type::terminal);
    while (!outcome && !aborted) {
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
    if (outcome) {
      ASSERT_TRUE(*outcome) << outcome->error().message();
      completed = true;
      EXPECT_EQ(engine->sessions().size(), 1u);
      break;
    }
    ++dropped;
    expect_nothing_registered(fmt::format("dropped after {} steps", steps));
  }
  EXPECT_TRUE(completed);
  // Before the driver and during its creation, always. A stop during the
  // driver's test lands only while that call still runs: on a busy machine the
  // call can end first, and the connect then completes for the caller.
  EXPECT_GE(dropped, 2);
}

TEST_F(ConnectPostgresTest, AReadOnlySessionsInsertIsRefusedByTheServer) {
  auto writer = connect(server());
  ASSERT_TRUE(writer) << writer.error().message();
  const std::string table = role + "_t";
  const auto writing = engine->session_services().session_handles(*writer)->driver;
  ASSERT_TRUE(writing->execute(fmt::format("CREATE TABLE {} (x integer)", table)));

  auto reader = connect(server(), {.read_only = true});
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(engine->session_secrets().get(*reader)->read_only);
  const auto reading = engine->session_services().session_handles(*reader)->driver;
  auto refused = reading->execute(fmt::format("INSERT INTO {} VALUES (1)", table));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("read-only transaction"));
  EXPECT_TRUE(writing->execute(fmt::format("INSERT INTO {} VALUES (1)", table)));
}

}  // namespace
}  // namespace zevrindb::sdk::testing
