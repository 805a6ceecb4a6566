// The engine operations behind the query, schema, data and database routes,
// over the script driver: when the schema statement runs and when it is left
// to the next statement, and how confirmed statements and database listings
// wait for a database switch.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "session_tools/script_driver.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/two_thread_run_time.hpp"

namespace zevrindb::sdk {
namespace {

using namespace std::chrono_literals;
using session_tools_testing::cell_number;
using session_tools_testing::ScriptDriver;
using session_tools_testing::ScriptLog;
using testing::run_sync;

using RunTime = zevrindb::testing::TwoThreadRunTime;

// Puts one session into the engine under a fixed token without connecting, so each test starts
// with a driver and no pinned session. The helpers run one engine operation to its end on that
// token, and the shared log shows what reached the driver.
class QueryRoutesSupportTest : public ::testing::Test {
 protected:
  // The members' initialisers have run before this body, though they are declared further down, so
  // log and engine are ready to use.
  QueryRoutesSupportTest() { open_session(std::make_shared<ScriptDriver>(log)); }

  void open_session(std::shared_ptr<const core::DatabaseDriver> driver, core::json::JsonObject info = {}) {
    ActiveSession session;
    session.info = core::json::JsonValue(std::move(info));
    session.driver = std::move(driver);
    session.history = std::make_shared<ops::query::QueryHistory>(ops::query::QueryHistory::kSessionCapacity);
    engine->insert_session_for_testing(token, std::move(session));
  }

  core::DbResult<core::ExecutionResult> run(std::string statement) {
    return run_sync(engine->query_execution().execute_query(token, std::move(statement)));
  }
  // limit bounds the schema statement, not the choice of the schema: a statement that runs past it
  // is stopped and the call still succeeds.
  std::expected<void, core::ZevrinDbError> use(std::string schema, std::chrono::nanoseconds limit = 5s) {
    return run_sync(engine->query_execution().set_schema(token, std::move(schema), limit));
  }
  // True while a chosen schema has still to be applied to the pinned session by the next
  // statement.
  bool pending() const { return engine->session_services().session_handles(token)->schema_pending->load(); }
  // What the sessions ran from line `from` on.
  std::vector<std::string> lines_from(std::size_t from) const {
    const auto all = log->lines();
    // The clamp makes a from past the end give an empty list instead of an invalid range; with 2
    // lines, from 5 becomes 2.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
  std::unique_ptr<ZevrinDb> engine = std::make_unique<ZevrinDb>(ZevrinDb::Parts{});
  std::string token = "session-token";
};

using Lines = std::vector<std::string>;

// The write side of the guard, as a database switch takes it.
boost::asio::awaitable<std::optional<AsyncRwLock::WriteGuard>> take_for_writing(std::shared_ptr<AsyncRwLock> guard) {
  // The guard parameter is held by the coroutine frame, so the lock stays alive while the write
  // side is being waited for.
  co_return co_await guard->write();
}

// The drivers it makes share one log and ignore the connection info, so a connect through the
// registry needs no server.
class ScriptFactory final : public core::DriverFactory {
 public:
  explicit ScriptFactory(std::shared_ptr<ScriptLog> log) : log_(std::move(log)) {}
  core::DatabaseType database_type() const override { return core::DatabaseType::Postgres; }
  std::string_view display_name() const override { return "PostgreSQL"; }
  std::optional<std::uint16_t> default_port() const override { return 5432; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo&) const override {
    return std::make_unique<ScriptDriver>(log_);
  }

 private:
  std::shared_ptr<ScriptLog> log_;
};

TEST_F(QueryRoutesSupportTest, SchemaStatementRunsAtOnceOnAnIdlePinnedSession) {
  ASSERT_TRUE(run("SELECT 1"));
  ASSERT_TRUE(use("sales"));
  EXPECT_EQ(lines_from(0), (Lines{"a1: open", "a1: SELECT 1", "a1: SCHEMA sales"}));
  EXPECT_FALSE(pending());
  EXPECT_EQ(engine->session_services().session_handles(token)->current_schema->get(), "sales");
  ASSERT_TRUE(run("SELECT 2"));
  EXPECT_EQ(lines_from(3), Lines{"a1: SELECT 2"});
}

TEST_F(QueryRoutesSupportTest, SchemaIsLeftToTheNextStatementWhileOneHoldsThePinnedSession) {
  RunTime run_time;
  // The hold blocks its thread inside the driver, so it runs on the run time's threads while the
  // test goes on.
  auto held = run_time.spawn(engine->query_execution().execute_query(token, "SELECT 'hold'"));
  // Waiting for the log line makes sure the session is busy when the schema is chosen; otherwise
  // the statement could run at once.
  if (!log->wait_for("a1: SELECT 'hold'")) {
    auto early = held.get();
    FAIL() << "the held statement did not start: " << (early ? "it ran" : early.error().message());
  }

  ASSERT_TRUE(use("sales"));  // answers without waiting for the held statement
  EXPECT_TRUE(pending());
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);  // still held

  log->release_held();
  ASSERT_TRUE(held.get());
  ASSERT_TRUE(run("SELECT 2"));
  EXPECT_EQ(lines_from(2), (Lines{"a1: SCHEMA sales", "a1: SELECT 2"}));
  EXPECT_FALSE(pending());
}

TEST_F(QueryRoutesSupportTest, SessionOpenedLaterStartsInTheChosenSchema) {
  // No session has been opened yet, so there is nothing to run the schema statement on and the log
  // stays empty.
  ASSERT_TRUE(use("sales"));
  EXPECT_TRUE(log->lines().empty());
  ASSERT_TRUE(run("SELECT 1"));
  EXPECT_EQ(lines_from(0), (Lines{"a1: open", "a1: SCHEMA sales", "a1: SELECT 1"}));
}

TEST_F(QueryRoutesSupportTest, FailedSchemaStatementIsAppliedAgainBeforeTheNextStatement) {
  ASSERT_TRUE(run("SELECT 1"));
  // One failure: the statement sent by use takes the count from 1 to 0, and the repeat before
  // SELECT 2 passes.
  log->schema_failures = 1;
  ASSERT_TRUE(use("fail_once"));  // the answer does not depend on the statement
  EXPECT_TRUE(pending());
  ASSERT_TRUE(run("SELECT 2"));
  EXPECT_EQ(lines_from(2), (Lines{"a1: SCHEMA fail_once", "a1: SCHEMA fail_once", "a1: SELECT 2"}));
}

TEST_F(QueryRoutesSupportTest, SchemaStatementPastItsLimitIsStoppedAndTheNextStatementGetsAFreshSession) {
  ASSERT_TRUE(run("SELECT 1"));
  // The count of 1 is used up by a1, which hangs until the 100 ms limit cancels it; the same
  // schema then passes on a2.
  log->slow_statements = 1;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(use("slow_s", 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The next statement opens a session of its own with the schema applied.
  auto next = run("SELECT 2");
  ASSERT_TRUE(next);
  EXPECT_EQ(cell_number(*next), 2);
  const Lines after = lines_from(2);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0], "a1: SCHEMA slow_s");
  // Compares the two ends of the list, leaving room for lines such as the open of a2 between them.
  EXPECT_EQ(Lines(after.end() - 2, after.end()), (Lines{"a2: SCHEMA slow_s", "a2: SELECT 2"}));
}

TEST_F(QueryRoutesSupportTest, RefusedSchemaChangesNothing) {
  // The driver's own set_schema refuses, which comes before anything is recorded: the current
  // schema stays empty and no schema statement reaches a session.
  log->refuse_schema = true;
  auto refused = use("nope");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query failed: Failed to switch schema: no schema nope");
  EXPECT_EQ(engine->session_services().session_handles(token)->current_schema->get(), std::nullopt);
  ASSERT_TRUE(run("SELECT 1"));
  EXPECT_EQ(lines_from(0), (Lines{"a1: open", "a1: SELECT 1"}));

  auto unknown = run_sync(engine->query_execution().set_schema("other-token", "sales"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());
}

TEST_F(QueryRoutesSupportTest, ConfirmedStatementWaitsForASwitchAndRunsOnTheNewDriver) {
  // Unconfirmed, the statement is answered with an error that carries the token needed to run it.
  auto held_back = run("DROP TABLE t");
  ASSERT_FALSE(held_back);
  const auto* demand = held_back.error().get_if<core::errors::ConfirmationRequired>();
  ASSERT_NE(demand, nullptr);

  RunTime run_time;
  auto guard = engine->query_execution().database_execution_guard(token);
  ASSERT_TRUE(guard);
  auto switching = run_sync(take_for_writing(*guard));  // the switch holds the guard

  auto confirmed = run_time.spawn(
      engine->query_execution().execute_query_confirmed(token, "DROP TABLE t", demand->confirmation_token));
  // A timeout here means the confirmed statement is waiting for the guard the test holds.
  EXPECT_EQ(confirmed.wait_for(200ms), std::future_status::timeout);

  // The switch puts in a driver of the new database, then lets go.
  ActiveSession switched = *engine->sessions().get(token);
  switched.driver = std::make_shared<ScriptDriver>(log, "b");
  // A fresh slot, because a session pinned in the old one would belong to the replaced driver.
  switched.pinned_session = std::make_shared<PinnedSessionSlot>();
  engine->insert_session_for_testing(token, std::move(switched));
  // Released after the new session is in place, so the waiting statement finds the new driver.
  switching.reset();

  auto result = confirmed.get();
  ASSERT_TRUE(result) << result.error().message();
  Lines ran;
  for (const std::string& line : log->lines()) {
    if (line.ends_with("DROP TABLE t")) ran.push_back(line);
  }
  // One line in all: the unconfirmed attempt did not reach a driver, and the confirmed one ran
  // once.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_TRUE(ran[0].starts_with("b")) << ran[0] << " ran on the replaced driver";

  // The token is spent.
  auto again =
      run_sync(engine->query_execution().execute_query_confirmed(token, "DROP TABLE t", demand->confirmation_token));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Authentication failed: Confirmation token invalid or expired");
}

TEST_F(QueryRoutesSupportTest, ConfirmedStatementWithoutPinningRunsOnTheDriver) {
  // Turned off before the first statement, so no session is opened and the one line is the
  // driver's own, under number 0.
  log->pinning = false;
  auto held_back = run("DELETE FROM t");
  ASSERT_FALSE(held_back);
  const auto* demand = held_back.error().get_if<core::errors::ConfirmationRequired>();
  ASSERT_NE(demand, nullptr);
  auto result =
      run_sync(engine->query_execution().execute_query_confirmed(token, "DELETE FROM t", demand->confirmation_token));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(lines_from(0), Lines{"a0: DELETE FROM t"});
}

TEST_F(QueryRoutesSupportTest, DatabaseListWaitsForASwitch) {
  RunTime run_time;
  auto switching = run_sync(take_for_writing(*engine->query_execution().database_execution_guard(token)));
  // The listing runs on another thread, since the test thread must be free to release the guard.
  auto listing = run_time.spawn(engine->query_execution().list_databases(token));
  EXPECT_EQ(listing.wait_for(200ms), std::future_status::timeout);
  switching.reset();
  auto names = listing.get();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"a_db"});

  auto unknown = run_sync(engine->query_execution().list_databases("other-token"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());
}

TEST(QueryRoutesSupportRowWrites, AreRefusedWhereStatementsAre) {
  auto log = std::make_shared<ScriptLog>();
  drivers::DriverRegistry registry;
  registry.register_(std::make_unique<ScriptFactory>(log));
  // Declared before the engine, whose executor comes from it, so it is destroyed after the engine.
  boost::asio::io_context io;
  auto engine = ZevrinDb::builder().registry(std::move(registry)).build(io.get_executor());

  core::ConnectionInfo info;
  info.host = "db.example.com";
  info.database = "app";
  for (const bool read_only : {false, true}) {
    ConnectContext context;
    context.read_only = read_only;
    auto token = run_sync(engine->connector().connect_with_context_inner(info, context));
    ASSERT_TRUE(token) << token.error().message();
    auto manager = engine->query_execution().data_manager(*token);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->read_only(), read_only);
  }

  // A session of an MCP client runs its statements under the read-only rail.
  ActiveSession mcp_session;
  // The client id in the info is enough to make the manager read-only; no read_only context is
  // given here.
  mcp_session.info = core::json::JsonValue(core::json::JsonObject{{"mcp_client_id", "client-1"}});
  mcp_session.driver = std::make_shared<ScriptDriver>(log);
  engine->insert_session_for_testing("mcp-token", std::move(mcp_session));
  auto manager = engine->query_execution().data_manager("mcp-token");
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->read_only());

  auto unknown = engine->query_execution().data_manager("other-token");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());
}

}  // namespace
}  // namespace zevrindb::sdk
