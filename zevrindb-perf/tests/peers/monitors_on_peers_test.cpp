// The SQL Server and Oracle monitors through their real drivers against the
// scripted peers (no such server runs here). The peers record what they read,
// so the tests also pin the exact statements sent.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mssql/mssql_monitor.hpp"
#include "mssql/mssql_top_queries.hpp"
#include "oracle/oracle_monitor.hpp"
#include "oracle/oracle_top_queries.hpp"
#include "peer_fixture.hpp"
#include "tds_peer_fixture.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "../oracle_no_access.hpp"

namespace zevrindb::perf {
namespace {

using Json = nlohmann::json;
using zevrindb::testing::run_sync;

// Turns a failed connection into an exception, which googletest reports as a failure of the test
// that needed it; the rest of the code can then assume a usable driver. Ownership moves from the
// unique pointer into the Driver handle.
Driver created(core::DbResult<std::unique_ptr<core::DatabaseDriver>> driver) {
  if (!driver) throw std::runtime_error("connect failed: " + driver.error().message());
  return Driver(std::move(*driver));
}

// ---------------------------------------------------------------- SQL Server

class MssqlOnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Mssql;
    info.host = "127.0.0.1";
    info.port = peer.port();
    info.username = "sa";
    info.password = core::SecretString("Secret#1");
    info.database = "sales";
    info.ssl_mode = core::SslMode::disable;
    core::MssqlAdvancedOptions options;
    // The peer is started with encryption "not-sup" below, so the driver must not ask for it.
    options.encrypt = false;
    info.advanced_options = core::AdvancedOptions(options);
    driver = created(driver_mssql::MssqlDriverFactory().create(info));
    // Clears the record after the connection is made, so whatever the peer read while connecting
    // does not show up in the first sent().
    ASSERT_EQ(peer.control("CLEAR_REQUESTS"), "OK");
  }
  // A failed ASSERT leaves only this function, not the test that called it, so the test runs on
  // with the failure already recorded.
  void script(const Json& answer) { ASSERT_EQ(peer.control("ANSWER " + answer.dump()), "OK"); }
  // Scripts a result for one statement, keyed by its text. In the column list a bare string is a
  // name alone, and a pair is a name with its type. Scripting the same statement again makes the
  // new answer count.
  void rows(std::string_view sql, Json columns, Json rows) {
    script({{"sql", sql}, {"columns", std::move(columns)}, {"rows", std::move(rows)}});
  }
  void refuse(std::string_view sql, int number, const std::string& message) {
    script({{"sql", sql}, {"error", Json::array({number, 14, message})}});
  }
  // The statement texts the peer read since the last call, without the
  // pool's liveness check before each checkout.
  std::vector<std::string> sent() {
    // Reading also clears the record, so each call returns just what was sent since the last one.
    // A test that skips a call will find the older statements in its next result.
    std::vector<std::string> texts;
    for (const Json& r : Json::parse(peer.control("REQUESTS"))) {
      if (r["sql"] != "SELECT 1") texts.push_back(r["sql"].get<std::string>());
    }
    // An EXPECT because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(peer.control("CLEAR_REQUESTS"), "OK");
    return texts;
  }

  // Declared before the driver, so it is destroyed after it and the driver can still reach the
  // peer while it closes.
  tds_test::Peer peer{{"--encryption", "not-sup"}};
  Driver driver;
};

// The wording matters as well as the number: a failure counts as a missing privilege, and gives a
// notice, when its text speaks of a denied permission.
const std::string kDenied = "VIEW SERVER STATE permission was denied on object 'server', database 'master'.";

TEST_F(MssqlOnPeer, ConnectionFiguresReadUnlimitedAndOddCells) {
  struct Case {
    Json max_conn;
    std::int64_t expected;
  };
  // The limit is sent as text. A zero, an empty or null cell and a word all become 32767, the most
  // user connections SQL Server allows, and only a real figure such as 500 is passed through.
  const std::vector<Case> cases = {{"0", 32767}, {"", 32767}, {"abc", 32767}, {nullptr, 32767}, {"500", 500}};
  // The JSON library turns a brace list made up only of pairs that start with a string into an
  // object. The bare strings "max_conn" and "waiting" keep this list an array; if all columns were
  // given as pairs, it would need Json::array.
  const Json columns = {"max_conn", {"total", "int"}, {"active", "int"}, {"idle", "bigint"}, "waiting"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_conn.dump());
    rows(mssql::kConnectionStatsSql, columns, Json::array({Json::array({c.max_conn, 7, 2, 5, "x"})}));
    const core::PerfSnapshot snapshot = run_sync(mssql::get_snapshot(driver));
    EXPECT_EQ(snapshot.connection_stats.max_connections, c.expected);
    EXPECT_EQ(snapshot.connection_stats.current_connections, 7);
    EXPECT_EQ(snapshot.connection_stats.active_queries, 2);
    EXPECT_EQ(snapshot.connection_stats.idle_connections, 5);
    // The "waiting" cell holds "x", which is not a number and reads as 0.
    EXPECT_EQ(snapshot.connection_stats.waiting_on_locks, 0);
    // The other statements fail without permission words: no notice.
    EXPECT_TRUE(snapshot.permission_errors.empty());
  }
  // With no row at all the figures stay at zero. The value 32767 stands in for an odd cell in a
  // row that exists, not for a missing row.
  rows(mssql::kConnectionStatsSql, columns, Json::array());
  const core::PerfSnapshot none = run_sync(mssql::get_snapshot(driver));
  EXPECT_EQ(none.connection_stats.max_connections, 0);
  EXPECT_EQ(none.connection_stats.current_connections, 0);
}

TEST_F(MssqlOnPeer, DeniedEverywhereGivesFourNoticesInOrder) {
  // Five statements are refused but only four notices are expected, since a refused blocking query
  // is left out without a word.
  for (const std::string_view sql : {mssql::kSnapshotProcessesSql, mssql::kConnectionStatsSql, mssql::kBlockingSql,
                                     mssql::kLocksSql, mssql::kServerParamsSql}) {
    refuse(sql, 300, kDenied);
  }
  const core::PerfSnapshot snapshot = run_sync(mssql::get_snapshot(driver));
  std::vector<std::string> areas;
  for (const auto& notice : snapshot.permission_errors) {
    areas.push_back(notice.area);
    EXPECT_EQ(notice.required_privilege, "VIEW SERVER STATE");
    EXPECT_EQ(notice.grant_sql, "GRANT VIEW SERVER STATE TO [<user>];");
  }
  EXPECT_EQ(areas, (std::vector<std::string>{"processes", "connection_stats", "locks", "server_params"}));
  // All five statements were sent in this order, so a refusal does not cut the snapshot short.
  // Blocking comes before locks here.
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string(mssql::kSnapshotProcessesSql),
                                              std::string(mssql::kConnectionStatsSql), std::string(mssql::kBlockingSql),
                                              std::string(mssql::kLocksSql), std::string(mssql::kServerParamsSql)}));
}

TEST_F(MssqlOnPeer, RequestsChainsAndParametersAreMapped) {
  // The snapshot's process columns. The rows below are matched to them by position.
  const Json request_columns = {{"session_id", "int"},
                                "login_name",
                                "host_name",
                                "db_name",
                                "status",
                                "command",
                                "wait_type",
                                {"wait_time", "int"},
                                {"cpu_time", "int"},
                                {"elapsed_secs", "bigint"},
                                "sql_text"};
  const Json request = Json::array({55, "app", "web1", "", "running", "SELECT", "", 0, 12, 9, "SELECT 1"});
  rows(mssql::kSnapshotProcessesSql, request_columns, Json::array({request}));
  // The process list has the same columns as the snapshot except cpu_time, at index 8. It is
  // erased from the headings and from the row alike, or every later cell would slip under the
  // wrong heading.
  Json list_columns = request_columns;
  list_columns.erase(8);
  Json listed = request;
  listed.erase(8);
  // Giving the listed row a database shows which answer was mapped: the snapshot's row has an
  // empty name and yields no database, the list yields "sales".
  listed[3] = "sales";
  rows(mssql::kProcessesSql, list_columns, Json::array({listed}));
  // Two sessions wait for session 55, so they share one chain with a wait of 12, the larger of 3
  // and 12. The columns hold no text for the blocker, which leaves blocker_sql absent.
  rows(mssql::kBlockingSql,
       {{"waiting_pid", "int"}, {"blocker_pid", "int"}, "wait_type", {"wait_secs", "int"}, "waiting_sql"},
       Json::array({Json::array({60, 55, "LCK_M_X", 3, "UPDATE t"}), Json::array({61, 55, "LCK_M_S", 12, nullptr})}));
  rows(mssql::kServerParamsSql, {"name", "value", "description"},
       Json::array({Json::array({"locks", "0", nullptr}), Json::array({"user connections", "0", "Users"})}));

  const core::PerfSnapshot snapshot = run_sync(mssql::get_snapshot(driver));
  ASSERT_EQ(snapshot.processes.size(), 1u);
  const core::ActiveProcess& p = snapshot.processes[0];
  EXPECT_EQ(p.pid, "55");
  EXPECT_EQ(p.user, "app");
  EXPECT_EQ(p.host, "web1");
  EXPECT_EQ(p.database, std::nullopt);
  EXPECT_EQ(p.wait_type, std::nullopt);
  // The time comes from elapsed_secs, which is 9, and not from wait_time, which is 0 in the same
  // row.
  EXPECT_EQ(p.time_seconds, 9);
  EXPECT_EQ(p.sql, "SELECT 1");
  ASSERT_EQ(snapshot.blocking_chains.size(), 1u);
  EXPECT_EQ(snapshot.blocking_chains[0].blocker_pid, "55");
  EXPECT_EQ(snapshot.blocking_chains[0].blocker_sql, std::nullopt);
  EXPECT_EQ(snapshot.blocking_chains[0].blocked_pids, (std::vector<std::string>{"60", "61"}));
  EXPECT_EQ(snapshot.blocking_chains[0].wait_time_seconds, 12);
  ASSERT_EQ(snapshot.server_params.size(), 2u);
  for (const auto& param : snapshot.server_params) EXPECT_EQ(param.category, "general");
  EXPECT_EQ(snapshot.server_params[0].description, std::nullopt);
  // Looks only at the first statement, but the call also empties the record, which the exact
  // comparison after get_processes needs.
  EXPECT_EQ(sent().front(), mssql::kSnapshotProcessesSql);

  const auto processes = run_sync(mssql::get_processes(driver));
  ASSERT_TRUE(processes) << processes.error().message();
  ASSERT_EQ(processes->size(), 1u);
  EXPECT_EQ((*processes)[0].database, "sales");
  EXPECT_EQ(sent(), std::vector<std::string>{std::string(mssql::kProcessesSql)});

  // The refusal takes the place of the rows scripted earlier. Unlike the snapshot, which turns a
  // refusal into a notice, the process list hands the error to the caller; the Oracle process list
  // returns an empty list in that case.
  refuse(mssql::kProcessesSql, 300, kDenied);
  const auto refused = run_sync(mssql::get_processes(driver));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("VIEW SERVER STATE permission was denied"), std::string::npos);
}

TEST_F(MssqlOnPeer, KillChecksTheIdBeforeSending) {
  // One letter after the digits is enough to reject the id. The record stays empty, so the check
  // comes before anything goes to the server.
  const core::KillResult bad = run_sync(mssql::kill_process(driver, "55x"));
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.message, "Invalid PID");
  EXPECT_TRUE(sent().empty());

  script({{"sql", "KILL 55"}});
  const core::KillResult good = run_sync(mssql::kill_process(driver, "55"));
  EXPECT_TRUE(good.success) << good.message;
  EXPECT_EQ(good.message, "Session 55 killed");
  EXPECT_EQ(sent(), std::vector<std::string>{"KILL 55"});

  // A kill that the server refuses still returns a KillResult, with success false and the server's
  // own words kept in the message.
  refuse("KILL 56", 6106, "Process ID 56 is not an active process ID.");
  const core::KillResult failed = run_sync(mssql::kill_process(driver, "56"));
  EXPECT_FALSE(failed.success);
  EXPECT_NE(failed.message.find("Process ID 56 is not an active process ID."), std::string::npos) << failed.message;
}

TEST_F(MssqlOnPeer, TopQueriesSendTheBuiltStatementAndDenialIsANotice) {
  // Built with the same arguments as the manager's call below. The peer matches on the text, so if
  // one of them changes, the other has to follow or the answer will not be found.
  const std::string sql = mssql::top_queries_sql(std::nullopt, "call_count", "desc");
  rows(sql,
       {"digest",
        "sql_text",
        {"call_count", "bigint"},
        {"total_exec_ms", "float"},
        {"avg_exec_ms", "float"},
        {"max_exec_ms", "float"},
        {"rows_examined", "bigint"},
        {"rows_sent", "bigint"},
        "last_execution_time"},
       Json::array({Json::array({"0A1B", "SELECT 1", 4, 10.5, 2.625, 7.0, 8, 4, "2026-12-17T09:00:00Z"})}));
  // Goes through PerformanceManager and not straight to the mssql functions, so the choice of
  // statement by database type is covered too.
  const PerformanceManager manager(driver);
  const auto listed = run_sync(manager.get_top_queries(std::nullopt, "call_count", "desc"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].digest, "0A1B");
  EXPECT_EQ((*listed)[0].call_count, 4);
  EXPECT_DOUBLE_EQ((*listed)[0].avg_exec_ms, 2.625);
  EXPECT_EQ((*listed)[0].last_seen, "2026-12-17T09:00:00Z");
  EXPECT_EQ(sent(), std::vector<std::string>{sql});

  refuse(sql, 300, kDenied);
  const auto denied = run_sync(manager.get_top_queries(std::nullopt, "call_count", "desc"));
  ASSERT_FALSE(denied);
  // The error of a top query list can hold more than one type. A denied permission has to arrive
  // as a PermissionError, and for any other type get_if returns null.
  const auto* notice = std::get_if<core::PermissionError>(&denied.error());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->area, "top_queries");
  EXPECT_EQ(notice->required_privilege, "VIEW SERVER STATE");
}

// ---------------------------------------------------------------- Oracle

using tidewire::testing::OraclePeer;

Json number_column(const std::string& name) { return {{"name", name}, {"type", 2}, {"size", 22}}; }
Json text_column(const std::string& name) { return {{"name", name}, {"type", 1}, {"size", 200}, {"csfrm", 1}}; }
Json ora_error(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }
// Builds the peer's answer to one statement. Unlike the fixture above, which scripts its peer
// during the test, the Oracle answers are gathered first and given to the peer when it starts.
Json answer_rows(std::string_view sql, Json columns, Json rows) {
  return {{"sql", sql}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
}
// Takes the rows as an argument so that a test can also answer the probe with no row. Json::array
// keeps the single column a list.
Json probe_answer(Json rows) {
  return answer_rows(oracle::kAccessProbeSql, Json::array({number_column("COUNT(*)")}), std::move(rows));
}
Json refusal(std::string_view sql, int code, const std::string& message) {
  return {{"sql", sql}, {"error", ora_error(code, message)}};
}

// Marks the end of what sent() collects, so no test may use this text as a statement of its own.
constexpr const char* kMarker = "SELECT 1 FROM DUAL";
// Compared with the driver's own query as whole text. If the driver changed its wording, the query
// would begin to appear in the results of sent().
constexpr const char* kSessionUser = "SELECT SYS_CONTEXT('USERENV', 'SESSION_USER') FROM DUAL";

class OracleOnPeer {
 public:
  // Starts the peer with its complete set of answers and then connects, since the port is known
  // only once the peer is running.
  explicit OracleOnPeer(Json answers) : peer_(tidewire::testing::serving(std::move(answers))) {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Oracle;
    info.host = "127.0.0.1";
    info.port = peer_.port();
    info.database = "FREEPDB1";
    info.username = "scott";
    info.password = core::SecretString("tiger");
    info.ssl_mode = core::SslMode::disable;
    core::OracleAdvancedOptions options;
    // The thin mode speaks the Oracle network protocol itself and needs no client library, which
    // is what lets it talk to a scripted peer.
    options.driver_mode = core::OracleDriverMode::Thin;
    options.connect_timeout_secs = 10;
    info.advanced_options = core::AdvancedOptions(options);
    driver = created(driver_oracle::OracleDriverFactory().create(info));
  }
  // The statements the peer read up to a marker sent now, without the marker
  // and the driver's own session-user query.
  std::vector<std::string> sent() {
    // The marker goes out last on the same connection, so whatever was sent before it comes up
    // earlier in the peer's events. Without it the loop below would have no way to know when to
    // stop.
    if (!driver->execute(kMarker)) ADD_FAILURE() << "the marker failed";
    std::vector<std::string> texts;
    for (;;) {
      const Json call = peer_.event("call");
      // Passes over calls that carry no statement text.
      if (!call.contains("sql") || !call["sql"].is_string()) continue;
      const std::string sql = call["sql"].get<std::string>();
      // Events are used up as they are read, so the next sent() starts after this marker and
      // returns only newer statements.
      if (sql == kMarker) return texts;
      if (sql != kSessionUser) texts.push_back(sql);
    }
  }

  Driver driver;

 private:
  OraclePeer peer_;
};

TEST(OracleWithoutAccess, OnlyTheProbeIsSentAndFourNoticesAnswer) {
  const std::vector<std::pair<const char*, Json>> probes = {
      {"count 0", probe_answer(Json::array({Json::array({"0"})}))},
      {"no row", probe_answer(Json::array())},
      {"failing probe", refusal(oracle::kAccessProbeSql, 1031, "ORA-01031: insufficient privileges")},
  };
  for (const auto& [name, probe] : probes) {
    SCOPED_TRACE(name);
    // A new peer and connection for each case, because the probe's answer is fixed when the peer
    // starts.
    OracleOnPeer on(Json::array({probe}));
    const core::PerfSnapshot snapshot = run_sync(oracle::get_snapshot(on.driver));
    EXPECT_EQ(on.sent(), std::vector<std::string>{std::string(oracle::kAccessProbeSql)});
    testing::expect_no_access_notices(snapshot);
    // The list asks the probe again and stops there, as the next check shows: without access,
    // get_processes gives an empty list and no error.
    EXPECT_TRUE(run_sync(oracle::get_processes(on.driver)).empty());
    EXPECT_EQ(on.sent(), std::vector<std::string>{std::string(oracle::kAccessProbeSql)});
  }
}

// Answers for a user who passes the probe but may not read everything. Blocking and parameters are
// refused with two different codes, 1031 and 942, and both have to be taken as a missing
// privilege. The kill statement is matched by its beginning only, so one entry serves any session
// id.
Json with_access() {
  return Json::array({
      probe_answer(Json::array({Json::array({"1"})})),
      answer_rows(
          oracle::kProcessesSql,
          Json::array({number_column("SID"), number_column("SERIAL#"), text_column("USERNAME"), text_column("OSUSER"),
                       text_column("MACHINE"), text_column("STATUS"), text_column("STATE"), text_column("WAIT_CLASS"),
                       text_column("EVENT"), number_column("SECONDS_IN_WAIT"), text_column("SQL_TEXT")}),
          Json::array({Json::array({"27", "4711", "HR", "ann", "pc1", "ACTIVE", "WAITING", "Idle",
                                    "SQL*Net message from client", "40", nullptr}),
                       Json::array({"31", "9", "HR", "bob", "pc2", "ACTIVE", "WAITING", "idle",
                                    "enq: TX - row lock contention", "3", "UPDATE emp SET sal = 1"})})),
      answer_rows(oracle::kConnectionStatsSql,
                  Json::array({text_column("MAX_CONN"), number_column("TOTAL"), number_column("ACTIVE"),
                               number_column("IDLE"), number_column("WAITING")}),
                  Json::array({Json::array({"472", "5", "2", "3", "1"})})),
      answer_rows(oracle::kLocksSql,
                  Json::array({number_column("SID"), text_column("TYPE"), number_column("LMODE"),
                               number_column("REQUEST"), number_column("ID1"), number_column("ID2")}),
                  Json::array({Json::array({"31", "TX", "0", "6", "131081", "7021"})})),
      refusal(oracle::kBlockingSql, 1031, "ORA-01031: insufficient privileges"),
      refusal(oracle::kServerParamsSql, 942, "ORA-00942: table or view does not exist"),
      {{"sql", "ALTER SYSTEM KILL SESSION "}, {"match", "prefix"}, {"kind", "other"}},
  });
}

TEST(OracleWithAccess, SnapshotStepsAreMappedAndOnlyParametersGiveANotice) {
  OracleOnPeer on(with_access());
  const core::PerfSnapshot snapshot = run_sync(oracle::get_snapshot(on.driver));
  // The probe and all five steps reach the peer in order, although the last two are refused.
  EXPECT_EQ(on.sent(),
            (std::vector<std::string>{std::string(oracle::kAccessProbeSql), std::string(oracle::kProcessesSql),
                                      std::string(oracle::kConnectionStatsSql), std::string(oracle::kLocksSql),
                                      std::string(oracle::kBlockingSql), std::string(oracle::kServerParamsSql)}));
  ASSERT_EQ(snapshot.processes.size(), 2u);
  EXPECT_EQ(snapshot.processes[0].pid, "27,4711");
  EXPECT_EQ(snapshot.processes[0].wait_type, std::nullopt);
  EXPECT_EQ(snapshot.processes[0].sql, std::nullopt);
  EXPECT_EQ(snapshot.processes[0].time_seconds, 40);
  // The second row has the class "idle" in lower case, and only the exact "Idle" is hidden, so its
  // wait is shown. The first row has "Idle" and therefore no wait type.
  EXPECT_EQ(snapshot.processes[1].wait_type, "idle:enq: TX - row lock contention");
  EXPECT_EQ(snapshot.connection_stats.max_connections, 472);
  EXPECT_EQ(snapshot.connection_stats.waiting_on_locks, 1);
  ASSERT_EQ(snapshot.locks.size(), 1u);
  EXPECT_EQ(snapshot.locks[0].object, "131081:7021");
  EXPECT_EQ(snapshot.locks[0].lock_mode, "request=6");
  EXPECT_EQ(snapshot.locks[0].status, "WAITING");
  EXPECT_TRUE(snapshot.blocking_chains.empty());
  // Two steps were refused, but the blocking query adds no notice. The parameters failed with
  // ORA-00942, which Oracle also gives when an object exists but the user may not see it, so it
  // counts as a missing privilege.
  ASSERT_EQ(snapshot.permission_errors.size(), 1u);
  EXPECT_EQ(snapshot.permission_errors[0].area, "server_params");
  EXPECT_EQ(snapshot.permission_errors[0].required_privilege, "SELECT on V$PARAMETER");

  const auto processes = run_sync(oracle::get_processes(on.driver));
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[0].pid, "27,4711");
}

TEST(OracleWithAccess, KillIdsAreCheckedBeforeTheQuotedLiteral) {
  OracleOnPeer on(with_access());
  // Each of these breaks the rule in its own way: no comma, a space, a letter, nothing at all, or
  // a quote that would end the literal early.
  for (const char* refused : {"27", "27, 4711", "a,1", "", "27,4711' --"}) {
    SCOPED_TRACE(refused);
    const core::KillResult result = run_sync(oracle::kill_process(on.driver, refused));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Invalid PID format. Use SID,SERIAL# (e.g. 123,45678)");
    // The call to sent() runs its marker statement, so an empty result also shows that the
    // connection still works after a rejected id.
    EXPECT_TRUE(on.sent().empty());
  }
  // Commas and digits in any arrangement pass, and the id is placed between the quotes unchanged.
  // The peer accepts all of them, since it compares only the start of the statement.
  for (const char* accepted : {"27,4711", ",", "27,4711,9", "27,,4711"}) {
    SCOPED_TRACE(accepted);
    const core::KillResult result = run_sync(oracle::kill_process(on.driver, accepted));
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, std::string("Session ") + accepted + " killed");
    EXPECT_EQ(on.sent(),
              std::vector<std::string>{std::string("ALTER SYSTEM KILL SESSION '") + accepted + "' IMMEDIATE"});
  }
}

TEST(OracleTopQueries, TheBuiltStatementReachesThePeerAndOra942IsANotice) {
  // The peer knows only this exact text, so the call to the manager below has to use the same
  // three arguments.
  const std::string sql = oracle::top_queries_sql(24u, "rows_sent", "asc");
  OracleOnPeer on(Json::array({answer_rows(
      sql,
      Json::array({text_column("SQL_ID"), text_column("SQL_TEXT"), number_column("EXECUTIONS"),
                   number_column("TOTAL_EXEC_MS"), number_column("AVG_EXEC_MS"), number_column("DISK_READS"),
                   number_column("ROWS_PROCESSED"), text_column("LAST_ACTIVE_TIME")}),
      Json::array({Json::array({"9xk2", "SELECT * FROM dual", "5", "10.5", "2.1", "7", "5", nullptr})}))}));
  const auto listed = run_sync(PerformanceManager(on.driver).get_top_queries(24u, "rows_sent", "asc"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].digest, "9xk2");
  EXPECT_EQ((*listed)[0].call_count, 5);
  EXPECT_DOUBLE_EQ((*listed)[0].total_exec_ms, 10.5);
  // The figure comes from the DISK_READS column, the 7 in the scripted row.
  EXPECT_EQ((*listed)[0].rows_examined, 7);
  EXPECT_EQ(on.sent(), std::vector<std::string>{sql});

  // The peer answers ORA-00942 to any statement it was not given.
  const auto denied = run_sync(PerformanceManager(on.driver).get_top_queries(std::nullopt, "", ""));
  ASSERT_FALSE(denied);
  const auto* notice = std::get_if<core::PermissionError>(&denied.error());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->area, "top_queries");
  // The wire client repeats the code before the server's own text.
  EXPECT_TRUE(notice->message.starts_with("Query failed: ORA-00942: ")) << notice->message;
  EXPECT_TRUE(notice->message.ends_with("table or view does not exist")) << notice->message;
  EXPECT_EQ(notice->required_privilege, "SELECT on V$SQLSTATS");
  // Empty column and direction names are not rejected: the builder makes a statement from them,
  // and that same text is what the peer received.
  EXPECT_EQ(on.sent(), std::vector<std::string>{oracle::top_queries_sql(std::nullopt, "", "")});
}

}  // namespace
}  // namespace zevrindb::perf
