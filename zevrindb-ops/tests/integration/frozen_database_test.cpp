// A database server whose every process is stopped (SIGSTOP) accepts
// connections and bytes in the kernel and answers nothing, so no TCP time-out
// ever ends a wait on it. The query time-out still holds: a statement on a
// pinned session, one on the pool and the catalogue reads answer the time-out
// error within the time-out and the grace after it, and once the server runs
// again (SIGCONT) the same driver serves a new session without a restart.
// The servers are private ones of the test: the suite's shared servers go on
// serving other tests meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "../support/pipeline_test_support.hpp"
#include "private_servers.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ops::testing::PrivateServer;
using testing::RecordingAuditLog;
using testing::run_sync;

constexpr auto kTimeout = 2s;
constexpr auto kGrace = 1s;
// The promise is the time-out plus the grace; a second more for two loaded
// cores (thread start-up, the answer's own scheduling).
constexpr auto kLoadSlack = 1s;

struct FrozenBackend {
  std::string name;
  std::function<std::unique_ptr<PrivateServer>()> start;
  std::function<core::DbResult<std::unique_ptr<core::DatabaseDriver>>(const core::ConnectionInfo&)> open;
};

void PrintTo(const FrozenBackend& backend, std::ostream* os) { *os << backend.name; }

class FrozenDatabaseTest : public ::testing::TestWithParam<FrozenBackend> {};

std::shared_ptr<const core::DbSession> open_session(const core::DatabaseDriver& driver) {
  auto session = driver.open_session();
  if (!session) throw std::runtime_error("no session: " + session.error().message());
  return std::shared_ptr<const core::DbSession>(std::move(*session));
}

TEST_P(FrozenDatabaseTest, WaitsEndAtTheTimeOutAndTheSessionRecoversOnceTheServerRuns) {
  const std::unique_ptr<PrivateServer> server = GetParam().start();
  auto opened = GetParam().open(server->info());
  ASSERT_TRUE(opened) << opened.error().message();
  const std::shared_ptr<const core::DatabaseDriver> driver(std::move(*opened));
  QueryLimits limits;
  limits.timeout = kTimeout;
  limits.cancel_grace = kGrace;
  const QueryEngine engine =
      QueryEngine::with_history(driver, limits, std::make_shared<RecordingAuditLog>(), "frozen-session", nullptr);
  const schema::SchemaExplorer explorer = schema::SchemaExplorer(driver).with_timeout(kTimeout);
  std::shared_ptr<const core::DbSession> session = open_session(*driver);
  // Everything works before the freeze: the waits below are the freeze's.
  ASSERT_TRUE(run_sync(engine.run_pipeline(session, "SELECT 1")).has_value());
  ASSERT_TRUE(run_sync(explorer.list_schemas()).has_value());

  struct Wait {
    const char* what;
    std::function<core::ZevrinDbError()> call;  // the error it must end with
  };
  auto failure = [](auto result) {
    if (result) throw std::runtime_error("it succeeded on a stopped server");
    return std::move(result.error());
  };
  const Wait waits[] = {
      {"a statement on the pinned session",
       [&] { return failure(run_sync(engine.run_pipeline(session, "SELECT 1"))); }},
      {"a statement on the pool", [&] { return failure(run_sync(engine.execute("SELECT 2"))); }},
      {"the schema list", [&] { return failure(run_sync(explorer.list_schemas())); }},
      {"a schema's tables", [&] { return failure(run_sync(explorer.list_tables(server->schema()))); }},
  };

  server->freeze();
  for (const Wait& wait : waits) {
    const auto started = Clock::now();
    std::optional<core::ZevrinDbError> answered;
    try {
      answered = wait.call();
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << wait.what << ": " << e.what();
      continue;
    }
    const core::ZevrinDbError& error = *answered;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::cout << GetParam().name << ": " << wait.what << " answered after " << took.count()
              << " ms: " << error.message() << "\n";
    EXPECT_TRUE(error.is<core::errors::QueryTimeout>()) << wait.what << ": " << error.message();
    EXPECT_EQ(error.message(), "Query exceeded 2s timeout") << wait.what;
    EXPECT_LE(took, kTimeout + kGrace + kLoadSlack) << wait.what;
  }
  EXPECT_FALSE(session->is_alive()) << "the session whose statement could not be stopped is given up";

  server->thaw();
  // A new session on the same driver, and the pool's connections, serve again.
  session = open_session(*driver);
  const auto pinned = run_sync(engine.run_pipeline(session, "SELECT 3"));
  ASSERT_TRUE(pinned.has_value()) << pinned.error().message();
  const auto pooled = run_sync(engine.execute("SELECT 4"));
  ASSERT_TRUE(pooled.has_value()) << pooled.error().message();
  const auto schemas = run_sync(explorer.list_schemas());
  ASSERT_TRUE(schemas.has_value()) << schemas.error().message();
  EXPECT_NE(std::ranges::find(*schemas, server->schema()), schemas->end());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FrozenDatabaseTest,
    ::testing::Values(FrozenBackend{"postgres", [] { return ops::testing::start_private_postgres(); },
                                    [](const core::ConnectionInfo& info) {
                                      return driver_postgres::PostgresDriverFactory().create(info);
                                    }},
                      FrozenBackend{"mariadb", [] { return ops::testing::start_private_mariadb(); },
                                    [](const core::ConnectionInfo& info) {
                                      return driver_mysql::MysqlDriverFactory().create(info);
                                    }}),
    [](const ::testing::TestParamInfo<FrozenBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::query
