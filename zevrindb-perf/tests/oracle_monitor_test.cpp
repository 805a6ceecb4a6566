/*
 * Checks the Oracle side of performance monitoring, first the functions that map text tables and
 * then whole calls through PerformanceManager over a scripted driver. That driver answers by
 * statement text and records what it was sent, so the tests can compare both the results and the
 * exact order of statements. A snapshot or a process list starts with an access probe, and the
 * view statements follow only when it succeeds. The later tests cover refused or failing steps and
 * the check that a session id must pass before it is placed in a kill statement.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/oracle_monitor.hpp"
#include "scripted_kind.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "oracle_no_access.hpp"

namespace zevrindb::perf {
namespace {

using core::DatabaseType;
using zevrindb::testing::run_sync;

// The headings for session rows, shared by the mapper test and the scripted answers. Cells are
// matched to headings by position, so a change here means changing each row written under it.
const std::vector<std::string> kSessionColumns = {"SID",     "SERIAL#",         "USERNAME", "OSUSER",
                                                  "MACHINE", "STATUS",          "STATE",    "WAIT_CLASS",
                                                  "EVENT",   "SECONDS_IN_WAIT", "SQL_TEXT"};

TEST(OracleMappers, SessionsAreNamedBySidAndSerialAndIdleWaitsHidden) {
  const auto processes = oracle::parse_processes(TextTable{
      kSessionColumns,
      {{"27", "4711", "SCOTT", "scott", "ws1", "ACTIVE", "WAITING", "Idle", "SQL*Net message from client", "30", ""},
       {"28", "12", "APP", "app", "", "ACTIVE", "WAITING", "idle", "custom", "", "SELECT 1 FROM dual"},
       {"29", "5", "APP", "app", "h", "INACTIVE", "WAITED KNOWN TIME", "", "ev", "2.5", ""},
       {"30", "6", "APP", "app", "h", "ACTIVE", "WAITING", "Application", "enq: TX - row lock contention", "-1", ""}}});
  ASSERT_EQ(processes.size(), 4u);
  // The pid joins SID and SERIAL# with a comma, which is the form that kill_process accepts.
  EXPECT_EQ(processes[0].pid, "27,4711");
  EXPECT_EQ(processes[0].user, "SCOTT");
  EXPECT_EQ(processes[0].command, "ACTIVE");
  EXPECT_EQ(processes[0].state, "WAITING");
  EXPECT_EQ(processes[0].host, "ws1");
  // The session headings have no database column, so the field stays absent.
  EXPECT_EQ(processes[0].database, std::nullopt);
  EXPECT_EQ(processes[0].sql, std::nullopt);
  EXPECT_EQ(processes[0].time_seconds, 30);
  struct Wait {
    std::optional<std::string> wait_type;
    std::int64_t seconds;
  };
  // One entry for each session row above. Only the exact class "Idle" hides the wait: the
  // lower-case "idle" still gives "idle:custom". An empty class gives no wait type. For the
  // seconds, "" and "2.5" are not integers and read as 0, while "-1" is kept as it is.
  const std::vector<Wait> waits = {
      {std::nullopt, 30}, {"idle:custom", 0}, {std::nullopt, 0}, {"Application:enq: TX - row lock contention", -1}};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(processes[i].wait_type, waits[i].wait_type) << i;
    EXPECT_EQ(processes[i].time_seconds, waits[i].seconds) << i;
  }
  EXPECT_EQ(processes[1].host, std::nullopt);
  EXPECT_EQ(processes[1].sql, "SELECT 1 FROM dual");
}

TEST(OracleMappers, LocksParametersAndBlockingChains) {
  const auto locks = oracle::parse_locks(
      TextTable{{"SID", "TYPE", "LMODE", "REQUEST", "ID1", "ID2"}, {{"27", "TX", "0", "6", "131081", "7021"}}});
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].pid, "27");
  EXPECT_EQ(locks[0].lock_type, "TX");
  // LMODE is 0 and REQUEST is 6, so the session holds nothing and waits: the mode shows the
  // request and the status is WAITING. The object is ID1 and ID2 joined by a colon.
  EXPECT_EQ(locks[0].lock_mode, "request=6");
  EXPECT_EQ(locks[0].object, "131081:7021");
  EXPECT_EQ(locks[0].status, "WAITING");

  const auto params =
      oracle::parse_params(TextTable{{"NAME", "VALUE", "DESCRIPTION"},
                                     {{"open_cursors", "300", "max # cursors per session"}, {"sessions", "472", ""}}});
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].description, "max # cursors per session");
  EXPECT_EQ(params[1].description, std::nullopt);
  for (const auto& p : params) EXPECT_EQ(p.category, "general");

  // The statement writes its aliases in lower case.
  const auto chains = oracle::parse_blocking(TextTable{
      {"waiting_sid", "waiting_serial", "waiting_sql", "blocker_sid", "blocker_serial", "blocker_sql", "wait_secs"},
      {{"31", "8", "UPDATE t", "27", "4711", "LOCK TABLE t", "5"},
       {"32", "9", "", "27", "4711", "a later text", "12"},
       {"33", "1", "x", "27", "4712", "", "3"}}});
  // A blocker is identified by SID and serial together, so "27,4711" and "27,4712" stay two chains
  // although the SID is the same.
  ASSERT_EQ(chains.size(), 2u);
  // Chains are looked up by pid, since the test does not rely on their order.
  const auto chain =
      std::find_if(chains.begin(), chains.end(), [](const auto& c) { return c.blocker_pid == "27,4711"; });
  ASSERT_NE(chain, chains.end());
  // The first row of a chain supplies the blocker's text, so "a later text" is ignored. The wait
  // below is the longest one, 12 out of 5 and 12.
  EXPECT_EQ(chain->blocker_sql, "LOCK TABLE t");
  EXPECT_EQ(chain->blocked_pids, (std::vector<std::string>{"31,8", "32,9"}));
  EXPECT_EQ(chain->blocked_sqls, (std::vector<std::optional<std::string>>{"UPDATE t", std::nullopt}));
  EXPECT_EQ(chain->wait_time_seconds, 12);
  const auto other =
      std::find_if(chains.begin(), chains.end(), [](const auto& c) { return c.blocker_pid == "27,4712"; });
  ASSERT_NE(other, chains.end());
  EXPECT_EQ(other->blocker_sql, std::nullopt);
}

using OracleMonitor = ScriptedKind;

// An answer to the access probe: one row with one text cell, which lets a case pass something that
// is not a number.
core::DbResult<core::ExecutionResult> probe(const std::string& count) { return rows_of({"COUNT(*)"}, {{count}}); }

TEST_F(OracleMonitor, WithoutAccessOnlyTheProbeIsSentAndFourNoticesSayWhy) {
  struct Case {
    const char* name;
    core::DbResult<core::ExecutionResult> answer;
  };
  // Access needs a row whose count reads as a positive number. Zero, no row at all, a word and a
  // failed query all have to end in the same way, as no access and not as an error.
  const std::vector<Case> cases = {
      {"zero", probe("0")},
      {"no row", rows_of({"COUNT(*)"}, {})},
      {"not a number", probe("yes")},
      {"failing probe", std::unexpected(core::ZevrinDbError::query("ORA-00942: table or view does not exist"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing but the probe has a scripted answer, and the list of statements below shows that
    // nothing else was asked for.
    const auto driver = scripted(DatabaseType::Oracle, {{std::string(oracle::kAccessProbeSql), c.answer}});
    const PerformanceManager manager(driver);
    // Must exist before the snapshot is taken, or the probe's log event would be missed.
    core::logging::LogCapture capture;
    const auto snapshot = run_sync(manager.get_snapshot());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(driver->statements(), std::vector<std::string>{std::string(oracle::kAccessProbeSql)});
    testing::expect_no_access_notices(*snapshot);
    EXPECT_EQ(snapshot->connection_stats.max_connections, 0);

    const auto processes = run_sync(manager.get_processes());
    ASSERT_TRUE(processes);
    EXPECT_TRUE(processes->empty());
    // The snapshot sent one statement and the process list one more. The result of the first probe
    // is not kept, so access granted in between would be noticed on the next call.
    EXPECT_EQ(driver->statements().size(), 2u);  // the probe again, nothing else

    const auto events = capture.events("zevrindb_perf::oracle");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].level, core::logging::Level::Debug);
    // The log keeps apart what the snapshot does not: a failed probe is logged with its error
    // text, while a probe that ran and found no access is logged with has_access set to false.
    if (!c.answer) {
      EXPECT_EQ(events[0].message, "oracle has_vsession_access query failed");
      EXPECT_NE(events[0].field("error").value_or("").find("ORA-00942"), std::string::npos);
    } else {
      EXPECT_EQ(events[0].message, "oracle has_vsession_access");
      EXPECT_EQ(events[0].field("has_access"), "false");
    }
  }
}

TEST_F(OracleMonitor, WithAccessTheFiveStepsRunInOrderAndAreMapped) {
  // Each of the six statements gets an answer with at least one row, so an empty part of the
  // snapshot would point to a step that was skipped or not mapped.
  const auto driver = scripted(
      DatabaseType::Oracle,
      {{std::string(oracle::kAccessProbeSql), probe("1")},
       {std::string(oracle::kProcessesSql), rows_of(kSessionColumns, {{"27", "4711", "SCOTT", "scott", "ws1", "ACTIVE",
                                                                       "WAITING", "Idle", "SQL*Net", "30", ""}})},
       {std::string(oracle::kConnectionStatsSql),
        rows_of({"MAX_CONN", "TOTAL", "ACTIVE", "IDLE", "WAITING"}, {{"472", "12", "3", "9", ""}})},
       {std::string(oracle::kLocksSql),
        rows_of({"SID", "TYPE", "LMODE", "REQUEST", "ID1", "ID2"}, {{"27", "TX", "0", "6", "131081", "7021"}})},
       {std::string(oracle::kBlockingSql), rows_of({"WAITING_SID", "WAITING_SERIAL", "WAITING_SQL", "BLOCKER_SID",
                                                    "BLOCKER_SERIAL", "BLOCKER_SQL", "WAIT_SECS"},
                                                   {{"31", "8", "UPDATE t", "27", "4711", "LOCK TABLE t", "5"}})},
       {std::string(oracle::kServerParamsSql),
        rows_of({"NAME", "VALUE", "DESCRIPTION"}, {{"sessions", "472", "user and system sessions"}})}});
  const PerformanceManager manager(driver);
  const auto snapshot = run_sync(manager.get_snapshot());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(driver->statements(),
            (std::vector<std::string>{std::string(oracle::kAccessProbeSql), std::string(oracle::kProcessesSql),
                                      std::string(oracle::kConnectionStatsSql), std::string(oracle::kLocksSql),
                                      std::string(oracle::kBlockingSql), std::string(oracle::kServerParamsSql)}));
  EXPECT_TRUE(snapshot->permission_errors.empty());
  ASSERT_EQ(snapshot->processes.size(), 1u);
  EXPECT_EQ(snapshot->processes[0].pid, "27,4711");
  EXPECT_EQ(snapshot->connection_stats.max_connections, 472);
  EXPECT_EQ(snapshot->connection_stats.current_connections, 12);
  EXPECT_EQ(snapshot->connection_stats.idle_connections, 9);
  // The WAITING cell is empty in the scripted row and reads as 0.
  EXPECT_EQ(snapshot->connection_stats.waiting_on_locks, 0);
  ASSERT_EQ(snapshot->locks.size(), 1u);
  EXPECT_EQ(snapshot->locks[0].object, "131081:7021");
  // The headings of this answer are in upper case, while the mapper test above uses lower case;
  // the blocking rows have to map in both forms.
  ASSERT_EQ(snapshot->blocking_chains.size(), 1u);
  EXPECT_EQ(snapshot->blocking_chains[0].blocker_pid, "27,4711");
  ASSERT_EQ(snapshot->server_params.size(), 1u);
  EXPECT_EQ(snapshot->stats_collected_since, std::nullopt);

  const auto processes = run_sync(manager.get_processes());
  ASSERT_TRUE(processes);
  ASSERT_EQ(processes->size(), 1u);
  EXPECT_EQ((*processes)[0].pid, "27,4711");
  // The record covers the driver's whole life: six statements from the snapshot, then two from the
  // process list. It is copied first because both iterators below must come from the same vector.
  const auto sent = driver->statements();
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
            (std::vector<std::string>{std::string(oracle::kAccessProbeSql), std::string(oracle::kProcessesSql)}));
}

TEST_F(OracleMonitor, RefusedStepsAddTheirNoticeExceptBlocking) {
  const std::string denied = "ORA-01031: insufficient privileges";
  const auto refusal = [&] { return std::unexpected(core::ZevrinDbError::query(denied)); };
  // Three steps fail here in different ways. The connection figures fail with an error that is not
  // about privileges and give no notice, the refused blocking query is passed over, and only the
  // refused parameters are reported.
  const auto driver =
      scripted(DatabaseType::Oracle, {{std::string(oracle::kAccessProbeSql), probe("1")},
                                      {std::string(oracle::kProcessesSql), rows_of(kSessionColumns, {})},
                                      {std::string(oracle::kConnectionStatsSql),
                                       std::unexpected(core::ZevrinDbError::query("ORA-03113: end-of-file"))},
                                      {std::string(oracle::kLocksSql), rows_of({"SID"}, {})},
                                      {std::string(oracle::kBlockingSql), refusal()},
                                      {std::string(oracle::kServerParamsSql), refusal()}});
  const auto snapshot = run_sync(PerformanceManager(driver).get_snapshot());
  ASSERT_TRUE(snapshot);
  // The probe and all five steps were sent, so a failing step does not stop the ones after it.
  EXPECT_EQ(driver->statements().size(), 6u);
  ASSERT_EQ(snapshot->permission_errors.size(), 1u);
  const auto& notice = snapshot->permission_errors[0];
  EXPECT_EQ(notice.area, "server_params");
  EXPECT_EQ(notice.message, "Query failed: " + denied);
  EXPECT_EQ(notice.required_privilege, "SELECT on V$PARAMETER");
  // The grant names V_$PARAMETER and not V$PARAMETER because in Oracle the V$ names are synonyms,
  // and the privilege has to be granted on the view behind them.
  EXPECT_EQ(notice.grant_sql, "GRANT SELECT ON V_$PARAMETER TO <user>;");
  EXPECT_TRUE(snapshot->blocking_chains.empty());

  // A refused or failing process list is an empty list, never an error.
  for (const auto& answer : {core::DbResult<core::ExecutionResult>(refusal()),
                             core::DbResult<core::ExecutionResult>(
                                 std::unexpected(core::ZevrinDbError::connection("ORA-03113: end-of-file")))}) {
    // A new driver for each answer keeps the count below at two: the probe and the one process
    // query that failed.
    const auto listing = scripted(DatabaseType::Oracle, {{std::string(oracle::kAccessProbeSql), probe("1")},
                                                         {std::string(oracle::kProcessesSql), answer}});
    const auto processes = run_sync(PerformanceManager(listing).get_processes());
    ASSERT_TRUE(processes);
    EXPECT_TRUE(processes->empty());
    EXPECT_EQ(listing->statements().size(), 2u);
  }
}

TEST_F(OracleMonitor, KillSendsOnlyDigitsAndCommasInsideTheQuotes) {
  const std::string invalid = "Invalid PID format. Use SID,SERIAL# (e.g. 123,45678)";
  struct Case {
    std::string pid;
    bool sent;
  };
  // An id passes if it has digits and commas only and at least one comma. The number of parts is
  // not checked, so "27,4711,9" and "," are sent on, while a space, a letter or a quote stops the
  // call before anything is sent.
  const std::vector<Case> cases = {
      {"27,4711", true},      {"27", false},       {"27, 4711", false}, {"a,1", false},      {"", false},
      {"27,4711' --", false}, {"27,4711'", false}, {",", true},         {"27,4711,9", true}, {"27,,4711", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    // A driver of its own for each case, so its record holds just what this id caused.
    const auto driver = as(DatabaseType::Oracle);
    driver->script([](std::string_view) -> Answer { return core::ExecutionResult{core::QueryResult{}}; });
    const auto killed = run_sync(PerformanceManager(driver).kill_process(c.pid));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->pid, c.pid);
    EXPECT_EQ(killed->success, c.sent);
    if (c.sent) {
      EXPECT_EQ(driver->statements(), std::vector<std::string>{"ALTER SYSTEM KILL SESSION '" + c.pid + "' IMMEDIATE"});
      EXPECT_EQ(killed->message, "Session " + c.pid + " killed");
    } else {
      EXPECT_TRUE(driver->statements().empty());
      EXPECT_EQ(killed->message, invalid);
    }
  }
  const auto refused = as(DatabaseType::Oracle);
  refused->script([](std::string_view) -> Answer {
    return std::unexpected(core::ZevrinDbError::query("ORA-00030: User session ID does not exist."));
  });
  const auto failed = run_sync(PerformanceManager(refused).kill_process("27,4711"));
  // The server's refusal is not an error of the call: the result is still a value, with success
  // false and the server's text in its message.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->message, "Query failed: ORA-00030: User session ID does not exist.");
}

}  // namespace
}  // namespace zevrindb::perf
