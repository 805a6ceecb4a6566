// Statements of engine sessions on the scripts/test PostgreSQL server: one
// pinned backend per session (its pid and temporary tables stay), the chosen
// schema applied to every new backend, an abandoned pg_sleep cancelled and
// its backend replaced, a backend ended at rest replaced before the next
// statement, and broadcasts over a connection group.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../query_execution/background_run_time.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::sdk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

core::ConnectionInfo test_server() { return zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres); }

std::string cell_text(const core::CellValue& cell) {
  if (cell.kind() == core::CellValue::Kind::Int) return std::to_string(cell.as_int());
  if (const auto text = cell.if_text()) return std::string(*text);
  return "<other>";
}

// What the confirmed-query route does: the pinned slot, ensure_pinned, then
// the pipeline without the danger check.
asio::awaitable<core::DbResult<core::ExecutionResult>> run_confirmed(ZevrinDb& engine, std::string token,
                                                                     std::string sql) {
  const SessionHandles handles = engine.session_services().session_handles(token).value();
  auto building = engine.session_services().query_engine_for_user(token);
  auto query_engine = co_await std::move(building);
  if (!query_engine) co_return std::unexpected(query_engine.error());
  auto held = co_await handles.pinned_session->mutex.lock();
  auto pinning = QueryExecution::ensure_pinned(handles.driver, handles.current_schema, handles.pin_dirty,
                                               handles.schema_pending, *handles.pinned_session);
  if (auto pinned = co_await std::move(pinning); !pinned) co_return std::unexpected(pinned.error());
  auto running = query_engine->run_confirmed_pipeline(handles.pinned_session->session, std::move(sql),
                                                      ops::query::ConfirmationSource::ai_chat());
  co_return co_await std::move(running);
}

class PinnedQueryPostgresTest : public ::testing::Test {
 protected:
  testing::BackgroundRunTime rt;
  std::unique_ptr<ZevrinDb> engine = make_engine();  // goes before the run time its tasks live on
  std::string observer = open_session();

  std::unique_ptr<ZevrinDb> make_engine() {
    return ZevrinDb::builder().registry(drivers::with_builtin_factories()).build(rt.executor());
  }

  std::string open_session() {
    auto token = rt.run(engine->connector().connect_with_context_inner(test_server(), {}));
    if (!token) throw std::runtime_error("cannot connect to the test server: " + token.error().message());
    return std::move(*token);
  }

  core::DbResult<core::ExecutionResult> run(const std::string& token, std::string sql) {
    return rt.run(engine->query_execution().execute_query(token, std::move(sql)));
  }
  // The first row of a statement that must succeed, as texts.
  std::vector<std::string> row(const std::string& token, std::string sql) {
    const auto result = run(token, sql);
    if (!result) throw std::runtime_error(sql + ": " + result.error().message());
    std::vector<std::string> cells;
    for (const auto& cell : std::get<core::QueryResult>(result->value).rows.at(0)) cells.push_back(cell_text(cell));
    return cells;
  }
  std::string pid(const std::string& token) { return row(token, "SELECT pg_backend_pid()").at(0); }
  // The backend's state and query as the server shows them; "gone" once it left.
  std::string activity(const std::string& backend_pid) {
    const auto result = run(
        observer,
        fmt::format("SELECT coalesce(state, '') || ': ' || query FROM pg_stat_activity WHERE pid = {}", backend_pid));
    if (!result) throw std::runtime_error(result.error().message());
    const auto& rows = std::get<core::QueryResult>(result->value).rows;
    return rows.empty() ? "gone" : cell_text(rows.at(0).at(0));
  }
  // Waits until the backend's activity starts with `expected`.
  bool wait_for_activity(const std::string& backend_pid, const std::string& expected) {
    return zevrindb::testing::wait_until([&] { return activity(backend_pid).starts_with(expected); }, 10s);
  }
};

TEST_F(PinnedQueryPostgresTest, TheFirstStatementPinsABackendWithTheSchemaAndItsStateStays) {
  const std::string token = open_session();
  engine->session_services().session_handles(token).value().current_schema->set("information_schema");

  const auto first = row(token, "SELECT pg_backend_pid(), current_schema()");
  EXPECT_EQ(first.at(1), "information_schema");
  // A write needs a confirmation: it goes the confirmed way, on the same pinned backend.
  const auto created =
      rt.run(run_confirmed(*engine, token, "CREATE TEMPORARY TABLE pinned_scratch AS SELECT 42 AS answer"));
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(row(token, "SELECT answer FROM pinned_scratch"), std::vector<std::string>{"42"});
  EXPECT_EQ(pid(token), first.at(0));
}

TEST_F(PinnedQueryPostgresTest, ASyntaxErrorKeepsTheBackend) {
  const std::string token = open_session();
  const std::string before = pid(token);
  const auto failed = run(token, "SELECT 1 +");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Query) << failed.error();
  EXPECT_EQ(pid(token), before);
}

TEST_F(PinnedQueryPostgresTest, ADroppedRequestIsCancelledAndTheNextStatementGetsAFreshBackend) {
  const std::string token = open_session();
  engine->session_services().session_handles(token).value().current_schema->set("information_schema");
  const std::string old_pid = pid(token);

  auto dropped = rt.start_droppable(engine->query_execution().execute_query(token, "SELECT pg_sleep(60)"));
  ASSERT_TRUE(wait_for_activity(old_pid, "active: SELECT pg_sleep(60)")) << activity(old_pid);
  rt.drop();
  EXPECT_ANY_THROW(dropped.get());

  const auto next = row(token, "SELECT pg_backend_pid(), current_schema()");
  EXPECT_NE(next.at(0), old_pid);
  EXPECT_EQ(next.at(1), "information_schema");
  // The old backend's sleep was cancelled and the backend closed, well
  // before the sleep would have ended.
  EXPECT_TRUE(wait_for_activity(old_pid, "gone")) << activity(old_pid);
  EXPECT_EQ(pid(token), next.at(0));
}

TEST_F(PinnedQueryPostgresTest, ABackendEndedWhileTheSessionRestsIsReplacedBeforeTheNextStatement) {
  const std::string token = open_session();
  const std::string old_pid = pid(token);
  // Ended from outside, as an administrator or a server shutting down ends it.
  const std::unique_ptr<PGconn, decltype(&PQfinish)> admin(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()),
                                                           &PQfinish);
  ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
  const std::unique_ptr<PGresult, decltype(&PQclear)> ended(
      PQexec(admin.get(), fmt::format("SELECT pg_terminate_backend({})", old_pid).c_str()), &PQclear);
  ASSERT_EQ(PQresultStatus(ended.get()), PGRES_TUPLES_OK) << PQerrorMessage(admin.get());
  ASSERT_TRUE(wait_for_activity(old_pid, "gone")) << activity(old_pid);

  // The statement does not go out on the dead connection: it runs, on a fresh backend.
  const std::string next = pid(token);
  EXPECT_NE(next, old_pid);
  EXPECT_EQ(pid(token), next);
}

TEST_F(PinnedQueryPostgresTest, ABroadcastAnswersPerTargetInListOrder) {
  const std::string a = open_session();
  const std::string a_id = engine->connection_groups().register_connection_group(a);
  const std::string b = open_session();
  const std::string b_id = engine->connection_groups().add_connection_to_group(a, b).value();
  const std::string stranger = open_session();
  const std::string stranger_id = engine->connection_groups().register_connection_group(stranger);
  const std::string a_pid = pid(a);
  const std::string b_pid = pid(b);

  const auto targets = QueryExecution::broadcast_targets(std::vector<std::string>{a_id, b_id, a_id, stranger_id});
  const auto results = rt.run(engine->query_execution().broadcast_fan_out(a, targets, "SELECT pg_backend_pid()"));
  ASSERT_EQ(results.size(), 3u);
  const std::string expected_pids[] = {a_pid, b_pid};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i].connection_id, targets[i]);
    ASSERT_TRUE(results[i].result.has_value()) << results[i].result.error();
    EXPECT_EQ(cell_text(std::get<core::QueryResult>(results[i].result->value).rows.at(0).at(0)), expected_pids[i]);
  }
  EXPECT_EQ(results[2].connection_id, stranger_id);
  ASSERT_FALSE(results[2].result.has_value());
  EXPECT_EQ(results[2].result.error().message(), "Session not found or expired");
}

}  // namespace
}  // namespace zevrindb::sdk
