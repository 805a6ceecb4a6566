/*
 * Covers SQL Server monitoring in two layers. The mapper tests feed hand-made text tables to the
 * functions that build processes, locks, parameters, connection figures and blocking chains. The
 * fixture tests then run PerformanceManager over a driver with scripted answers, checking which
 * statements are sent, in what order, and how refusals and other failures show up in the result.
 * Empty cells and unreadable numbers are the recurring edge cases, since the tables carry
 * everything as text.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mssql/mssql_monitor.hpp"
#include "scripted_kind.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::perf {
namespace {

using core::DatabaseType;
using zevrindb::testing::run_sync;

// Every cell is text, so a missing value can only be expressed as an empty string, and turning
// text into numbers is left to the mapper under test.
TextTable table_of(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
  return TextTable{std::move(columns), std::move(rows)};
}

TEST(MssqlMappers, ConnectionFiguresReadUnlimitedAsTheServerMaximum) {
  struct Case {
    std::string max_conn;
    std::int64_t expected;
  };
  // Zero means unlimited and is shown as 32767; empty or unreadable text reads as zero and so ends
  // up there too. Other numbers pass unchanged, even -3.
  for (const Case& c : std::vector<Case>{{"0", 32767}, {"", 32767}, {"abc", 32767}, {"500", 500}, {"-3", -3}}) {
    const auto stats = mssql::connection_stats(
        table_of({"max_conn", "total", "active", "idle", "waiting"}, {{c.max_conn, "9", "x", "", "2"}}));
    EXPECT_EQ(stats.max_connections, c.expected) << c.max_conn;
    EXPECT_EQ(stats.current_connections, 9);
    // The unreadable "x" and the empty cell both count as zero, without affecting the columns next
    // to them.
    EXPECT_EQ(stats.active_queries, 0);
    EXPECT_EQ(stats.idle_connections, 0);
    EXPECT_EQ(stats.waiting_on_locks, 2);
  }
  // With no row at all the figures stay at their zero defaults: the 32767 replacement needs a row
  // to work on, so an empty section is not mistaken for an unlimited server.
  const auto none = mssql::connection_stats(table_of({"max_conn", "total"}, {}));
  EXPECT_EQ(none.max_connections, 0);
  EXPECT_EQ(none.current_connections, 0);
}

TEST(MssqlMappers, RowsBecomeRecordsWithEmptyCellsAbsent) {
  const auto processes =
      mssql::parse_processes(table_of({"session_id", "login_name", "host_name", "db_name", "status", "command",
                                       "wait_type", "wait_time", "elapsed_secs", "sql_text"},
                                      {{"55", "sa", "ws1", "", "suspended", "SELECT", "", "40", "7", "SELECT 1"},
                                       {"61", "app", "", "sales", "running", "UPDATE", "LCK_M_X", "", "1e3", ""}}));
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[0].pid, "55");
  EXPECT_EQ(processes[0].user, "sa");
  EXPECT_EQ(processes[0].host, "ws1");
  // An empty cell becomes an absent value, so readers need to test for presence and not for an
  // empty string.
  EXPECT_EQ(processes[0].database, std::nullopt);
  EXPECT_EQ(processes[0].wait_type, std::nullopt);
  EXPECT_EQ(processes[0].state, "suspended");
  EXPECT_EQ(processes[0].command, "SELECT");
  EXPECT_EQ(processes[0].time_seconds, 7);
  EXPECT_EQ(processes[0].sql, "SELECT 1");
  EXPECT_EQ(processes[1].database, "sales");
  EXPECT_EQ(processes[1].host, std::nullopt);
  EXPECT_EQ(processes[1].wait_type, "LCK_M_X");
  // "1e3" gives 0, not 1000 or 1: exponents are not understood, and the digits before them are not
  // used on their own.
  EXPECT_EQ(processes[1].time_seconds, 0);
  EXPECT_EQ(processes[1].sql, std::nullopt);

  const auto locks =
      mssql::parse_locks(table_of({"pid", "resource_type", "request_mode", "object", "status"},
                                  {{"55", "KEY", "X", "", "WAIT"}, {"61", "PAGE", "S", "1:80", "WAIT"}}));
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].object, std::nullopt);
  EXPECT_EQ(locks[1].object, "1:80");
  EXPECT_EQ(locks[1].lock_mode, "S");
  // The lock table has no blocker column, so this stays absent; who blocks whom comes from the
  // blocking chains.
  EXPECT_EQ(locks[1].blocked_by, std::nullopt);

  const auto params = mssql::parse_params(table_of(
      {"name", "value", "description"}, {{"locks", "0", ""}, {"user connections", "0", "Number of user connections"}}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].description, std::nullopt);
  EXPECT_EQ(params[1].description, "Number of user connections");
  // The category is fixed by the mapper, as the table carries no such column.
  for (const auto& p : params) EXPECT_EQ(p.category, "general");
}

TEST(MssqlMappers, RequestsBlockedByOneSessionFormOneChainWithTheLongestWait) {
  // Three waiting requests with two different blockers: sessions 60 and 61 wait for 55, and 70
  // waits for 62, so two chains result.
  const auto chains = mssql::parse_blocking(table_of(
      {"waiting_pid", "blocker_pid", "wait_type", "wait_secs", "waiting_sql"},
      {{"60", "55", "LCK_M_S", "3", "SELECT a"}, {"61", "55", "LCK_M_S", "12", ""}, {"70", "62", "", "-4", "x"}}));
  ASSERT_EQ(chains.size(), 2u);
  // The chains are looked up by blocker id because their order is not part of what is promised
  // here. Within a chain the blocked sessions do keep row order.
  const auto chain = std::find_if(chains.begin(), chains.end(), [](const auto& c) { return c.blocker_pid == "55"; });
  ASSERT_NE(chain, chains.end());
  EXPECT_EQ(chain->blocked_pids, (std::vector<std::string>{"60", "61"}));
  // This list runs parallel to blocked_pids. A request without text still takes a place as an
  // absent entry; skipping it would attach later statements to the wrong session.
  EXPECT_EQ(chain->blocked_sqls, (std::vector<std::optional<std::string>>{"SELECT a", std::nullopt}));
  // The chain takes the longest wait of its members, here the larger of 3 and 12, not their sum.
  EXPECT_EQ(chain->wait_time_seconds, 12);
  // The rows carry only the waiting side's statement, so the blocker's text is absent.
  EXPECT_EQ(chain->blocker_sql, std::nullopt);
  const auto other = std::find_if(chains.begin(), chains.end(), [](const auto& c) { return c.blocker_pid == "62"; });
  ASSERT_NE(other, chains.end());
  EXPECT_EQ(other->wait_time_seconds, 0);  // never below where a chain starts
}

using MssqlMonitor = ScriptedKind;

TEST_F(MssqlMonitor, TheSnapshotRunsItsFiveStatementsInOrderAndMapsThem) {
  // Each answer is tied to the exact text of the statement it belongs to, so the mappers receive
  // the right table only if the manager sends these very constants.
  const auto driver = scripted(
      DatabaseType::Mssql,
      {{std::string(mssql::kSnapshotProcessesSql),
        rows_of({"session_id", "login_name", "host_name", "db_name", "status", "command", "wait_type", "wait_time",
                 "cpu_time", "elapsed_secs", "sql_text"},
                {{"55", "sa", "ws1", "", "running", "SELECT", "", "0", "15", "4", "SELECT 1"}})},
       {std::string(mssql::kConnectionStatsSql),
        rows_of({"max_conn", "total", "active", "idle", "waiting"}, {{"0", "12", "3", "9", "2"}})},
       {std::string(mssql::kBlockingSql),
        rows_of({"waiting_pid", "blocker_pid", "wait_type", "wait_secs", "waiting_sql"},
                {{"60", "55", "LCK_M_S", "3", "SELECT a"}, {"61", "55", "LCK_M_S", "12", "SELECT b"}})},
       {std::string(mssql::kLocksSql),
        rows_of({"pid", "resource_type", "request_mode", "object", "status"}, {{"60", "KEY", "S", "", "WAIT"}})},
       {std::string(mssql::kServerParamsSql),
        rows_of({"name", "value", "description"}, {{"max degree of parallelism", "0", "maximum degree"}})}});
  const PerformanceManager manager(driver);
  const auto snapshot = run_sync(manager.get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  // The comparison is of the whole list, so an extra, repeated or reordered statement fails the
  // test as well as a missing one.
  EXPECT_EQ(driver->statements(),
            (std::vector<std::string>{std::string(mssql::kSnapshotProcessesSql),
                                      std::string(mssql::kConnectionStatsSql), std::string(mssql::kBlockingSql),
                                      std::string(mssql::kLocksSql), std::string(mssql::kServerParamsSql)}));
  // The snapshot's process query selects the CPU time, although the mapped process is not checked
  // for it; the separate process list below goes without.
  EXPECT_NE(driver->statements()[0].find("r.cpu_time, "), std::string::npos);
  ASSERT_EQ(snapshot->processes.size(), 1u);
  EXPECT_EQ(snapshot->processes[0].database, std::nullopt);
  EXPECT_EQ(snapshot->processes[0].wait_type, std::nullopt);
  // The scripted limit of "0" passes through the same unlimited rule as in the mapper test.
  EXPECT_EQ(snapshot->connection_stats.max_connections, 32767);
  EXPECT_EQ(snapshot->connection_stats.idle_connections, 9);
  ASSERT_EQ(snapshot->blocking_chains.size(), 1u);
  // Both scripted requests wait for session 55, so they merge into one chain with the longer wait,
  // 12 seconds.
  EXPECT_EQ(snapshot->blocking_chains[0].wait_time_seconds, 12);
  EXPECT_EQ(snapshot->blocking_chains[0].blocker_sql, std::nullopt);
  ASSERT_EQ(snapshot->locks.size(), 1u);
  ASSERT_EQ(snapshot->server_params.size(), 1u);
  EXPECT_EQ(snapshot->server_params[0].category, "general");
  EXPECT_TRUE(snapshot->permission_errors.empty());
  EXPECT_EQ(snapshot->stats_collected_since, std::nullopt);

  // The process list: the same request list without r.cpu_time, mapped alike.
  const auto listed = scripted(DatabaseType::Mssql,
                               {{std::string(mssql::kProcessesSql),
                                 rows_of({"session_id", "login_name", "host_name", "db_name", "status", "command",
                                          "wait_type", "wait_time", "elapsed_secs", "sql_text"},
                                         {{"55", "sa", "ws1", "", "running", "SELECT", "", "0", "4", "SELECT 1"}})}});
  const auto processes = run_sync(PerformanceManager(listed).get_processes());
  ASSERT_TRUE(processes) << processes.error().message();
  EXPECT_EQ(listed->statements(), std::vector<std::string>{std::string(mssql::kProcessesSql)});
  EXPECT_EQ(listed->statements()[0].find("cpu_time"), std::string::npos);
  ASSERT_EQ(processes->size(), 1u);
  // Leaving out one column must not shift the others, so the two routes have to agree on the same
  // session.
  EXPECT_EQ((*processes)[0].pid, snapshot->processes[0].pid);
  EXPECT_EQ((*processes)[0].time_seconds, snapshot->processes[0].time_seconds);
  EXPECT_EQ((*processes)[0].sql, snapshot->processes[0].sql);
}

TEST_F(MssqlMonitor, RefusalsBecomeNoticesExceptForBlockingAndOtherFailuresLeaveSectionsEmpty) {
  const auto denied = as(DatabaseType::Mssql);
  // The same refusal answers whatever statement is sent, so each section meets it and the notices
  // can be compared side by side.
  denied->script([](std::string_view) -> Answer {
    return std::unexpected(
        core::ZevrinDbError::query("VIEW SERVER STATE permission was denied on object 'server', database 'master'."));
  });
  const auto snapshot = run_sync(PerformanceManager(denied).get_snapshot());
  ASSERT_TRUE(snapshot);
  // A refused section does not stop the ones after it: all five statements are still sent.
  EXPECT_EQ(denied->statements().size(), 5u);
  std::vector<std::string> areas;
  for (const auto& notice : snapshot->permission_errors) {
    areas.push_back(notice.area);
    EXPECT_EQ(notice.required_privilege, "VIEW SERVER STATE");
    EXPECT_EQ(notice.grant_sql, "GRANT VIEW SERVER STATE TO [<user>];");
    EXPECT_EQ(notice.message,
              "Query failed: VIEW SERVER STATE permission was denied on object 'server', database 'master'.");
  }
  // Four notices for five refusals. The blocking query adds none, so its empty result alone does
  // not tell a refusal from an absence of blocking.
  EXPECT_EQ(areas, (std::vector<std::string>{"processes", "connection_stats", "locks", "server_params"}));
  EXPECT_TRUE(snapshot->blocking_chains.empty());
  // The refused figures stay at zero and are not raised to 32767, because no row arrived.
  EXPECT_EQ(snapshot->connection_stats.max_connections, 0);

  const auto broken = as(DatabaseType::Mssql);
  // A lost connection is not a permission problem, so the snapshot still succeeds but carries no
  // notices, only empty sections.
  broken->script([](std::string_view) -> Answer {
    return std::unexpected(core::ZevrinDbError::connection("connection reset by peer"));
  });
  const auto empty = run_sync(PerformanceManager(broken).get_snapshot());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->permission_errors.empty());
  EXPECT_TRUE(empty->processes.empty());
  EXPECT_EQ(empty->connection_stats.max_connections, 0);
  // Counted before the process list below uses the same driver and adds a statement of its own.
  EXPECT_EQ(broken->statements().size(), 5u);

  // The process list hands the driver's error on.
  const auto processes = run_sync(PerformanceManager(broken).get_processes());
  // Here there is no partial result to save, so the error and its kind reach the caller, whereas
  // the snapshot above absorbed the same failure.
  ASSERT_FALSE(processes);
  EXPECT_EQ(processes.error().kind(), core::ErrorKind::Connection);
}

TEST_F(MssqlMonitor, KillSendsOnlyDigitIds) {
  struct Case {
    std::string pid;
    bool fails;        // the server refuses the statement
    std::string sent;  // empty: nothing sent
    bool success;
    std::string message;
  };
  // The id goes into the KILL text directly, so anything but digits is turned away first; even a
  // minus sign is refused, unlike for MongoDB. The last two cases send the same statement and
  // differ only in the server's answer.
  const std::vector<Case> cases = {
      {"55x", false, "", false, "Invalid PID"},
      {"55; SHUTDOWN", false, "", false, "Invalid PID"},
      {"-55", false, "", false, "Invalid PID"},
      {"55", false, "KILL 55", true, "Session 55 killed"},
      {"55", true, "KILL 55", false, "Query failed: Process ID 55 is not an active process ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const auto driver = as(DatabaseType::Mssql);
    // Capturing by reference works because the case outlives the driver, which is created anew in
    // each iteration and so starts with an empty statement list.
    driver->script([&](std::string_view) -> Answer {
      if (c.fails) return std::unexpected(core::ZevrinDbError::query("Process ID 55 is not an active process ID."));
      return core::ExecutionResult{core::QueryResult{}};
    });
    const auto killed = run_sync(PerformanceManager(driver).kill_process(c.pid));
    // A refusal by the server is still a value: success is false and the message holds the error
    // text with its "Query failed: " prefix.
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->pid, c.pid);
    EXPECT_EQ(killed->success, c.success);
    EXPECT_EQ(killed->message, c.message);
    // An empty expectation means no statement may be recorded at all, not that an empty one was
    // sent.
    EXPECT_EQ(driver->statements(), c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
  }
}

}  // namespace
}  // namespace zevrindb::perf
