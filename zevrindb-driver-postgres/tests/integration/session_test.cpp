/*
 * Checks how the PostgreSQL driver's sessions behave on a live server: pinning to one backend,
 * cancelling, row caps, transactions and the limit of five pooled connections. A fixture gives
 * each test a role with its own schema and a writable driver. Statements go through that driver or
 * a session opened from it, while a separate admin connection watches pg_stat_activity and
 * committed rows from outside. Tests that cancel or overlap statements start them on other threads
 * and wait until the server reports them active before going on, since an earlier cancel would
 * find nothing to stop.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_postgres/session.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace zevrindb::driver_postgres {
namespace {

using test::eventually;

using core::CellValue;
using namespace std::chrono_literals;

// Gives the top left cell, or a default CellValue when the statement failed or returned no rows. A
// failure is recorded here, so callers can compare the result directly. The result must hold a
// QueryResult: std::get throws for the other alternative.
CellValue first_cell(const core::DbResult<core::ExecutionResult>& result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  if (!result) return {};
  const auto& rows = std::get<core::QueryResult>(result->value).rows;
  return rows.empty() ? CellValue() : rows[0][0];
}

// Members are destroyed in reverse order, so the driver goes first, while the admin connection and
// the role still exist.
class Sessions : public ::testing::Test {
 protected:
  // Several tests compare error texts word for word, so the message language is fixed before
  // anything connects.
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }

  void SetUp() override {
    // The schema comes before the driver, whose connections then find the table items by its bare
    // name.
    test::give_own_schema(admin_, role_);
    driver_ = build(false);
  }

  // A failure is recorded with EXPECT and answered with null, because the ASSERT macros work only
  // in functions returning void. Without a timeout the option is passed on as nullopt.
  std::unique_ptr<PostgresDriver> build(bool read_only, std::optional<std::uint32_t> timeout = std::nullopt) {
    auto info = role_.info();
    info.advanced_options = test::pg_options(std::nullopt, timeout);
    auto made = PostgresDriverFactory::build(info, read_only);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }

  std::unique_ptr<core::DbSession> open(const PostgresDriver& driver) {
    auto session = driver.open_session();
    EXPECT_TRUE(session) << session.error().message();
    return session ? std::move(*session) : nullptr;
  }

  // Counts over the admin connection, so rows of a transaction still open in a session are not
  // seen.
  std::string count_items() { return admin_.scalar(fmt::format("SELECT count(*) FROM {}.items", role_.name())); }

  // The role's backends running `query` now.
  int running(std::string_view query) {
    // The text must match exactly and is placed inside a quoted literal, so it may hold no single
    // quote. The state filter matters because an idle backend still shows its last query.
    return std::stoi(admin_.scalar(
        fmt::format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND query = '{}' AND state = 'active'",
                    role_.name(), query)));
  }

  test::TestRole role_;
  test::Admin admin_;
  std::unique_ptr<PostgresDriver> driver_;
};

TEST_F(Sessions, KeepOneServerSessionAcrossStatements) {
  auto session = open(*driver_);
  // A temporary table is visible only to the server session that made it, so reading 7 back shows
  // that both statements ran on one backend.
  ASSERT_TRUE(session->execute_with_max_rows("CREATE TEMP TABLE scratch AS SELECT 7 AS n", 10));
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT n FROM scratch", 10)), CellValue::integer(7));
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT pg_backend_pid()", 10)),
            CellValue::integer(static_cast<const PostgresSession&>(*session).backend_pid()));
  EXPECT_TRUE(session->is_alive());
  // The misspelt keyword makes the server report a syntax error, which must leave the session
  // usable, unlike the explicit poisoning below.
  EXPECT_FALSE(session->execute_with_max_rows("SELEC 1", 10));
  EXPECT_TRUE(session->is_alive()) << "an ordinary error does not poison";
  session->mark_poisoned();
  EXPECT_FALSE(session->is_alive());
  // Poisoning twice is allowed and changes nothing further.
  session->mark_poisoned();
  EXPECT_FALSE(session->is_alive());
}

TEST_F(Sessions, CancelStopsTheRunningStatementOnly) {
  auto session = open(*driver_);
  auto handle = session->cancel_handle();
  ASSERT_NE(handle, nullptr);
  handle->cancel();  // nothing runs: no effect
  // The early cancel must not be kept and then applied to the next statement.
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT 1", 10)), CellValue::integer(1));

  const auto start = std::chrono::steady_clock::now();
  auto sleeping =
      std::async(std::launch::async, [&] { return session->execute_with_max_rows("SELECT pg_sleep(30)", 1); });
  // Waits until the sleep is active; a cancel sent sooner would have no effect, as above, and the
  // sleep would run its full 30 seconds.
  ASSERT_TRUE(eventually([&] { return running("SELECT pg_sleep(30)") == 1; }));
  // A driver-level statement running beside it is not touched.
  auto beside = std::async(std::launch::async, [&] { return driver_->execute("SELECT pg_sleep(2) AS beside"); });
  ASSERT_TRUE(eventually([&] { return running("SELECT pg_sleep(2) AS beside") == 1; }));
  handle->cancel();
  auto result = sleeping.get();
  // Ten seconds is well short of the 30 second sleep, so finishing within it means the statement
  // was cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Query failed: canceling statement due to user request");
  // A cancelled statement counts as an ordinary error: the session stays alive and takes the next
  // statement.
  EXPECT_TRUE(session->is_alive());
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT 2", 10)), CellValue::integer(2));
  EXPECT_TRUE(beside.get());
}

// A handle may outlive its session. The test starts new work both on a new session and on the
// pool, so a cancel still sent to a connection handed on to either one would make that statement
// fail.
TEST_F(Sessions, HandleOfADroppedSessionStopsNothing) {
  auto session = open(*driver_);
  auto handle = session->cancel_handle();
  auto second = session->cancel_handle();
  // Both handles name the same backend, so either one stands for the session; it is compared
  // before the session is dropped.
  EXPECT_EQ(static_cast<PgCancelHandle&>(*handle).backend_pid(), static_cast<PgCancelHandle&>(*second).backend_pid());
  session.reset();

  auto next = open(*driver_);
  auto in_session =
      std::async(std::launch::async, [&] { return next->execute_with_max_rows("SELECT pg_sleep(2)", 1); });
  auto pooled = std::async(std::launch::async, [&] { return driver_->execute("SELECT pg_sleep(2) AS pooled"); });
  // Both run when the stale handle fires.
  ASSERT_TRUE(
      eventually([&] { return running("SELECT pg_sleep(2)") == 1 && running("SELECT pg_sleep(2) AS pooled") == 1; }));
  for (int i = 0; i < 3; ++i) handle->cancel();
  EXPECT_TRUE(in_session.get());
  EXPECT_TRUE(pooled.get());
}

TEST_F(Sessions, DroppedInsideATransactionLeavesNothingOpen) {
  auto session = open(*driver_);
  ASSERT_TRUE(session->execute_with_max_rows("BEGIN", 1));
  ASSERT_TRUE(session->execute_with_max_rows("INSERT INTO items VALUES (1)", 1));
  // Changes a session setting as well as data. If it survived on a pooled connection, the bare
  // name items would no longer resolve there.
  ASSERT_TRUE(session->execute_with_max_rows("SET search_path TO nowhere", 1));
  session.reset();
  // Six runs are one more than the five connections a pool holds. A count of 1 would mean the open
  // insert was still visible, and an error would mean the changed search path was.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(first_cell(driver_->execute("SELECT count(*) FROM items")), CellValue::integer(0));
  }
  EXPECT_EQ(count_items(), "0");
  // The trailing % also matches the aborted form of the state. The check polls because the server
  // may show the change a little later.
  EXPECT_TRUE(eventually([&] {
    return admin_.scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND "
                                     "state LIKE 'idle in transaction%'",
                                     role_.name())) == "0";
  }));
}

// Only the driver differs from the fixture's own: it is built read-only, and its sessions inherit
// that.
TEST_F(Sessions, ReadOnlySessionRunsEachStatementInItsOwnReadOnlyTransaction) {
  auto read_only = build(true);
  auto session = open(*read_only);
  auto write = session->execute_with_max_rows("INSERT INTO items VALUES (1)", 1);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "Query failed: cannot execute INSERT in a read-only transaction");
  // A setting local to the transaction is gone by the next statement.
  ASSERT_TRUE(session->execute_with_max_rows("SET LOCAL lock_timeout = '17s'", 1));
  // 0 is the server's default. Had both statements shared one transaction, this would read 17s.
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SHOW lock_timeout", 1)), CellValue::text("0"));
  EXPECT_TRUE(session->is_alive());
}

// The read-only transaction takes one statement at a time: a text of several
// gets the driver's refusal, not the server's prepared-statement error, on
// the driver and on a session alike; one statement with a ";" inside a
// literal or a trailing one is still one.
TEST_F(Sessions, ReadOnlyRefusesTextsOfSeveralStatements) {
  auto read_only = build(true);
  auto session = open(*read_only);
  struct Case {
    const char* sql;
    bool refused;
  };
  // Two texts hold two statements and are refused, one of them with a comment between the
  // statements. The other two hold one each: a semicolon inside a literal or a comment after the
  // last semicolon does not start another.
  const Case cases[] = {
      {"SELECT 1 AS a; SELECT 'x' AS b, 'y' AS c", true},
      {"SELECT 1;\n-- closing note\nSELECT 2;", true},
      {"SELECT ';' AS a;", false},
      {"SELECT 1 AS a; -- only a comment after", false},
  };
  for (const Case& c : cases) {
    const auto on_session = session->execute_with_max_rows(c.sql, 10);
    const auto on_driver = read_only->execute_with_max_rows(c.sql, 10);
    for (const auto* outcome : {&on_session, &on_driver}) {
      // The outcome must be an error exactly when the case says refused; the message is added only
      // if there is one.
      ASSERT_EQ(!*outcome, c.refused) << c.sql << (*outcome ? "" : ": " + outcome->error().message());
      if (!c.refused) continue;
      EXPECT_EQ(outcome->error().message(),
                "Query failed: a read-only connection runs one statement at a time: send the statements one by one")
          << c.sql;
    }
  }
  EXPECT_TRUE(session->is_alive());
}

TEST_F(Sessions, CappedAnswerOnASessionIsReadToItsEndBeforeTheNextStatement) {
  auto session = open(*driver_);
  // The series runs far past the cap of 2, yet COMMIT and the last SELECT must still run, so the
  // rest of its rows has to be read and dropped rather than the statement cancelled.
  auto capped = session->execute_with_max_rows("BEGIN; SELECT generate_series(1, 100000); COMMIT; SELECT 1 AS one", 2);
  ASSERT_TRUE(capped) << capped.error().message();
  // The result is that of the last statement, one row under a cap of 2, so the cut made in the
  // series does not show.
  EXPECT_FALSE(std::get<core::QueryResult>(capped->value).truncated);
  auto inside = session->execute_with_max_rows("SELECT generate_series(1, 100000); INSERT INTO items VALUES (5)", 2);
  ASSERT_TRUE(inside) << inside.error().message();
  // The INSERT after the capped read is the last statement, so its count of one row is what comes
  // back.
  EXPECT_EQ(std::get<core::StatementResult>(inside->value).affected_rows, 1u);
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT count(*) FROM items", 1)), CellValue::integer(1));
}

TEST_F(Sessions, CappedLoneReadIsStoppedOnTheServerAndTheConnectionRunsOn) {
  // Both ways a statement runs: a pooled connection and a pinned session.
  auto session = open(*driver_);
  using Run = std::function<core::DbResult<core::ExecutionResult>(std::string_view, std::uint32_t)>;
  const std::vector<Run> targets = {
      [&](std::string_view sql, std::uint32_t cap) { return driver_->execute_with_max_rows(sql, cap); },
      [&](std::string_view sql, std::uint32_t cap) { return session->execute_with_max_rows(sql, cap); },
  };
  // Matches on part of the text. The usename filter also keeps this query, which itself contains
  // generate_series, from counting itself, since the admin runs it.
  const std::string still_running = fmt::format(
      "SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND state = 'active' AND query LIKE "
      "'%generate_series%'",
      role_.name());
  for (const Run& run : targets) {
    // Two billion rows could not be read to the end in the time allowed below, so the server must
    // be told to stop.
    auto capped = run("SELECT generate_series(1, 2000000000)", 100);
    ASSERT_TRUE(capped) << capped.error().message();
    const auto& rows = std::get<core::QueryResult>(capped->value);
    EXPECT_TRUE(rows.truncated);
    ASSERT_EQ(rows.rows.size(), 100u);
    // The series starts at 1, so the hundredth row, at index 99, holds 100: the cut keeps the
    // first rows in order.
    EXPECT_EQ(rows.rows[99][0], CellValue::integer(100));
    EXPECT_TRUE(eventually([&] { return admin_.scalar(still_running) == "0"; }, 5s));
    EXPECT_EQ(first_cell(run("SELECT 'next'", 1)), CellValue::text("next"));
    // Cut just before the end: the statement may be over before the cancel
    // comes, which must then not stop the next one.
    for (const int total : {101, 102, 150}) {
      // With 101 rows just one lies past the cap, so the statement is all but finished when the
      // cut is made; the result still counts as truncated.
      auto near_end = run(fmt::format("SELECT generate_series(1, {})", total), 100);
      ASSERT_TRUE(near_end) << near_end.error().message();
      EXPECT_TRUE(std::get<core::QueryResult>(near_end->value).truncated);
      EXPECT_EQ(first_cell(run("SELECT 'after'", 1)), CellValue::text("after")) << total;
    }
  }
}

TEST_F(Sessions, CappedReadInsideTheUsersTransactionLeavesItOpen) {
  // A cancel there would abort the whole transaction.
  auto session = open(*driver_);
  ASSERT_TRUE(session->execute_with_max_rows("BEGIN", 1));
  ASSERT_TRUE(session->execute_with_max_rows("INSERT INTO items VALUES (3)", 1));
  // Inside an open transaction the rest of the 200000 rows is read to the end instead, so this
  // count is large enough to be cut but small enough to finish.
  auto capped = session->execute_with_max_rows("SELECT generate_series(1, 200000)", 10);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_TRUE(std::get<core::QueryResult>(capped->value).truncated);
  // An aborted transaction would refuse this SELECT. The count of 1 is the session's own row, not
  // yet committed.
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT count(*) FROM items", 1)), CellValue::integer(1));
  ASSERT_TRUE(session->execute_with_max_rows("COMMIT", 1));
  // The row now shows on the admin connection too, so COMMIT really committed and did not end an
  // aborted transaction.
  EXPECT_EQ(count_items(), "1");
}

TEST_F(Sessions, CancelWhileTheCappedStatementStillRunsStopsIt) {
  auto session = open(*driver_);
  auto handle = session->cancel_handle();
  // A later statement in the text keeps the capped one running to its end,
  // and the call waits for it; a cancel ends the wait with the cancel's error.
  const auto start = std::chrono::steady_clock::now();
  auto capped = std::async(std::launch::async, [&] {
    return session->execute_with_max_rows("SELECT generate_series(1, 2000000000); SELECT 1", 1);
  });
  // The view shows the whole text sent, the second SELECT included, so this matches a part of it
  // where running() would need all of it.
  const std::string running = fmt::format(
      "SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND state = 'active' AND query LIKE "
      "'%generate_series(1, 2000000000)%'",
      role_.name());
  ASSERT_TRUE(eventually([&] { return admin_.scalar(running) == "1"; }, 10s));
  handle->cancel();
  auto result = capped.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Query failed: canceling statement due to user request");
  // The session takes new work, so neither the cancel nor unread rows of the old statement are
  // left behind.
  EXPECT_EQ(first_cell(session->execute_with_max_rows("SELECT 'after'", 1)), CellValue::text("after"));
}

TEST_F(Sessions, DisconnectWaitsForPinnedSessions) {
  auto session = open(*driver_);
  // Runs on its own thread because disconnect blocks while a session is pinned; called here, it
  // would never reach the reset below.
  auto closing = std::async(std::launch::async, [&] { return driver_->disconnect(); });
  // Still waiting after 300 ms means the pinned session holds it back.
  EXPECT_EQ(closing.wait_for(300ms), std::future_status::timeout);
  session.reset();
  EXPECT_TRUE(closing.get());
  // Polled because a server process may end a moment after its client has closed.
  EXPECT_TRUE(eventually([&] { return role_.backends() == 0; }));

  // Once closed, the driver reports failure from each call below instead of reconnecting. The
  // wrapping differs: set_schema puts the same cause behind its own Query failed text.
  auto after = driver_->execute("SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is<core::errors::Connection>()) << after.error().debug();
  EXPECT_FALSE(driver_->open_session());
  EXPECT_EQ(driver_->server_version(), std::nullopt);
  auto test = driver_->test_connection();
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(), "Connection failed: the connection pool is closed");
  auto schema = driver_->set_schema("public");
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message(), "Query failed: Failed to switch schema: the connection pool is closed");
}

TEST_F(Sessions, AllFiveConnectionsPinnedEndsAWaitAtTheAcquireLimit) {
  // The timeout of 1 is the limit in seconds for getting a connection, which the elapsed time
  // below confirms.
  auto driver = build(false, 1);
  std::vector<std::unique_ptr<core::DbSession>> pinned;
  // Each open session keeps one connection to itself, so five of them leave the pool with none to
  // lend.
  for (int i = 0; i < 5; ++i) pinned.push_back(open(*driver));
  const auto start = std::chrono::steady_clock::now();
  auto result = driver->execute("SELECT 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Connection failed: timed out waiting for a pooled connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // Destroying one session frees its connection, and the next statement succeeds without a new
  // driver.
  pinned.pop_back();
  EXPECT_TRUE(driver->execute("SELECT 1"));
}

TEST_F(Sessions, NeverMoreThanFiveConnectionsUnderLoad) {
  // Each statement counts the role's connections while it runs, so every
  // moment of the load is seen by the statements running then.
  std::vector<std::future<core::DbResult<core::ExecutionResult>>> statements;
  // Twenty statements of 0.2 seconds each on at most five connections need about four rounds, so
  // they overlap and compete for the pool.
  for (int i = 0; i < 20; ++i) {
    statements.push_back(std::async(std::launch::async, [&] {
      return driver_->execute(
          "SELECT (SELECT count(*) FROM pg_stat_activity WHERE usename = current_user), pg_sleep(0.2)");
    }));
  }
  std::int64_t most = 0;
  for (auto& statement : statements) {
    const auto seen = statement.get();
    ASSERT_TRUE(seen) << seen.error().message();
    most = std::max(most, first_cell(seen).as_int());
  }
  EXPECT_LE(most, 5);
  // The lower bound shows that statements really overlapped; without it a driver running them one
  // by one would pass too.
  EXPECT_GE(most, 2);
  EXPECT_LE(driver_->pool()->size(), 5u);
}

TEST_F(Sessions, TestVersionAndSchemaSwitch) {
  EXPECT_TRUE(driver_->test_connection());
  const auto version = driver_->server_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("PostgreSQL 15.")) << *version;
  // The server's full version text goes on with " on " and the platform; only the part before that
  // is expected.
  EXPECT_EQ(version->find(" on "), std::string::npos) << *version;

  // A schema that does not exist is accepted by the server.
  EXPECT_TRUE(driver_->set_schema("no_such_schema"));
  admin_.exec(fmt::format("CREATE SCHEMA \"we\"\"ird\" AUTHORIZATION {}", role_.name()));
  EXPECT_TRUE(driver_->set_schema("we\"ird"));
  // A double quote inside the name is doubled, as SQL asks, so we"ird stays one identifier.
  EXPECT_EQ(driver_->schema_context_sql("we\"ird"), "SET search_path TO \"we\"\"ird\"");
  admin_.exec("DROP SCHEMA \"we\"\"ird\"");

  // A server refusing the login: the client's own text.
  admin_.exec(fmt::format("ALTER ROLE {} PASSWORD 'changed'", role_.name()));
  // A changed password matters only at login, so the open connections are ended and the next call
  // has to log in again.
  admin_.exec(fmt::format("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{}'", role_.name()));
  ASSERT_TRUE(eventually([&] { return role_.backends() == 0; }));
  auto refused = driver_->test_connection();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Connection>());
  EXPECT_EQ(
      refused.error().message(),
      fmt::format("Connection failed: database error: password authentication failed for user \"{}\"", role_.name()));
}

}  // namespace
}  // namespace zevrindb::driver_postgres
