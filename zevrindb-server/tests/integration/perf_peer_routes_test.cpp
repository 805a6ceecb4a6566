// The monitor's routes on a SQL Server session and an Oracle session, each
// through its real driver against its scripted peer (no such server runs here).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/peer_sessions.hpp"
#include "mssql/mssql_monitor.hpp"
#include "mssql/mssql_top_queries.hpp"
#include "oracle/oracle_monitor.hpp"
#include "oracle/oracle_top_queries.hpp"
#include "peer_fixture.hpp"

namespace zevrindb::server::testing {
namespace {

using PeerJson = tidewire::testing::json;

// Checks the monitoring routes for the snapshot, the process list and the top queries on SQL
// Server and on Oracle. The statements come from the same constants and builder functions that the
// monitors publish, so the scripts follow a change in the SQL. The SQL Server peer is given its
// answers through the control port before each route is called, while the Oracle peer gets them
// all before the login and refuses the rest. A refused statement must reach the client as a notice
// inside a 200 answer, and the notices are compared by their area.
std::vector<std::string> areas_of(const Json& notices) {
  std::vector<std::string> areas;
  for (const Json& notice : notices) areas.push_back(notice["area"]);
  return areas;
}

// What the routes answer without query parameters.
const std::string kDefaultOrder = "total_exec_ms";

class MssqlPerfRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    token = connect_with(window, mssql_peer_login(peer.port()));
    ASSERT_FALSE(token.empty());
  }
  std::string control(const std::string& command) { return tds_control(peer, command); }
  // The command is a single line, which works because dump() without an indent writes no line
  // breaks. The assertion leaves only this helper, so the test goes on after a failure.
  void script(const Json& answer) { ASSERT_EQ(control("ANSWER " + answer.dump()), "OK"); }
  // Error 300 with this text is what SQL Server itself reports for a missing VIEW SERVER STATE
  // right, so the monitor has to recognise it as a refusal and not as some other failure.
  void deny(std::string_view sql) {
    script({{"sql", sql},
            {"error", Json::array({300, 14,
                                   "VIEW SERVER STATE permission was denied on object 'server', database "
                                   "'master'."})}});
  }
  Json data_of(const std::string& path) {
    const ClientResponse answer = window.call("GET", path, token);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return body_of(answer)["data"];
  }
  // The peer lists the requests it has received, and the whole text must be equal; a statement
  // that differs in one blank does not count.
  bool peer_read(const std::string& sql) {
    for (const Json& request : Json::parse(control("REQUESTS"))) {
      if (request["sql"] == sql) return true;
    }
    return false;
  }

  // The peer outlives the server because it is declared first, and the control helper keeps the
  // port it has read for the life of the test.
  zevrindb::testing::ScriptedPeer peer{tds_peer_argv()};
  TdsPeerControl tds_control;
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(MssqlPerfRoutes, SnapshotProcessesAndTopQueries) {
  // One cell for each of the eleven columns declared below, in the same order.
  const Json request = Json::array({55, "app", "web1", "", "running", "SELECT", nullptr, 0, 12, 9, "SELECT 1"});
  // The bare names keep this an array: a JSON list made up solely of pairs that start with a
  // string would become an object.
  Json columns = {{"session_id", "int"},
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
  script({{"sql", perf::mssql::kSnapshotProcessesSql}, {"columns", columns}, {"rows", Json::array({request})}});
  script({{"sql", perf::mssql::kConnectionStatsSql},
          {"columns", Json::array({"max_conn", "total", "active", "idle", "waiting"})},
          {"rows", Json::array({Json::array({"0", "4", "1", "3", "0"})})}});
  // These three are refused while the two statements above are answered, so the snapshot is partly
  // filled and has to say what it lacks.
  for (const std::string_view sql :
       {perf::mssql::kBlockingSql, perf::mssql::kLocksSql, perf::mssql::kServerParamsSql}) {
    deny(sql);
  }
  const Json snapshot = data_of("/api/perf/snapshot");
  ASSERT_EQ(snapshot["processes"].size(), 1u) << snapshot.dump();
  EXPECT_EQ(snapshot["processes"][0]["pid"], "55");
  EXPECT_FALSE(snapshot["processes"][0].contains("database"));
  // A NULL wait type leaves the key out instead of giving it a null value.
  EXPECT_FALSE(snapshot["processes"][0].contains("wait_type"));
  // The peer answered 0, which in SQL Server means no set limit; the monitor turns it into the
  // product's maximum of 32767.
  EXPECT_EQ(snapshot["connection_stats"]["max_connections"], 32767);
  EXPECT_EQ(snapshot["connection_stats"]["current_connections"], 4);
  // Three statements were refused but two areas are told: the refusal of the blocking statement
  // adds no notice of its own.
  EXPECT_EQ(areas_of(snapshot["permission_errors"]), (std::vector<std::string>{"locks", "server_params"}));
  EXPECT_EQ(snapshot["permission_errors"][0]["grant_sql"], "GRANT VIEW SERVER STATE TO [<user>];");

  Json listed = request;
  // The statement for the process list has no cpu_time, the column at index 8. Row and columns
  // lose it together, so the cells stay in line with their names.
  listed.erase(8);
  columns.erase(8);
  script({{"sql", perf::mssql::kProcessesSql}, {"columns", columns}, {"rows", Json::array({listed})}});
  const Json processes = data_of("/api/perf/processes");
  ASSERT_EQ(processes.size(), 1u) << processes.dump();
  EXPECT_EQ(processes[0]["user"], "app");
  // The value comes from elapsed_secs, which has moved from index 9 to index 8 here.
  EXPECT_EQ(processes[0]["time_seconds"], 9);

  // No time window, the default order and "desc" are what the route uses without parameters, so
  // this must give the very text that the route sends.
  const std::string top = perf::mssql::top_queries_sql(std::nullopt, kDefaultOrder, "desc");
  deny(top);
  const Json refused = data_of("/api/perf/top-queries");
  // A refusal is still a 200, with an empty list and the notice beside it.
  EXPECT_EQ(refused["queries"], Json::array());
  EXPECT_EQ(refused["permission_error"]["area"], "top_queries");
  EXPECT_EQ(refused["permission_error"]["required_privilege"], "VIEW SERVER STATE");
  EXPECT_TRUE(peer_read(top)) << "the built statement did not reach the peer unchanged";
}

PeerJson oracle_text_column(const std::string& name) {
  return {{"name", name}, {"type", 1}, {"size", 100}, {"csfrm", 1}};
}
PeerJson oracle_number_column(const std::string& name) { return {{"name", name}, {"type", 2}, {"size", 22}}; }

// An account with access; the locks, blocking and parameter views are
// missing (the peer answers ORA-00942 to any statement it was not given).
PeerJson oracle_answers() {
  // The top-queries statement is left out as well, which gives the last part of the test its
  // refusal.
  return PeerJson::array({
      {{"sql", perf::oracle::kAccessProbeSql},
       {"columns", PeerJson::array({oracle_number_column("COUNT(*)")})},
       {"rows", PeerJson::array({PeerJson::array({"1"})})}},
      {{"sql", perf::oracle::kProcessesSql},
       {"columns",
        PeerJson::array({oracle_number_column("SID"), oracle_number_column("SERIAL#"), oracle_text_column("USERNAME"),
                         oracle_text_column("OSUSER"), oracle_text_column("MACHINE"), oracle_text_column("STATUS"),
                         oracle_text_column("STATE"), oracle_text_column("WAIT_CLASS"), oracle_text_column("EVENT"),
                         oracle_number_column("SECONDS_IN_WAIT"), oracle_text_column("SQL_TEXT")})},
       {"rows", PeerJson::array({PeerJson::array({"27", "4711", "HR", "ann", "pc1", "ACTIVE", "WAITING", "Application",
                                                  "enq: TX - row lock contention", "5", "UPDATE emp SET sal = 1"})})}},
      {{"sql", perf::oracle::kConnectionStatsSql},
       {"columns",
        PeerJson::array({oracle_text_column("MAX_CONN"), oracle_number_column("TOTAL"), oracle_number_column("ACTIVE"),
                         oracle_number_column("IDLE"), oracle_number_column("WAITING")})},
       {"rows", PeerJson::array({PeerJson::array({"472", "5", "2", "3", "1"})})}},
  });
}

class OraclePerfRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    token = connect_with(window, oracle_peer_login(peer.port()));
    ASSERT_FALSE(token.empty());
  }
  Json data_of(const std::string& path) {
    const ClientResponse answer = window.call("GET", path, token);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return body_of(answer)["data"];
  }

  // The script is complete before the login and is not changed afterwards, unlike the SQL Server
  // one.
  tidewire::testing::OraclePeer peer{tidewire::testing::serving(oracle_answers())};
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(OraclePerfRoutes, SnapshotProcessesAndTopQueries) {
  const Json snapshot = data_of("/api/perf/snapshot");
  ASSERT_EQ(snapshot["processes"].size(), 1u) << snapshot.dump();
  // The pid joins SID and SERIAL#, because Oracle needs both to end a session: a SID can be used
  // again by a later one.
  EXPECT_EQ(snapshot["processes"][0]["pid"], "27,4711");
  // The wait class and the event are joined by a colon. The event may hold a colon itself, as
  // here, so only the first one separates them.
  EXPECT_EQ(snapshot["processes"][0]["wait_type"], "Application:enq: TX - row lock contention");
  EXPECT_EQ(snapshot["connection_stats"]["max_connections"], 472);
  // The blocking step's refusal is already told by the processes' area.
  EXPECT_EQ(areas_of(snapshot["permission_errors"]), (std::vector<std::string>{"locks", "server_params"}));
  // The grant names V_$PARAMETER because V$PARAMETER is a public synonym, and Oracle grants rights
  // on the view behind it.
  EXPECT_EQ(snapshot["permission_errors"][1]["grant_sql"], "GRANT SELECT ON V_$PARAMETER TO <user>;");

  const Json processes = data_of("/api/perf/processes");
  ASSERT_EQ(processes.size(), 1u) << processes.dump();
  EXPECT_EQ(processes[0]["pid"], "27,4711");

  const Json refused = data_of("/api/perf/top-queries");
  // Oracle answers ORA-00942 also when a view exists but the account may not see it, so the route
  // treats it as a missing right.
  EXPECT_EQ(refused["queries"], Json::array());
  EXPECT_EQ(refused["permission_error"]["area"], "top_queries");
  EXPECT_EQ(refused["permission_error"]["grant_sql"], "GRANT SELECT ON V_$SQLSTATS TO <user>;");
  const std::string top = perf::oracle::top_queries_sql(std::nullopt, kDefaultOrder, "desc");
  // Events of the earlier requests come first and are passed over. The loop ends only when the
  // built statement turns up unchanged.
  for (;;) {
    const PeerJson call = peer.event("call");
    if (call.contains("sql") && call["sql"] == top) break;
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
