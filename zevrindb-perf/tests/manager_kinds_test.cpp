/*
 * Pins how PerformanceManager treats database kinds that have little or no process monitoring, and
 * how failed queries and kills are reported. A recording driver posing as a given kind is handed
 * to a manager, the coroutine is run to completion, and both the answer and the list of statements
 * sent are compared. An empty statement list shows the manager decided by itself, without the
 * driver. The last two tests bypass the manager and run the query helpers against the fixture's
 * SQLite connection, where one helper swallows errors and the other passes them on.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_kind.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::perf {
namespace {

using core::DatabaseType;
using zevrindb::testing::RecordingDriver;
using zevrindb::testing::run_sync;

using ManagerKinds = ScriptedKind;

// The snapshot succeeds even though nothing can be monitored: the explanation travels as one
// permission error covering the area "all", beside empty sections and zeroed figures. A kill
// likewise yields a value with success false, not an error.
TEST_F(ManagerKinds, SqliteAnswersItsFixedNoticeAndRefusesKills) {
  const auto driver = as(DatabaseType::Sqlite);
  const PerformanceManager manager(driver);

  const auto snapshot = run_sync(manager.get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_TRUE(snapshot->processes.empty());
  EXPECT_TRUE(snapshot->locks.empty());
  EXPECT_TRUE(snapshot->blocking_chains.empty());
  EXPECT_TRUE(snapshot->server_params.empty());
  EXPECT_EQ(snapshot->connection_stats.max_connections, 0);
  EXPECT_EQ(snapshot->stats_collected_since, std::nullopt);
  ASSERT_EQ(snapshot->permission_errors.size(), 1u);
  const core::PermissionError& notice = snapshot->permission_errors[0];
  EXPECT_EQ(notice.area, "all");
  EXPECT_EQ(notice.message, "SQLite is a single-writer embedded database with no process monitoring capabilities.");
  EXPECT_EQ(notice.required_privilege, "N/A");
  EXPECT_EQ(notice.grant_sql, "-- Not applicable for SQLite");

  const auto processes = run_sync(manager.get_processes());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());

  const auto killed = run_sync(manager.kill_process("123"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->pid, "123");
  EXPECT_FALSE(killed->success);
  EXPECT_EQ(killed->message, "SQLite does not support process management");
  // Checked last so that it covers the snapshot, the process list and the kill together.
  EXPECT_TRUE(driver->statements().empty());
}

TEST_F(ManagerKinds, DynamoDbListsNothingAndRefusesKillsWithoutTheDriver) {
  const auto driver = as(DatabaseType::DynamoDb);
  const PerformanceManager manager(driver);
  const auto processes = run_sync(manager.get_processes());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());
  // The id is echoed back without being validated, so an empty or non-numeric one gets the same
  // refusal as "123".
  for (const std::string pid : {"123", "", "not a number"}) {
    const auto killed = run_sync(manager.kill_process(pid));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->pid, pid);
    EXPECT_FALSE(killed->success);
    EXPECT_EQ(killed->message, "DynamoDB is a managed AWS service \u2014 there are no user processes to terminate.");
    // The size is in bytes: the dash takes three in UTF-8, so 77 characters make 79. A dash
    // replaced by a plain hyphen or stored in another encoding would change it.
    EXPECT_EQ(killed->message.size(), 79u);
  }
  EXPECT_TRUE(driver->statements().empty());
}

TEST_F(ManagerKinds, MongoKillsOnlyIdsThatReadAsIntegers) {
  const auto driver = as(DatabaseType::MongoDb);
  const PerformanceManager manager(driver);
  // Covers a sign without digits, a fraction, trailing letters, leading space, a doubled sign and
  // the first value past the signed 64-bit maximum. The last entry matters because the id is
  // written into the command text, where it would add a second "op" member.
  for (const std::string pid :
       {"abc", "", "+", "-", "1.5", "12a", " 1", "++1", "9223372036854775808", R"(1, "op": 2)"}) {
    const auto killed = run_sync(manager.kill_process(pid));
    ASSERT_TRUE(killed) << killed.error().message();
    EXPECT_EQ(killed->pid, pid);
    EXPECT_FALSE(killed->success);
    EXPECT_EQ(killed->message, "Invalid MongoDB opId '" + pid + "': must be an integer");
  }
  EXPECT_TRUE(driver->statements().empty());
}

TEST_F(ManagerKinds, MongoKillRepliesAreReadByOkThenErrmsg) {
  struct Case {
    std::string reply;  // empty: no document at all
    bool success;
    std::string message;
  };
  // Success needs a numeric ok of 1, so 1.0 counts and the string "1" does not. On failure a
  // string errmsg is used as it stands, even when empty; a missing or non-string one falls back to
  // "killOp failed", as does a reply without documents.
  const std::vector<Case> cases = {
      {R"({"ok": 1})", true, "Operation -9 kill signal sent"},
      {R"({"ok": 1.0, "errmsg": "ignored"})", true, "Operation -9 kill signal sent"},
      {R"({"ok": 0, "errmsg": ""})", false, ""},
      {R"({"ok": "1", "errmsg": "not a number"})", false, "not a number"},
      {R"({"ok": 0, "errmsg": 5})", false, "killOp failed"},
      {R"({"info": "x"})", false, "killOp failed"},
      {"", false, "killOp failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto driver = as(DatabaseType::MongoDb);
    // The reply is copied into the closure, so the script does not depend on the loop variable. An
    // empty reply leaves the document list empty instead of being parsed, since empty text is not
    // valid JSON.
    driver->script([reply = c.reply](std::string_view) -> Answer {
      core::DocumentResult documents;
      if (!reply.empty()) documents.documents.push_back(*core::json::parse(reply));
      return core::ExecutionResult{std::move(documents)};
    });
    const auto killed = run_sync(PerformanceManager(driver).kill_process("-9"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->pid, "-9");
    EXPECT_EQ(killed->success, c.success);
    EXPECT_EQ(killed->message, c.message);
    // A leading minus is accepted, and the id goes out as a bare JSON number, not as a quoted
    // string.
    EXPECT_EQ(driver->statements(), std::vector<std::string>{R"({"killOp": 1, "op": -9})"});
  }
}

TEST_F(ManagerKinds, ABatchAnswersEveryIdEvenWhenAKillFails) {
  const auto driver = as(DatabaseType::Mssql);
  driver->script([](std::string_view) -> std::optional<core::DbResult<core::ExecutionResult>> {
    return std::unexpected(core::ZevrinDbError::query("Process ID 34 is not an active process ID."));
  });
  const PerformanceManager manager(driver);
  // Results keep the order of the ids, and a repeated id gets its own entry. Here the invalid id
  // stands on both sides of the failing one, which shows that neither kind of failure ends the
  // batch.
  const auto results = run_sync(manager.kill_processes({"12a", "34", "12a"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].pid, "12a");
  EXPECT_EQ(results[0].message, "Invalid PID");
  EXPECT_EQ(results[1].pid, "34");
  EXPECT_FALSE(results[1].success);
  EXPECT_EQ(results[1].message, "Query failed: Process ID 34 is not an active process ID.");
  EXPECT_EQ(results[2].message, "Invalid PID");
  // Only the id made of digits reaches the driver.
  EXPECT_EQ(driver->statements(), std::vector<std::string>{"KILL 34"});
}

TEST_F(ManagerKinds, OnlyPostgresResetsTheStatementStatistics) {
  for (const DatabaseType kind :
       {DatabaseType::Redshift, DatabaseType::Sqlite, DatabaseType::Mysql, DatabaseType::Mssql, DatabaseType::Oracle,
        DatabaseType::MongoDb, DatabaseType::DynamoDb}) {
    const auto driver = as(kind);
    const auto reset = run_sync(PerformanceManager(driver).reset_top_query_stats());
    // Unlike a refused kill, an unsupported reset comes back as an error, so callers must check
    // the result itself. Redshift is in the list and is refused too.
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message(), "Not supported: Reset top query stats is not supported for this database type.");
    EXPECT_TRUE(driver->statements().empty());
  }
}

TEST_F(ManagerKinds, AFailingSectionIsLoggedAndLeftEmpty) {
  // The capture has to exist before the query runs, or the warning would be missed.
  core::logging::LogCapture capture;
  auto rows = run_sync(try_query(sqlite, "SELECT * FROM no_such_table", "processes", "p", "g"));
  // The failure is turned into a successful empty table, so a caller building a snapshot can carry
  // on; the log event is the only trace of it.
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->columns.empty());
  EXPECT_TRUE(rows->rows.empty());
  const auto events = capture.events("zevrindb_perf");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Warn);
  EXPECT_EQ(events[0].message, "Performance query failed (non-permission)");
  EXPECT_EQ(events[0].field("area"), "processes");
  // The fallback to an empty string makes an absent field fail this comparison instead of
  // throwing.
  EXPECT_NE(events[0].field("error").value_or("").find("no_such_table"), std::string::npos);
}

TEST_F(ManagerKinds, AStatementWithoutRowsReadsAsAnEmptyTable) {
  auto rows = run_sync(query_rows(sqlite, "CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE(rows->columns.empty());
  EXPECT_TRUE(rows->rows.empty());
  // Here a syntax error reaches the caller with its kind intact, in contrast to try_query, which
  // would hide it.
  auto failed = run_sync(query_rows(sqlite, "SELEC 1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Query);
}

}  // namespace
}  // namespace zevrindb::perf
