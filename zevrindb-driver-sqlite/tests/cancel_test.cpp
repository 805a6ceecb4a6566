#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "sqlite_test_support.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using namespace std::chrono_literals;
using test::query;
using test::run_script;

// Tens of seconds of work unless something stops it.
constexpr const char* kLongQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000000) SELECT count(*) FROM n";
// A fraction of a second of work: far more than 1000 instructions.
constexpr const char* kShortQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) SELECT count(*) FROM n";

struct Outcome {
  core::DbResult<core::ExecutionResult> result;
  std::chrono::steady_clock::duration took;
};

// Runs `statement` on another thread and waits for it to end, calling
// `cancel` at each look.
Outcome run_while_cancelling(const std::function<core::DbResult<core::ExecutionResult>()>& statement,
                             const std::function<void()>& cancel) {
  std::atomic<bool> done{false};
  std::optional<core::DbResult<core::ExecutionResult>> result;
  const auto start = std::chrono::steady_clock::now();
  std::thread runner([&] {
    result = statement();
    done = true;
  });
  EXPECT_TRUE(testing::wait_until(
      [&] {
        cancel();
        return done.load();
      },
      60s));
  runner.join();
  return Outcome{std::move(*result), std::chrono::steady_clock::now() - start};
}

void expect_interrupted(const Outcome& outcome) {
  ASSERT_FALSE(outcome.result) << "the statement was not stopped";
  EXPECT_TRUE(outcome.result.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(outcome.result.error()), "interrupted");
  EXPECT_LT(outcome.took, 5s);
}

TEST(SqliteCancelTest, StopsTheSessionStatementThroughItsHandle) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  auto session = driver->open_session();
  ASSERT_TRUE(session) << session.error().message();
  const auto handle = (*session)->cancel_handle();
  ASSERT_NE(handle, nullptr);

  expect_interrupted(run_while_cancelling([&] { return (*session)->execute_with_max_rows(kLongQuery, 10); },
                                          [&] { handle->cancel(); }));
  // The session and the driver go on as before.
  auto next = (*session)->execute_with_max_rows("SELECT 7", 10);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(test::rows_of(*next).rows[0][0], core::CellValue::integer(7));
}

TEST(SqliteCancelTest, StillWorksAfterThePoolReplacedItsConnection) {
  testing::TempDir dir;
  auto clock = std::make_shared<testing::ManualClock>();
  auto driver = test::open_driver(
      (dir.path() / "c.db").string(),
      SqlitePoolSettings{.acquire_timeout = 30s, .max_lifetime = 1800s, .idle_timeout = 600s, .clock = clock});
  ASSERT_NE(driver, nullptr);
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  const auto handle = (*session)->cancel_handle();
  // A temporary table lives as long as its connection: its loss shows the replacement.
  run_script(*driver, "CREATE TEMP TABLE witness (x)");
  clock->advance(1800s);
  auto witness = driver->execute("SELECT * FROM witness");
  ASSERT_FALSE(witness);
  EXPECT_EQ(test::text_of(witness.error()), "no such table: witness");

  expect_interrupted(run_while_cancelling([&] { return (*session)->execute_with_max_rows(kLongQuery, 10); },
                                          [&] { handle->cancel(); }));
}

TEST(SqliteCancelTest, ReachesOnlyItsOwnSessionsRunningStatement) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  auto first = driver->open_session();
  auto second = driver->open_session();
  ASSERT_TRUE(first && second);
  const auto first_handle = (*first)->cancel_handle();
  const auto second_handle = (*second)->cancel_handle();

  // The first session's handle still stops the first session's statement.
  expect_interrupted(run_while_cancelling([&] { return (*first)->execute_with_max_rows(kLongQuery, 10); },
                                          [&] { first_handle->cancel(); }));

  // Neither another session's statement nor the driver's own is stopped.
  const struct {
    const char* what;
    std::function<core::DbResult<core::ExecutionResult>()> statement;
  } others[] = {
      {"second session", [&] { return (*second)->execute_with_max_rows(kShortQuery, 10); }},
      {"driver", [&] { return driver->execute_with_max_rows(kShortQuery, 10); }},
  };
  for (const auto& other : others) {
    const Outcome outcome = run_while_cancelling(other.statement, [&] { first_handle->cancel(); });
    ASSERT_TRUE(outcome.result) << other.what << ": " << outcome.result.error().message();
    EXPECT_EQ(test::rows_of(*outcome.result).rows[0][0], core::CellValue::integer(300000)) << other.what;
  }
  (void)second_handle;
}

// The engine takes the handle, then submits the call; the call may wait for
// the connection, so the cancel can come before its first step. Holding the
// connection in a transaction keeps the call from starting until after it.
TEST(SqliteCancelTest, StopsItsCallEvenBeforeTheCallStarts) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  run_script(*driver, "CREATE TABLE t (x)");
  auto session = driver->open_session();
  ASSERT_TRUE(session);

  const auto handle = (*session)->cancel_handle();
  std::optional<core::DbResult<core::ExecutionResult>> held;
  std::thread call;
  auto holding = driver->write_table_transaction("main", "t", [&](const core::TableWriter&) -> core::DbResult<void> {
    // Too short a statement for the progress handler to see.
    call = std::thread([&] { held = (*session)->execute_with_max_rows("SELECT 1", 10); });
    handle->cancel();
    return {};
  });
  ASSERT_TRUE(holding) << holding.error().message();
  call.join();
  ASSERT_TRUE(held.has_value());
  ASSERT_FALSE(*held) << "the statement was not stopped";
  EXPECT_EQ(test::text_of(held->error()), "interrupted");

  // The call it stood for is over: the handle reaches no later statement of
  // the session, nor the driver's.
  handle->cancel();
  for (const auto* runner : {"session", "driver"}) {
    auto result = std::string(runner) == "driver" ? driver->execute_with_max_rows(kShortQuery, 10)
                                                  : (*session)->execute_with_max_rows(kShortQuery, 10);
    ASSERT_TRUE(result) << runner << ": " << result.error().message();
    EXPECT_EQ(test::rows_of(*result).rows[0][0], core::CellValue::integer(300000)) << runner;
  }
  auto tables = driver->list_tables("main");
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_EQ(tables->size(), 1u);
}

TEST(SqliteCancelTest, SessionMarksItselfPoisonedButKeepsRunning) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->is_alive());
  (*session)->mark_poisoned();
  EXPECT_FALSE((*session)->is_alive());
  EXPECT_TRUE((*session)->execute_with_max_rows("SELECT 1", 1));

  driver->disconnect();
  auto after = (*session)->execute_with_max_rows("SELECT 1", 1);
  ASSERT_FALSE(after);
  EXPECT_EQ(test::text_of(after.error()), "the connection pool is closed");
}

TEST(SqliteMemoryTest, KeepsItsDataPastTheLifetimeAndIdleLimits) {
  auto clock = std::make_shared<testing::ManualClock>();
  auto driver = test::open_driver(
      ":memory:",
      SqlitePoolSettings{.acquire_timeout = 30s, .max_lifetime = 100ms, .idle_timeout = 100ms, .clock = clock});
  ASSERT_NE(driver, nullptr);
  run_script(*driver, "CREATE TABLE kept (x); INSERT INTO kept VALUES (1);");
  clock->advance(1h);
  EXPECT_EQ(query(*driver, "SELECT x FROM kept").rows.size(), 1u);
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
