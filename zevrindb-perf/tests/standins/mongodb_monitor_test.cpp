// The MongoDB monitor through the real driver against a private MongoDB
// stand-in, whose request log shows every command the monitor sent.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mongo_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::perf {
namespace {

using nlohmann::json;
using zevrindb::testing::run_sync;

constexpr std::string_view kNotAuthorized = "not authorized on admin to execute command";

class MongoMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::shared_ptr<const core::DatabaseDriver>(
        mongo_test::open_driver(mongo_test::info_for(standin.port(), "test")));
    // Opening the driver may itself put commands in the request log; clearing it lets sent() start
    // from the test's own first call.
    clear();
  }
  void clear() const { standin.control({{"op", "clear"}}); }
  void operations(const std::string& extended_json) const {
    standin.control({{"op", "currentop"}, {"operations", extended_json}});
  }
  void reply(const std::string& command, const std::string& document, bool raw = false) const {
    standin.control({{"op", "reply"}, {"command", command}, {"reply", document}, {"raw", raw}});
  }
  // The names of the commands received since the last clear, handshakes left out.
  std::vector<std::string> sent() const {
    std::vector<std::string> names;
    for (const json& request : standin.requests()) {
      const std::string name = request["command"];
      // The driver sends these on its own, for its handshakes, its background watch of the server
      // and its shutdown. Left in, they would make the exact comparisons of command lists depend
      // on timing.
      if (name != "hello" && name != "isMaster" && name != "ismaster" && name != "endSessions") names.push_back(name);
    }
    return names;
  }

  // Declared before the driver and so destroyed after it, which lets the driver close its
  // connections while the server still exists.
  mongo_test::StandIn standin;
  std::shared_ptr<const core::DatabaseDriver> driver;
  PerformanceManager monitor() const { return PerformanceManager(driver); }
};

TEST_F(MongoMonitor, SnapshotReadsOperationsLocksAndServerStatus) {
  // The first operation has its fields filled in, the second waits without a locks document and
  // has a command long enough to be cut, and the third is inactive with no user and an empty
  // command. Ids and run times also come in different forms: plain and 64-bit, microseconds and
  // whole seconds.
  operations(R"([
    {"opid": 11, "active": true, "op": "update", "ns": "test.orders", "waitingForLock": true,
     "locks": {"Global": "w", "Database": "w"}, "client": "10.1.1.1:4000",
     "effectiveUsers": [{"user": "ann", "db": "admin"}],
     "microsecs_running": {"$numberLong": "2500000"}, "command": {"update": "orders", "u": "x"}},
    {"opid": {"$numberLong": "12"}, "active": true, "op": "query", "ns": "test", "waitingForLock": true,
     "secs_running": 9, "command": {"find": "t", "filter": {"big": ")" +
             std::string(480, 'z') + R"("}}},
    {"opid": 13, "active": false, "op": "command", "ns": "other.$cmd", "desc": "conn7", "command": {}}
  ])");
  reply("serverStatus", R"({"version": "7.0.2", "uptime": 12.9, "storageEngine": {"name": "wiredTiger"},
      "connections": {"current": 5, "available": 95, "active": 7},
      "globalLock": {"currentQueue": {"total": 1}},
      "wiredTiger": {"cache": {"bytes currently in the cache": 2097152, "maximum bytes configured": 1073741824}},
      "opcounters": {"insert": 1, "query": 2, "update": 3, "delete": 4, "command": 5}})");

  const auto snapshot = run_sync(monitor().get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_TRUE(snapshot->permission_errors.empty());
  EXPECT_TRUE(snapshot->blocking_chains.empty());
  EXPECT_EQ(snapshot->stats_collected_since, std::nullopt);

  ASSERT_EQ(snapshot->processes.size(), 3u);
  const core::ActiveProcess& waiting = snapshot->processes[0];
  EXPECT_EQ(waiting.pid, "11");
  EXPECT_EQ(waiting.user, "ann");
  EXPECT_EQ(waiting.state, "waitingForLock");
  // The locks document lists Global and Database; Global is the expected wait type, and the
  // operation gives one lock row below, not one per entry.
  EXPECT_EQ(waiting.wait_type, "Global");
  EXPECT_EQ(waiting.database, "test");
  EXPECT_EQ(waiting.info, "test.orders");
  EXPECT_EQ(waiting.host, "10.1.1.1:4000");
  // 2500000 microseconds are 2.5 seconds, cut down to 2 and not rounded. The next operation has
  // only secs_running, whose 9 is taken as it is.
  EXPECT_EQ(waiting.time_seconds, 2);
  EXPECT_EQ(waiting.sql, R"({"update":"orders","u":"x"})");
  EXPECT_EQ(snapshot->processes[1].pid, "12");
  EXPECT_EQ(snapshot->processes[1].database, "test");
  EXPECT_EQ(snapshot->processes[1].time_seconds, 9);
  // 29 bytes before the string and 3 after: 512 in all.
  EXPECT_EQ(snapshot->processes[1].sql, R"({"find":"t","filter":{"big":")" + std::string(471, 'z') + "\u2026");
  EXPECT_EQ(snapshot->processes[2].user, "conn7");
  EXPECT_EQ(snapshot->processes[2].state, "idle");
  EXPECT_EQ(snapshot->processes[2].sql, std::nullopt);

  // The two operations with waitingForLock give the lock rows. The mode w comes out in upper case,
  // and the second operation, which names no locks, is listed under Collection.
  ASSERT_EQ(snapshot->locks.size(), 2u);
  EXPECT_EQ(snapshot->locks[0].lock_type, "Global");
  EXPECT_EQ(snapshot->locks[0].lock_mode, "W");
  EXPECT_EQ(snapshot->locks[0].status, "WAITING");
  EXPECT_EQ(snapshot->locks[1].pid, "12");
  EXPECT_EQ(snapshot->locks[1].lock_type, "Collection");

  const core::ConnectionStats& stats = snapshot->connection_stats;
  // The limit is current plus available, 5 + 95 = 100. Idle would be 5 - 7 = -2 and is held at 0.
  // The 1 waiting on locks is the queue total from the status, not the two waiting operations.
  EXPECT_EQ(stats.max_connections, 100);
  EXPECT_EQ(stats.current_connections, 5);
  EXPECT_EQ(stats.active_queries, 7);
  EXPECT_EQ(stats.idle_connections, 0);
  EXPECT_EQ(stats.waiting_on_locks, 1);
  std::vector<std::string> params;
  for (const auto& p : snapshot->server_params) params.push_back(p.name + "=" + p.value);
  // Uptime 12.9 is cut to 12, and the cache sizes are divided by 1048576: 2097152 bytes become 2
  // and 1073741824 become 1024.
  EXPECT_EQ(params,
            (std::vector<std::string>{"version=7.0.2", "uptime_seconds=12", "storage_engine=wiredTiger",
                                      "connections_current=5", "connections_available=95", "wiredtiger_cache_used_mb=2",
                                      "wiredtiger_cache_max_mb=1024", "opcounters_insert=1", "opcounters_query=2",
                                      "opcounters_update=3", "opcounters_delete=4", "opcounters_command=5"}));

  // Two commands, both against admin; the limit came with the status.
  EXPECT_EQ(sent(), (std::vector<std::string>{"aggregate", "serverStatus"}));
  const json requests = standin.requests();
  for (const json& request : requests) {
    if (request["command"] == "aggregate") {
      // MongoDB accepts $currentOp only on the admin database and in an aggregate without a
      // collection, hence the 1 in place of a name.
      EXPECT_EQ(request["db"], "admin");
      EXPECT_EQ(request["body"]["aggregate"], 1);
      EXPECT_EQ(request["body"]["pipeline"][0]["$currentOp"], (json{{"allUsers", true}, {"idleConnections", false}}));
      EXPECT_EQ(request["body"]["pipeline"][1]["$match"]["ns"]["$nin"],
                (json::array({"", "admin.$cmd", "local.oplog.rs"})));
    }
    if (request["command"] == "serverStatus") {
      EXPECT_EQ(request["db"], "admin");
    }
  }
}

TEST_F(MongoMonitor, MissingRightsBecomeNoticesAndTheLimitComesFromGetParameter) {
  // Code 13 is MongoDB's Unauthorized. The aggregate failure still applies to the get_processes
  // call at the end of the test.
  standin.fail("aggregate", 13, std::string(kNotAuthorized) + " { aggregate: 1 }");
  standin.fail("serverStatus", 13, std::string(kNotAuthorized) + " { serverStatus: 1 }");
  // With serverStatus refused there is no current and available to add up, so the limit has to be
  // asked for separately.
  reply("getParameter", R"({"maxIncomingConnections": 838})");

  const auto snapshot = run_sync(monitor().get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->permission_errors.size(), 2u);
  EXPECT_EQ(snapshot->permission_errors[0].area, "processes");
  EXPECT_EQ(snapshot->permission_errors[0].required_privilege, "clusterMonitor or inprog privilege");
  EXPECT_NE(snapshot->permission_errors[0].message.find(kNotAuthorized), std::string::npos)
      << snapshot->permission_errors[0].message;
  EXPECT_EQ(snapshot->permission_errors[1].area, "server_status");
  EXPECT_EQ(snapshot->permission_errors[1].required_privilege, "serverStatus privilege or clusterMonitor role");
  for (const auto& notice : snapshot->permission_errors) {
    EXPECT_EQ(notice.grant_sql, "db.grantRolesToUser('<user>', ['clusterMonitor'])");
  }
  EXPECT_TRUE(snapshot->processes.empty());
  EXPECT_TRUE(snapshot->locks.empty());
  EXPECT_TRUE(snapshot->server_params.empty());
  EXPECT_EQ(snapshot->connection_stats.max_connections, 838);
  EXPECT_EQ(snapshot->connection_stats.current_connections, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"aggregate", "serverStatus", "getParameter"}));
  const auto asked = standin.requests_named("getParameter");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["db"], "admin");
  EXPECT_EQ(asked[0]["body"]["maxIncomingConnections"], 1);

  // The plain process list has no place for a notice, so the refusal turns into an empty list and
  // one warning. The capture starts here to keep the snapshot's log lines out of the count.
  core::logging::LogCapture capture;
  const auto processes = run_sync(monitor().get_processes());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());
  const auto events = capture.events("zevrindb_perf::mongodb");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Warn);
  EXPECT_EQ(events[0].message, "MongoDB currentOp permission denied");
  EXPECT_EQ(events[0].field("area"), "processes");
}

TEST_F(MongoMonitor, OtherFailuresAreLoggedAndLeaveTheirSectionEmpty) {
  // This error is not read as a missing right, so it ends in a log line and not in a permission
  // notice.
  standin.fail("serverStatus", 8000, "the status is broken");
  // A limit that is not a number counts as 0 and adds no log line of its own, as the single event
  // below shows.
  reply("getParameter", R"({"maxIncomingConnections": "many"})");
  core::logging::LogCapture capture;
  const auto snapshot = run_sync(monitor().get_snapshot());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->permission_errors.empty());
  EXPECT_EQ(snapshot->processes.size(), 2u);  // the stand-in's own two operations
  EXPECT_TRUE(snapshot->server_params.empty());
  EXPECT_EQ(snapshot->connection_stats.max_connections, 0);
  const auto events = capture.events("zevrindb_perf::mongodb");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "MongoDB perf command failed");
  EXPECT_EQ(events[0].field("area"), "server_status");
  EXPECT_NE(events[0].field("error").value_or("").find("the status is broken"), std::string::npos);

  standin.fail("aggregate", 8000, "cursor trouble");
  const auto processes = run_sync(monitor().get_processes());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());
}

TEST_F(MongoMonitor, KillSendsTheIdInDecimalAndReadsTheReply) {
  // The id is parsed as an integer: the plus sign is gone from the message and from the command,
  // which carries the number 42, while pid repeats the text as it was given.
  const auto killed = run_sync(monitor().kill_process("+42"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->pid, "+42");
  EXPECT_TRUE(killed->success);
  EXPECT_EQ(killed->message, "Operation 42 kill signal sent");
  auto sent_kills = standin.requests_named("killOp");
  ASSERT_EQ(sent_kills.size(), 1u);
  EXPECT_EQ(sent_kills[0]["db"], "admin");
  EXPECT_EQ(sent_kills[0]["body"]["killOp"], 1);
  EXPECT_EQ(sent_kills[0]["body"]["op"], 42);

  reply("killOp", R"({"ok": 0, "errmsg": "op 7 not found", "code": 8000})");
  const auto refused = run_sync(monitor().kill_process("7"));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  // The driver reports a reply with ok 0 as its failure, errmsg included.
  EXPECT_EQ(refused->message, "Query failed: Command failed: op 7 not found");

  reply("killOp", R"({"info": "nothing to say"})", true);
  // A reply with neither ok nor errmsg gives the fixed text. The negative id passes the integer
  // check, unlike abc below.
  const auto silent = run_sync(monitor().kill_process("-3"));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->pid, "-3");
  EXPECT_FALSE(silent->success);
  EXPECT_EQ(silent->message, "killOp failed");

  // The log still holds the kills above; without this the check that abc sent no killOp would fail
  // on them.
  clear();
  const auto invalid = run_sync(monitor().kill_process("abc"));
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(invalid->success);
  EXPECT_EQ(invalid->message, "Invalid MongoDB opId 'abc': must be an integer");
  EXPECT_TRUE(standin.requests_named("killOp").empty());
}

}  // namespace
}  // namespace zevrindb::perf
