// The query pipeline over the PostgreSQL driver and the scripts/test server:
// the read-only rail, and time-outs that really stop the backend.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_postgres/session.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;
using driver_postgres::PostgresDriver;
using driver_postgres::PostgresDriverFactory;
using driver_postgres::PostgresSession;
using testing::RecordingAuditLog;
using testing::run_sync;

// Runs a QueryEngine against a live PostgreSQL server to check which statements the read-only rail
// refuses and what happens to a statement that outlasts its time limit. The fixture connects a
// driver for each test, and engine() and pinned() both build on it, so a pinned session and its
// engine share one driver. The timed tests compare elapsed time with bounds on a steady clock,
// then check that history holds a failed entry and the audit log none. Observer looks at a backend
// over a separate connection. Failed connections throw, which fails the test.
std::shared_ptr<PostgresDriver> connect_test_server() {
  const auto info = zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres);
  auto driver = PostgresDriverFactory::build(info, false);
  if (!driver) throw std::runtime_error("cannot connect to the test server: " + driver.error().message());
  return std::shared_ptr<PostgresDriver>(std::move(*driver));
}

// A libpq connection of the test's own, to watch the server from outside.
class Observer {
 public:
  // PQconnectdb returns an object even when connecting fails, so the reason can be read from it.
  // As conn_ is already built when the throw happens, PQfinish still runs.
  Observer() : conn_(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()), &PQfinish) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_.get()));
  }
  std::string scalar(const std::string& sql) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_.get(), sql.c_str()), &PQclear);
    // An SQL error and any row count other than one both give this marker; a pid that has left
    // pg_stat_activity, for example, matches no row.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) return "<none>";
    // The text belongs to the result, so it is copied into the returned string before PQclear
    // frees it.
    return PQgetvalue(result.get(), 0, 0);
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

class PipelinePostgresTest : public ::testing::Test {
 protected:
  std::shared_ptr<PostgresDriver> driver = connect_test_server();
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<QueryHistory> history = std::make_shared<QueryHistory>(QueryHistory::kSessionCapacity);

  QueryEngine engine(QueryLimits limits = {}) {
    return QueryEngine::with_history(driver, limits, audit, "pg-session", history);
  }
  std::shared_ptr<PostgresSession> pinned() {
    auto session = driver->open_session();
    if (!session) throw std::runtime_error(session.error().message());
    // Ownership passes from the opened session to the shared pointer. The cast is unchecked and
    // relies on this driver opening PostgresSession objects.
    return std::shared_ptr<PostgresSession>(static_cast<PostgresSession*>(session->release()));
  }
};

core::CellValue first_cell(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<core::QueryResult>(result.value().value).rows.at(0).at(0);
}

TEST_F(PipelinePostgresTest, ReadOnlyRail) {
  QueryLimits limits;
  limits.read_only_rail = true;
  const QueryEngine e = engine(limits);
  // The third text also holds two statements, yet is refused for its DELETE, so the write is
  // reported ahead of the statement count. The last begins with SELECT, so the first keyword alone
  // cannot decide.
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT 1; SELECT 2",
       "Refused: the text holds more than one statement, and this read-only connection runs one statement per query"},
      {"INSERT INTO rail_target VALUES (1)", "Refused: INSERT changes data, and this connection is read-only"},
      {"SELECT 1; DELETE FROM rail_target", "Refused: DELETE changes data, and this connection is read-only"},
      {"SELECT pg_notify('rail', 'x')",
       "Refused: pg_notify() sends a notification to listening sessions, and this connection is read-only"},
  };
  for (const auto& [sql, sentence] : refused) {
    const auto result = run_sync(e.execute(sql));
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().message(), sentence);
  }
  const auto read = run_sync(e.run_pipeline(pinned(), "SELECT 40 + 2"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(first_cell(read), core::CellValue::integer(42));
  // The single entry comes from the read; the four refusals add nothing to the audit log.
  EXPECT_EQ(audit->entries().size(), 1u);
}

TEST_F(PipelinePostgresTest, PinnedStatementIsCancelledAtItsTimeoutAndTheSessionCarriesOn) {
  QueryLimits limits;
  limits.timeout = 1s;
  const QueryEngine e = engine(limits);
  const auto session = pinned();
  Observer observer;

  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = run_sync(e.run_pipeline(session, "SELECT pg_sleep(30)"));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "Query exceeded 1s timeout");
  // The sleep alone would take 30s, so an answer within 20s means the statement was cut short,
  // with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(session->is_alive());
  // Asked from outside, the server must report idle: active would mean the sleep still runs, and
  // "idle in transaction" that a transaction was left open.
  EXPECT_EQ(observer.scalar(fmt::format("SELECT state FROM pg_stat_activity WHERE pid = {}", session->backend_pid())),
            "idle");
  ASSERT_EQ(history->size(), 1u);
  EXPECT_FALSE(history->newest()[0].success);
  EXPECT_TRUE(audit->entries().empty());

  const auto next = run_sync(e.run_pipeline(session, "SELECT pg_backend_pid()"));
  ASSERT_TRUE(next.has_value()) << next.error();
  // The equal pid shows the statement ran on the same backend, not on a new connection.
  EXPECT_EQ(first_cell(next), core::CellValue::integer(session->backend_pid()));
  EXPECT_EQ(history->size(), 2u);
}

TEST_F(PipelinePostgresTest, PinnedStatementTheCancelCannotStopPoisonsTheSessionOnceTheGraceRunsOut) {
  QueryLimits limits;
  limits.timeout = 1s;
  limits.cancel_grace = 1s;
  const QueryEngine e = engine(limits);
  const auto session = pinned();
  // A stopped backend neither answers nor takes the cancel's signal until it
  // runs again; it is let go however the test ends.
  const pid_t backend = session->backend_pid();
  // The pid comes from the server, so this works only where the test shares the server's process
  // table and may signal its processes.
  ASSERT_EQ(::kill(backend, SIGSTOP), 0) << "the test stops the server's backend process";
  // Locals are destroyed in reverse order, so the backend is resumed before the session declared
  // above is released.
  const struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{backend};

  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = run_sync(e.run_pipeline(session, "SELECT 1"));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "Query exceeded 1s timeout");
  // The limit of 1s plus the grace of 1s gives the lower bound of 2s; an earlier answer would mean
  // the grace was not waited out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "the grace follows the deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Unlike after a cancel that works, the session must now count as dead, so it cannot be used for
  // a further statement.
  EXPECT_FALSE(session->is_alive());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_FALSE(history->newest()[0].success);
  EXPECT_TRUE(audit->entries().empty());
}

TEST_F(PipelinePostgresTest, WithoutAPinnedSessionTheCallerIsAnsweredAtTheDeadline) {
  QueryLimits limits;
  limits.timeout = 1s;
  const QueryEngine e = engine(limits);
  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = run_sync(e.execute("SELECT pg_sleep(6)"));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "Query exceeded 1s timeout");
  // Waiting for the sleep to finish would take at least 6s, so the 5s bound tells an answer at the
  // deadline from one that came with the statement's end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_FALSE(history->newest()[0].success);
  EXPECT_TRUE(audit->entries().empty());
}

}  // namespace
}  // namespace zevrindb::ops::query
