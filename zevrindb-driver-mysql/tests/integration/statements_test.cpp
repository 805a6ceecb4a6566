// Statements through the driver and its pinned sessions: row caps, the two
// ways of running a text, the current schema, read-only wrapping,
// cancellation and lost links.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "build.hpp"
#include "connection.hpp"
#include "mysql_test_support.hpp"
#include "statement.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mysql/cluster_connect.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_mysql {
namespace {

using testing::cells_as_text;
using Clock = std::chrono::steady_clock;

// Runs SQL text through pooled drivers, pinned sessions and single connections, and checks what
// comes back and what state is left behind. An answer holds either rows or an affected count, and
// the small helpers here unpack one or the other. The pool may give each statement another
// connection, whereas a session keeps one, so tests about leftovers, cancelling or lost links
// choose between them with care. A separate administrator's connection prepares data, kills links
// and confirms what the server really stored. The relay tests put a scripted process between
// driver and server to cut the link at a chosen moment.
const core::QueryResult& rows_of(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<core::QueryResult>(result->value);
}

// The result must already be known to have succeeded. If it held rows, std::get would throw and
// fail the test, so this checks the kind of answer too.
std::uint64_t affected_of(const core::DbResult<core::ExecutionResult>& result) {
  return std::get<core::StatementResult>(result->value).affected_rows;
}

// Gives tagged text such as "int:123", so callers cut off the first four characters before using
// the number in SQL. It names whichever pooled connection happened to run the query.
std::string connection_id(const core::DatabaseDriver& driver) {
  auto id = driver.execute("SELECT CONNECTION_ID()");
  return cells_as_text(*id).at(0).at(0);
}

class MysqlStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.admin().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c')");
  }
  // Counts over the administrator's connection, so neither the driver's transactions nor its row
  // caps affect the answer. A missing value becomes "?", which equals no expected count.
  std::string count_rows() { return db_.admin().scalar("SELECT COUNT(*) FROM t").value_or("?"); }

  testing::TestDatabase db_;
};

TEST_F(MysqlStatementsTest, RowCapsKeepUpToTheCapAndFlagTheRest) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  auto session = driver->open_session();
  ASSERT_TRUE(session) << session.error().message();
  struct Case {
    std::uint32_t cap;
    std::size_t rows;
    bool truncated;
    std::size_t columns;
  };
  // The table has three rows. A cap of 3 is not truncated, so reaching the cap is not enough;
  // there must be a further row. A cap of 0 keeps neither rows nor columns but still reports that
  // there was more.
  for (const Case& c : {Case{3, 3, false, 2}, Case{2, 2, true, 2}, Case{0, 0, true, 0}, Case{10, 3, false, 2}}) {
    // On the pinned connection, so the next statement shows the rest of the result was discarded.
    auto result = (*session)->execute_with_max_rows("SELECT id, v FROM t ORDER BY id", c.cap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(rows_of(result).rows.size(), c.rows) << "cap " << c.cap;
    EXPECT_EQ(rows_of(result).truncated, c.truncated) << "cap " << c.cap;
    EXPECT_EQ(rows_of(result).columns.size(), c.columns) << "cap " << c.cap;
    // For a capped read this is the number of rows kept, not the size of the full result: a cap of
    // 2 gives 2, although the query has three rows.
    EXPECT_EQ(rows_of(result).total_rows, c.rows) << "cap " << c.cap;
    auto next = (*session)->execute_with_max_rows("SELECT 42", 10);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(cells_as_text(*next), (std::vector<std::vector<std::string>>{{"int:42"}}));
  }
}

TEST_F(MysqlStatementsTest, RowTextsAndOtherTextsTakeTheirOwnPaths) {
  auto driver = testing::connect(testing::server_info(db_.name()));

  // Leading white space and lower case must not stop the text from being treated as a query.
  auto lower = driver->execute("  \n\tselect v from t where id = 2");
  ASSERT_TRUE(lower) << lower.error().message();
  EXPECT_EQ(cells_as_text(*lower), (std::vector<std::vector<std::string>>{{"b"}}));

  auto none = driver->execute("SELECT * FROM t WHERE id = 99");
  ASSERT_TRUE(none) << none.error().message();
  // When no row matches, the answer is still of the rows kind, but it has no columns either.
  EXPECT_TRUE(rows_of(none).columns.empty());
  EXPECT_TRUE(rows_of(none).rows.empty());

  // The answer decides: comments and parentheses first hide no rows, a
  // CALL shows its first result set (the connection reads past the rest),
  // RETURNING shows the rows it changed and their count.
  ASSERT_TRUE(driver->execute("CREATE PROCEDURE two_sets() BEGIN SELECT v FROM t WHERE id = 1; SELECT 2; END"));
  struct Case {
    std::string sql;
    std::vector<std::vector<std::string>> rows;
    // Empty for plain reads; set only where a statement both changes rows and returns them.
    std::optional<std::uint64_t> affected;
  };
  // The order matters: the INSERT leaves rows 8 and 9 behind, and the DELETE after it returns and
  // removes just those two.
  const std::vector<Case> cases = {
      {"/* note */ SELECT v FROM t WHERE id = 1", {{"a"}}, {}},
      {"(SELECT v FROM t WHERE id = 1) UNION (SELECT v FROM t WHERE id = 3)", {{"a"}, {"c"}}, {}},
      {"-- note\nSELECT v FROM t WHERE id = 1", {{"a"}}, {}},
      {"# note\nSELECT v FROM t WHERE id = 1", {{"a"}}, {}},
      {"CALL two_sets()", {{"a"}}, {}},
      {"INSERT INTO t VALUES (8, 'h'), (9, 'i') RETURNING id", {{"int:8"}, {"int:9"}}, 2},
      {"-- undo\nDELETE FROM t WHERE id > 7 RETURNING v", {{"h"}, {"i"}}, 2},
  };
  for (const Case& c : cases) {
    auto answer = driver->execute(c.sql);
    ASSERT_TRUE(answer) << c.sql << ": " << answer.error().message();
    // Checked before the rows are unpacked, since unpacking the wrong kind would throw instead of
    // naming the statement.
    ASSERT_EQ(answer->kind(), core::ExecutionResult::Kind::Rows) << c.sql;
    EXPECT_EQ(cells_as_text(*answer), c.rows) << c.sql;
    EXPECT_EQ(rows_of(answer).affected_rows, c.affected) << c.sql;
  }
  auto capped = driver->execute_with_max_rows("INSERT INTO t VALUES (8, 'h'), (9, 'i') RETURNING id", 1);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_TRUE(rows_of(capped).truncated);
  // The cap limits the rows shown, not the work done: one row came back, but both were inserted,
  // and 3 + 2 = 5.
  EXPECT_EQ(count_rows(), "5");
  ASSERT_TRUE(driver->execute("DELETE FROM t WHERE id > 7"));

  auto update = driver->execute("UPDATE t SET v = 'z' WHERE id >= 2");
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(affected_of(update), 2u);

  // The last statement's count.
  auto two = driver->execute("INSERT INTO t VALUES (4, 'd'); INSERT INTO t VALUES (5, 'e'), (6, 'f')");
  ASSERT_TRUE(two) << two.error().message();
  // The two statements insert one and two rows. The answer is 2, not the sum of 3.
  EXPECT_EQ(affected_of(two), 2u);
  ASSERT_TRUE(driver->execute("DELETE FROM t WHERE id = 6"));
  // Three rows at first, three inserted and one deleted leave five, so the first of the two
  // statements ran as well.
  EXPECT_EQ(count_rows(), "5");

  auto failed = driver->execute("SELECT nope FROM t");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<core::errors::Query>());
  EXPECT_EQ(failed.error().message(), "Query failed: 1054 (42S22): Unknown column 'nope' in 'SELECT'");
}

TEST_F(MysqlStatementsTest, TheCurrentSchemaIsUsedOnEveryCheckout) {
  // A backtick in the name checks that the driver quotes it when switching. The SQL below has to
  // write it doubled, while set_schema takes the plain name.
  const std::string other = db_.name() + "`b";
  db_.admin().exec(fmt::format("CREATE DATABASE `{}`", fmt::format("{}``b", db_.name())));
  db_.admin().exec(fmt::format("CREATE TABLE `{}``b`.t (v VARCHAR(20)); INSERT INTO `{}``b`.t VALUES ('other')",
                               db_.name(), db_.name()));
  auto driver = testing::connect(testing::server_info(db_.name()));
  EXPECT_EQ(cells_as_text(*driver->execute("SELECT DATABASE()")).at(0).at(0), db_.name());
  EXPECT_EQ(cells_as_text(*driver->execute("SELECT MIN(v) FROM t")).at(0).at(0), "a");

  ASSERT_TRUE(driver->set_schema(other));
  // The same text, prepared before on these connections, now names the other schema's table.
  EXPECT_EQ(cells_as_text(*driver->execute("SELECT MIN(v) FROM t")).at(0).at(0), "other");
  // A statement that moves its pooled connection elsewhere does not stick.
  ASSERT_TRUE(driver->execute("USE mysql"));
  // Several rounds, because the pool may hand out different connections and one of them was moved
  // by the USE above.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cells_as_text(*driver->execute("SELECT DATABASE()")).at(0).at(0), other);

  auto missing = driver->set_schema("zdm_no_such_schema");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Query failed: Failed to switch schema: database error: 1049 (42000): Unknown database "
            "'zdm_no_such_schema'");
  // A failed switch leaves the earlier choice in force.
  EXPECT_EQ(cells_as_text(*driver->execute("SELECT DATABASE()")).at(0).at(0), other);
  EXPECT_EQ(driver->schema_context_sql("a`b"), "USE `a``b`");
  // This second database was created by hand in the test, so it is dropped by hand too.
  db_.admin().exec(fmt::format("DROP DATABASE `{}``b`", db_.name()));
}

TEST_F(MysqlStatementsTest, ReadOnlyDriversRefuseWritesAndLeaveNoTransactionOpen) {
  auto driver = testing::connect(testing::server_info(db_.name()), true);
  struct Case {
    const char* sql;
    bool several;  // refused as several statements, before anything is sent
  };
  // The single writes go to the server, which refuses them. The last case only reads and is
  // refused all the same: the rule counts statements and does not judge what they do.
  const Case cases[] = {
      {"INSERT INTO t VALUES (9, 'x')", false},
      {"DELETE FROM t", false},
      // The text cannot end the read-only transaction and write after it.
      {"COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM t", true},
      {"SELECT 1; COMMIT; DELETE FROM t", true},
      {"SELECT 1 AS a; SELECT 'x' AS b, 'y' AS c", true},
  };
  for (const Case& c : cases) {
    auto refused = driver->execute(c.sql);
    ASSERT_FALSE(refused) << c.sql;
    // Compares whether the message appears with whether it should, so a single write refused for
    // the wrong reason fails as well.
    EXPECT_EQ(
        refused.error().message().find("a read-only connection runs one statement at a time") != std::string::npos,
        c.several)
        << c.sql << ": " << refused.error().message();
  }
  EXPECT_EQ(count_rows(), "3");
  auto read = driver->execute("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(cells_as_text(*read).at(0).at(0), "int:3");

  // On one connection: after the refusal nothing stays open.
  auto options = cluster_connect::build_single_host_options(testing::server_info(db_.name()), "127.0.0.1",
                                                            *testing::server_info().port, true);
  // Opened directly, without a pool, so that the connection that ran the refused write is the one
  // examined afterwards.
  auto conn = MysqlConnection::open(options, std::chrono::seconds(10), std::nullopt);
  ASSERT_TRUE(conn);
  auto refused = run_statement(**conn, "INSERT INTO t VALUES (9, 'x')", 10, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().error.display().find("READ ONLY"), std::string::npos) << refused.error().error.display();
  EXPECT_FALSE((*conn)->in_transaction());
  std::string open_transaction;
  // Asks the server too, so the check does not rest only on what the connection object says about
  // itself.
  ASSERT_TRUE((*conn)->run("SELECT @@in_transaction", {}, [&](const RowView& row) {
    open_transaction = testing::cell_text(mysql_value_to_cell(row, 0));
    return true;
  }));
  EXPECT_EQ(open_transaction, "int:0");
}

TEST_F(MysqlStatementsTest, ACappedLoneReadIsStoppedOnTheServer) {
  // A sequence table makes up its rows while it is read, so the test gets a huge result without
  // storing any data.
  constexpr std::string_view kLong = "SELECT seq FROM seq_1_to_100000000";
  // Matches the whole statement text. The checking query has a different text of its own and so
  // does not count itself.
  const std::string running =
      fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'", kLong);
  for (const bool read_only : {false, true}) {
    auto driver = testing::connect(testing::server_info(db_.name()), read_only);
    // Reading all 100,000,000 rows would take far longer than this wait.
    auto capped = std::async(std::launch::async, [&] { return driver->execute_with_max_rows(kLong, 100); });
    ASSERT_EQ(capped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "read only: " << read_only;
    const auto result = capped.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(rows_of(result).rows.size(), 100u);
    EXPECT_TRUE(rows_of(result).truncated);
    // The driver may return its 100 rows shortly before the server has ended the statement, so
    // this polls instead of looking once.
    EXPECT_TRUE(
        zevrindb::testing::eventually([&] { return db_.admin().scalar(running) == "0"; }, std::chrono::seconds(5)));
    // Stopping the long read must not leave its remains, or a late kill, for the statement that
    // follows.
    auto next = driver->execute("SELECT 42");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(cells_as_text(*next), (std::vector<std::vector<std::string>>{{"int:42"}}));
  }
}

TEST_F(MysqlStatementsTest, CancelStopsOnlyTheSessionsRunningStatement) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  auto handle = (*session)->cancel_handle();
  ASSERT_TRUE(handle);

  // Idle: nothing to stop, and the next statement is not hit later.
  handle->cancel();
  auto started = Clock::now();
  auto slept = (*session)->execute_with_max_rows("SELECT SLEEP(1)", 10);
  ASSERT_TRUE(slept) << slept.error().message();
  // SLEEP returns 0 when it runs to its end and 1 when it is interrupted, so the value as well as
  // the time shows that the early cancel did no harm. The limit of 900 ms leaves a little room for
  // timer differences.
  EXPECT_EQ(cells_as_text(*slept).at(0).at(0), "int:0");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));

  // Running: stopped at once, and the session lives on. The cancel waits
  // until the server shows the statement sleeping, where a kill surely
  // stops it (seen once under load: the text shown, the kill lost).
  std::thread canceller([&] {
    EXPECT_TRUE(zevrindb::testing::eventually([&] {
      return db_.admin().scalar(
                 "SELECT COUNT(*) FROM information_schema.processlist"
                 " WHERE info = 'SELECT SLEEP(30)' AND state = 'User sleep'") == "1";
    }));
    handle->cancel();
  });
  started = Clock::now();
  auto cancelled = (*session)->execute_with_max_rows("SELECT SLEEP(30)", 10);
  canceller.join();
  // Ten seconds is far below the 30 the statement asked for, yet leaves time for a busy server.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE((*session)->is_alive());
  auto after = (*session)->execute_with_max_rows("SELECT 7", 10);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(cells_as_text(*after).at(0).at(0), "int:7");

  // A handle outliving its session stops nothing.
  session->reset();
  handle->cancel();
  EXPECT_TRUE(driver->execute("SELECT 1"));
}

TEST_F(MysqlStatementsTest, KilledConnectionsAreReplacedOrPoisonTheirSession) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  const std::string first = connection_id(*driver);
  // Cuts "int:" off the tagged id, as KILL needs the bare number.
  db_.admin().exec("KILL CONNECTION " + first.substr(4));
  auto again = driver->execute("SELECT v FROM t WHERE id = 1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(cells_as_text(*again).at(0).at(0), "a");
  // A different id proves that the pool opened a new connection and did not merely report success.
  EXPECT_NE(connection_id(*driver), first);

  auto session = driver->open_session();
  ASSERT_TRUE(session);
  auto ordinary = (*session)->execute_with_max_rows("SELECT nope", 10);
  ASSERT_FALSE(ordinary);
  EXPECT_TRUE((*session)->is_alive()) << "an SQL error does not poison";
  // Read through the session itself, as the driver could answer from another connection.
  const std::string pinned = cells_as_text(*(*session)->execute_with_max_rows("SELECT CONNECTION_ID()", 1))[0][0];
  db_.admin().exec("KILL CONNECTION " + pinned.substr(4));
  auto lost = (*session)->execute_with_max_rows("SELECT 1", 10);
  // The pool may replace a lost connection, but a session may not: its transaction, variables and
  // temporary tables lived on that link, and carrying on with a new one would quietly lose them.
  ASSERT_FALSE(lost);
  EXPECT_FALSE((*session)->is_alive());
  EXPECT_TRUE((*session)->cancel_handle()) << "a poisoned session still gives a handle";
  (*session)->mark_poisoned();
  EXPECT_FALSE((*session)->is_alive());
}

// Uses the same table as the tests above, but the driver connects through a relay that can break
// the link.
class MysqlRelayTest : public MysqlStatementsTest {
 protected:
  // Starts the relay with the real server's address. The marker is a piece of text that the test
  // also puts into its statement, so the cut falls on that statement and not on the connection's
  // setup. The mode says whether the cut comes before or after the statement reaches the server.
  std::unique_ptr<zevrindb::testing::ScriptedPeer> relay(std::string_view marker, std::string_view mode) {
    return std::make_unique<zevrindb::testing::ScriptedPeer>(std::vector<std::string>{
        zevrindb::testing::python_interpreter(), testing::peer_script("cut_relay.py"),
        zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_HOST"),
        zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_PORT"), std::string(marker), std::string(mode)});
  }
  // Only the port changes; the rest of the connection details stay those of the real server.
  core::ConnectionInfo through(const zevrindb::testing::ScriptedPeer& peer) {
    auto info = testing::server_info(db_.name());
    info.port = peer.port();
    return info;
  }
};

TEST_F(MysqlRelayTest, AWriteCutAfterReachingTheServerIsReportedAndNotRunAgain) {
  auto peer = relay("cut-after", "after");
  auto driver = testing::connect(through(*peer));
  auto lost = driver->execute("INSERT INTO t VALUES (10, 'cut-after')");
  ASSERT_FALSE(lost);
  // From the client's side a lost answer looks the same whether the write ran or not, so the
  // message must leave both possible.
  EXPECT_NE(lost.error().message().find("may have been applied"), std::string::npos) << lost.error().message();
  // The row is there, so the server did run the insert. A second run would have failed on the
  // primary key with a duplicate error instead of the message above.
  EXPECT_EQ(db_.admin().scalar("SELECT COUNT(*) FROM t WHERE id = 10"), "1");
  // The driver goes on with a fresh connection.
  auto next = driver->execute("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(next) << next.error().message();
  // The three rows from the setup and the one whose answer was lost.
  EXPECT_EQ(cells_as_text(*next).at(0).at(0), "int:4");
}

TEST_F(MysqlRelayTest, AStatementCutBeforeItRanIsRunOnceMore) {
  auto peer = relay("cut-before", "before");
  auto driver = testing::connect(through(*peer));
  auto result = driver->execute("SELECT v, 'cut-before' FROM t WHERE id = 3");
  ASSERT_TRUE(result) << result.error().message();
  // Proves that the relay really cut the link; without this the test would also pass if nothing
  // had been broken.
  EXPECT_EQ(peer->read_line(), "CUT");
  EXPECT_EQ(cells_as_text(*result).at(0).at(0), "c");
}

TEST_F(MysqlRelayTest, AReadOnlyDriverRunsALostStatementAgain) {
  auto peer = relay("cut-after", "after");
  auto driver = testing::connect(through(*peer), true);
  // The cut comes after the statement was sent, as in the write test, but here a second run can
  // change nothing, so the driver repeats it and the caller sees no error.
  auto result = driver->execute("SELECT v, 'cut-after' FROM t WHERE id = 1");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(peer->read_line(), "CUT");
  EXPECT_EQ(cells_as_text(*result).at(0).at(0), "a");
}

TEST_F(MysqlStatementsTest, SmallOperationsAnswer) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  EXPECT_TRUE(driver->test_connection());
  const auto version = driver->server_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("MySQL 10.")) << *version;
  EXPECT_EQ(driver->database_type(), core::DatabaseType::Mysql);
  EXPECT_EQ(driver->default_schema(), "testdb");
  // After this the driver does not reconnect by itself, and the failure is of the connection kind,
  // not the query kind.
  ASSERT_TRUE(driver->disconnect());
  auto closed = driver->execute("SELECT 1");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<core::errors::Connection>()) << closed.error().message();
}

TEST_F(MysqlStatementsTest, NothingASessionChangedReachesPooledWork) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  {
    auto session = driver->open_session();
    ASSERT_TRUE(session);
    // Each statement leaves another kind of state on the connection: a schema, a user variable, an
    // open transaction and a temporary table. The session ends with the block while the
    // transaction is still open.
    for (const char* sql : {"USE mysql", "SET @marker = 1", "BEGIN", "CREATE TEMPORARY TABLE tmp (x INT)"}) {
      ASSERT_TRUE((*session)->execute_with_max_rows(sql, 10)) << sql;
    }
  }
  for (int i = 0; i < 6; ++i) {
    // Reads three of the leftovers in one statement, and so from one connection: an unset variable
    // is NULL, the schema is the driver's own, and no transaction is open. The loop gives other
    // pooled connections a chance to answer.
    auto state = driver->execute("SELECT @marker, DATABASE(), @@in_transaction");
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(cells_as_text(*state).at(0), (std::vector<std::string>{"NULL", db_.name(), "int:0"}));
  }
}

TEST_F(MysqlStatementsTest, TheServerCannotReadClientFiles) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  // With LOCAL the server asks the client to send it the file, so the client side has to refuse;
  // the table must stay as it was.
  auto refused = driver->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t (v)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(count_rows(), "3");
}

TEST_F(MysqlStatementsTest, SlowStatementsAreLoggedWithCredentialsWithheld) {
  // Has to exist before the statements run, or their log events would be missed.
  core::logging::LogCapture capture;
  auto driver = testing::connect(testing::server_info(db_.name()));
  // A little over a second is long enough to count as slow. The literal looks like a password
  // setting, which the log must not repeat.
  ASSERT_TRUE(driver->execute("SELECT SLEEP(1.1), 'password=hunter2' AS note"));
  // DO returns no rows, so this covers slow statements that answer without a result set.
  ASSERT_TRUE(driver->execute("DO SLEEP(1.1)"));
  std::vector<std::string> logged;
  for (const auto& event : capture.events("zevrindb_driver_mysql::driver")) {
    if (event.message == "slow statement") logged.push_back(event.field("statement").value_or(""));
  }
  // One event for each slow statement, in the order they ran; the checks below depend on that
  // order.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].find("hunter2"), std::string::npos) << logged[0];
  // Withholding must not go too far: a statement with nothing secret in it stays readable in the
  // log.
  EXPECT_NE(logged[1].find("DO SLEEP(1.1)"), std::string::npos) << logged[1];
}

}  // namespace
}  // namespace zevrindb::driver_mysql
