// Statements through the Redshift driver and its pinned sessions, against
// the PostgreSQL stand-in.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rs_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/driver_redshift/session.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::driver_redshift {
namespace {

using core::CellValue;
using core::QueryResult;
using test::eventually;

// Runs SQL through a Redshift driver and through sessions pinned from it, then compares rows,
// counts, errors and log events. A separate admin connection watches from outside: it counts
// stored rows and reads pg_stat_activity, which tells a test when a statement is really running
// and what was kept after a lost connection. The two helpers unpack a result and need a successful
// one of the matching kind, since std::get throws on the other; callers assert success first.
// rows_of returns a reference into its argument, so the result must outlive it.
const QueryResult& rows_of(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<QueryResult>(result->value);
}

// For statements that return no rows. An INSERT with RETURNING arrives as a QueryResult instead,
// and its count is read through rows_of.
std::uint64_t affected_of(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<core::StatementResult>(result->value).affected_rows;
}

class RedshiftExecute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }
  void SetUp() override {
    test::give_own_schema(admin_, role_);
    driver_ = test::build_redshift(test::redshift_to(role_.address()));
    // A fatal failure in SetUp keeps the test body from running, so the tests use driver_ without
    // a null check.
    ASSERT_TRUE(driver_);
  }
  // Counts over the admin connection, so only committed rows show, whatever state the driver's own
  // connections are in.
  std::string count_items() { return admin_.scalar(fmt::format("SELECT count(*) FROM {}.items", role_.name())); }

  // Members are destroyed in reverse order, so the driver goes first, while the role and the admin
  // connection still exist.
  test::Admin admin_;
  test::TestRole role_;
  std::unique_ptr<RedshiftDriver> driver_;
};

TEST_F(RedshiftExecute, StandInValuesBecomeRedshiftCells) {
  auto result = driver_->execute(
      "SELECT '2024-05-06 07:08:09.123456+02'::timestamptz, '07:08:09.5'::time, 'infinity'::timestamp, "
      "'NaN'::numeric, 0.1::real, '\\xdead'::bytea, '10000-01-01'::date, '2024-05-06 07:08:09.123456'::timestamp, "
      "1.50::numeric, true, 7::int2, NULL::int4, '{\"a\": 1}'::jsonb, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid");
  ASSERT_TRUE(result) << result.error().message();
  const auto& rows = rows_of(result);
  ASSERT_EQ(rows.rows.size(), 1u);
  // One entry per selected column, in order. 07:08:09 at +02 becomes 05:08:09 UTC, a time of .5
  // seconds is padded to .500, and a year past 9999 gets a plus sign. Numerics stay text, which
  // keeps the last zero of 1.50, and the real 0.1 is expected as the double 0.1, not as its
  // widened form 0.10000000149.
  const std::vector<CellValue> expected = {
      CellValue::text("2024-05-06 05:08:09.123456 UTC"),
      CellValue::text("07:08:09.500"),
      CellValue::text("infinity"),
      CellValue::text("NaN"),
      CellValue::floating(0.1),
      CellValue::text("\\xdead"),
      CellValue::text("+10000-01-01"),
      CellValue::text("2024-05-06 07:08:09.123456"),
      CellValue::text("1.50"),
      CellValue::boolean(true),
      CellValue::integer(7),
      CellValue::null(),
      CellValue::text("{\"a\": 1}"),
      CellValue::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
  };
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(rows.rows[0].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows.rows[0][i], expected[i]) << "column " << i;
  EXPECT_EQ(rows.columns[0].data_type, "TIMESTAMPTZ");
  EXPECT_EQ(rows.columns[12].data_type, "JSONB");
}

TEST_F(RedshiftExecute, RowCapsShapesAndTheLastStatementsCount) {
  struct Case {
    std::string sql;
    std::uint32_t cap;
    std::size_t rows;
    bool truncated;
    std::size_t columns;
  };
  // truncated means that rows were left out: 3 rows under a cap of 3 is false, 4 under 3 is true.
  // Without any kept row the column list is empty too, as with WHERE false or a cap of 0. With two
  // statements only the last one counts, so the 4 rows of the first do not set truncated although
  // the cap is 3.
  const std::vector<Case> cases = {
      {"  select 1 AS a", 10, 1, false, 1},
      {"SELECT 1 WHERE false", 10, 0, false, 0},
      {"SELECT generate_series(1, 3)", 3, 3, false, 1},
      {"SELECT generate_series(1, 4)", 3, 3, true, 1},
      {"SELECT generate_series(1, 4)", 0, 0, true, 0},
      {"SELECT 1 AS a; SELECT 2 AS b", 10, 1, false, 1},
      {"SELECT generate_series(1, 4); SELECT 2 AS b", 3, 1, false, 1},
  };
  for (const Case& c : cases) {
    auto result = driver_->execute_with_max_rows(c.sql, c.cap);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
    const auto& rows = rows_of(result);
    EXPECT_EQ(rows.rows.size(), c.rows) << c.sql;
    // total_rows is the number of rows kept, so 4 generated rows under a cap of 3 give 3.
    EXPECT_EQ(rows.total_rows, c.rows) << c.sql;
    EXPECT_EQ(rows.truncated, c.truncated) << c.sql;
    EXPECT_EQ(rows.columns.size(), c.columns) << c.sql;
  }
  auto two = driver_->execute("INSERT INTO items VALUES (1); INSERT INTO items VALUES (2), (3)");
  ASSERT_TRUE(two) << two.error().message();
  // The inserts add 1 and 2 rows; the count is that of the last statement, not the sum of 3.
  EXPECT_EQ(affected_of(two), 2u);
  auto returning = driver_->execute("INSERT INTO items VALUES (4) RETURNING id");
  ASSERT_TRUE(returning) << returning.error().message();
  EXPECT_EQ(rows_of(returning).rows, (std::vector<core::Row>{{core::CellValue::integer(4)}}));
  EXPECT_EQ(rows_of(returning).affected_rows, 1u);
  // A leading comment must not hide that the statement returns rows. The table now holds 1 + 2 + 1
  // = 4 of them.
  auto commented = driver_->execute("-- rows\nSELECT id FROM items");
  ASSERT_TRUE(commented);
  EXPECT_EQ(rows_of(commented).rows.size(), 4u);
  EXPECT_EQ(count_items(), "4");

  auto failed = driver_->execute("SELECT * FROM no_such_table");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<core::errors::Query>());
}

TEST_F(RedshiftExecute, CurrentSchemaPrefixesDriverStatementsOnly) {
  // The double quote in the name forces correct quoting, since an identifier has to double it:
  // sa"les becomes "sa""les".
  const std::string schema = "sa\"les_" + role_.name();
  admin_.exec(
      fmt::format("CREATE SCHEMA {0} AUTHORIZATION {1}; CREATE TABLE {0}.only_here (v int); "
                  "INSERT INTO {0}.only_here VALUES (42); ALTER TABLE {0}.only_here OWNER TO {1}",
                  test::ident(schema), role_.name()));
  auto session = driver_->open_session();
  ASSERT_TRUE(session) << session.error().message();

  // Fails before set_schema, which shows that the later success comes from the prefix and not from
  // the role's default search path. It also runs before the capture starts, so it adds no event.
  EXPECT_FALSE(driver_->execute("SELECT v FROM only_here"));
  core::logging::LogCapture capture;
  ASSERT_TRUE(driver_->set_schema(schema));
  EXPECT_TRUE(capture.events("zevrindb_driver_postgres::statement").empty()) << "set_schema sends nothing";
  EXPECT_EQ(test::one_cell(*driver_, "SELECT v FROM only_here"), CellValue::integer(42));
  auto inserted = driver_->execute("INSERT INTO only_here VALUES (1)");
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(affected_of(inserted), 1u) << "the prefix adds no count";

  auto on_session = (*session)->execute_with_max_rows("SELECT v FROM only_here", 10);
  EXPECT_FALSE(on_session) << "the session runs texts without the prefix";
  EXPECT_TRUE((*session)->is_alive());

  // The logged text is what was sent, so the SET and the caller's statement are expected together
  // in one event.
  const std::string prefix = fmt::format("SET search_path TO {}; ", test::ident(schema));
  const auto events = capture.events("zevrindb_driver_postgres::statement");
  ASSERT_EQ(events.size(), 2u) << "the failed session statement is not logged";
  EXPECT_EQ(events[0].field("statement"), core::logging::quoted(prefix + "SELECT v FROM only_here"));
  EXPECT_EQ(events[1].field("statement"), core::logging::quoted(prefix + "INSERT INTO only_here VALUES (1)"));
}

TEST_F(RedshiftExecute, SessionsKeepTheirServerSessionAndAreCancelledFromAnotherThread) {
  auto opened = driver_->open_session();
  ASSERT_TRUE(opened) << opened.error().message();
  auto& session = **opened;
  // A temporary table exists only in the server session that made it, so finding it in a second
  // call proves that both ran on the same connection.
  ASSERT_TRUE(session.execute_with_max_rows("CREATE TEMP TABLE scratch (v int); INSERT INTO scratch VALUES (5)", 10));
  auto temp = session.execute_with_max_rows("SELECT v FROM scratch", 10);
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_EQ(rows_of(temp).rows[0][0], CellValue::integer(5));

  auto handle = session.cancel_handle();
  handle->cancel();  // nothing runs: no effect
  EXPECT_TRUE(session.execute_with_max_rows("SELECT 1", 10));

  // The cast relies on the handle coming from a Redshift session. The pid lets the admin
  // connection find exactly this backend.
  const auto pid = static_cast<const RedshiftCancelHandle&>(*handle).backend_pid();
  // The future's destructor waits for the thread, so the captured session stays valid even if an
  // assertion leaves the test early.
  auto slow = std::async(std::launch::async, [&] { return session.execute_with_max_rows("SELECT pg_sleep(30)", 10); });
  // A cancel sent before the statement starts would have no effect, as shown above, so the test
  // first waits until the server reports it active.
  ASSERT_TRUE(eventually(
      [&] {
        return admin_.scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {} AND state = 'active'",
                                         pid)) == "1";
      },
      std::chrono::seconds(20)));
  handle->cancel();
  // The limit of 20 seconds is below the 30 second sleep, so finishing in time cannot be the sleep
  // ending by itself.
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the cancel ended the sleep";
  auto cancelled = slow.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<core::errors::Query>());
  EXPECT_NE(cancelled.error().message().find("canceling statement due to user request"), std::string::npos)
      << cancelled.error().message();
  // The cancel ends the statement, not the session, which must take further work.
  EXPECT_TRUE(session.is_alive());
  EXPECT_TRUE(session.execute_with_max_rows("SELECT 1", 10));
  // Marking alone makes the session report itself dead, although its last statement has just
  // succeeded.
  session.mark_poisoned();
  EXPECT_FALSE(session.is_alive());
}

TEST_F(RedshiftExecute, DroppedSessionsHandleCancelsNothingAndDisconnectWaitsForSessions) {
  auto opened = driver_->open_session();
  ASSERT_TRUE(opened);
  auto handle = (*opened)->cancel_handle();
  // Destroys the session while its cancel handle lives on.
  opened->reset();

  // Whatever connection the pool opens next, a late cancel must not reach it.
  auto other = driver_->open_session();
  ASSERT_TRUE(other);
  // The sleep is short because this statement has to run to its normal end, yet long enough to be
  // seen active before the cancel is sent.
  auto slow = std::async(std::launch::async, [&] { return (*other)->execute_with_max_rows("SELECT pg_sleep(2)", 10); });
  ASSERT_TRUE(eventually([&] {
    return admin_.scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND "
                                     "query = 'SELECT pg_sleep(2)' AND state = 'active'",
                                     role_.name())) == "1";
  }));
  handle->cancel();
  auto finished = slow.get();
  EXPECT_TRUE(finished) << finished.error().message();

  // Runs on its own thread because the call blocks while a session is pinned; made here directly,
  // it would never reach the reset that releases it.
  auto disconnected = std::async(std::launch::async, [&] { return driver_->disconnect(); });
  EXPECT_EQ(disconnected.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "disconnect waits for the pinned session";
  other->reset();
  ASSERT_EQ(disconnected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(disconnected.get());
  auto closed = driver_->execute("SELECT 1");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<core::errors::Connection>());
  // After disconnect the version is simply absent; this call has no error to report.
  EXPECT_EQ(driver_->server_version(), std::nullopt);
}

TEST_F(RedshiftExecute, VersionOfTheStandInFallsBackToThePostgresRule) {
  const auto version = driver_->server_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("PostgreSQL 15")) << *version;
  // PostgreSQL's full version text goes on with " on " and the platform, so its absence shows that
  // the tail was cut off.
  EXPECT_EQ(version->find(" on "), std::string::npos) << *version;
}

TEST_F(RedshiftExecute, InsertCutAfterForwardingIsAppliedOnceAndReportedLost) {
  const auto server = test::test_server();
  // The last argument is the text that also stands in the INSERT below, which ties the cut to that
  // statement.
  testing::ScriptedPeer relay({testing::python_interpreter(),
                               zevrindb::driver_postgres::test::peers_dir() + "/cutting_relay.py", server.host,
                               std::to_string(server.port), "zevrindb-cut-insert"});
  auto info = test::redshift_to(role_.address());
  info.port = relay.port();
  auto driver = test::build_redshift(info);
  ASSERT_TRUE(driver);
  // The condition is true, so exactly one row is inserted; it is there to carry the marker text to
  // the relay.
  auto result = driver->execute("INSERT INTO items SELECT 1 WHERE 'zevrindb-cut-insert' <> ''");
  EXPECT_EQ(relay.read_line(), "CUT");
  ASSERT_FALSE(result);
  // The client cannot know whether the server finished, so the message must leave both outcomes
  // open.
  EXPECT_TRUE(result.error().message().starts_with(
      "Query failed: the connection to the server was lost while the statement ran; it may have been applied: "))
      << result.error().message();
  // The server may still be working when the client sees the loss, so the row is awaited.
  EXPECT_TRUE(eventually([&] { return count_items() == "1"; }));
  EXPECT_TRUE(driver->execute("SELECT 1")) << "the driver goes on with a new connection";
  // Once no backend holds the insert any more, the count is final.
  EXPECT_TRUE(eventually([&] {
    // pg_stat_activity keeps showing the last text of an idle backend, so 0 means that the
    // insert's backend has ended or moved on to another statement.
    return admin_.scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'INSERT INTO items%zevrindb-cut-insert%' "
               "AND pid <> pg_backend_pid()") == "0";
  }));
  // Read again at the end because a repeated insert would make it 2, which the earlier wait for 1
  // could have missed.
  EXPECT_EQ(count_items(), "1");
}

TEST_F(RedshiftExecute, StatementsAreLoggedWithCredentialsRedacted) {
  core::logging::LogCapture capture;
  ASSERT_TRUE(driver_->execute("SELECT 'password=hunter2' AS secret"));
  ASSERT_TRUE(driver_->execute("SELECT 2 AS plain"));
  const auto events = capture.events("zevrindb_driver_postgres::statement");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, core::logging::Level::Debug);
  // The whole statement is replaced, not just the part that looks like a password, while the plain
  // one after it is logged in full.
  EXPECT_EQ(events[0].field("statement"), core::logging::quoted(core::kWithheldQueryText));
  EXPECT_EQ(events[1].field("statement"), core::logging::quoted("SELECT 2 AS plain"));
}

}  // namespace
}  // namespace zevrindb::driver_redshift
