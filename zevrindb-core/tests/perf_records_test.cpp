/*
 * Pins the exact compact JSON of the performance records, byte for byte, so that key names, key
 * order and number forms cannot drift unnoticed. Each record is filled by position, passed to the
 * JSON writer and compared with a literal text. The cases centre on absent values: most optional
 * members drop their key, while some places write null instead. Because the records are built by
 * position, reordering members of a struct changes what these initialisers mean.
 */
#include <gtest/gtest.h>

#include "zevrindb/core/entities/perf.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

// The absent start time leaves no key at all, whereas empty lists are still written as []. Once
// set, it comes after permission_errors, at the end of the object.
TEST(PerfRecordsTest, SnapshotLeavesOutTheStatisticsStartWhenAbsent) {
  PerfSnapshot snapshot;
  snapshot.connection_stats = ConnectionStats{100, 12, 3, 9, 1};
  EXPECT_EQ(json::to_compact(snapshot),
            R"({"processes":[],"locks":[],"blocking_chains":[],"server_params":[],"connection_stats":)"
            R"({"max_connections":100,"current_connections":12,"active_queries":3,"idle_connections":9,)"
            R"("waiting_on_locks":1},"permission_errors":[]})");
  snapshot.stats_collected_since = "2024-05-01T00:00:00Z";
  snapshot.permission_errors.push_back(
      PermissionError{"locks", "permission denied", "pg_monitor", "GRANT pg_monitor TO app;"});
  EXPECT_EQ(json::to_compact(snapshot),
            R"({"processes":[],"locks":[],"blocking_chains":[],"server_params":[],"connection_stats":)"
            R"({"max_connections":100,"current_connections":12,"active_queries":3,"idle_connections":9,)"
            R"("waiting_on_locks":1},"permission_errors":[{"area":"locks","message":"permission denied",)"
            R"("required_privilege":"pg_monitor","grant_sql":"GRANT pg_monitor TO app;"}],)"
            R"("stats_collected_since":"2024-05-01T00:00:00Z"})");
}

TEST(PerfRecordsTest, OptionalKeysAppearOnlyWhenPresent) {
  // The empty braces stand for absent optionals: database, host, sql, wait_type, blocked_by and
  // info all vanish from the text, and the remaining keys keep their order.
  ActiveProcess process{"42", "app", {}, {}, "Query", "active", 5, {}, {}, {}, {}};
  EXPECT_EQ(json::to_compact(process),
            R"({"pid":"42","user":"app","command":"Query","state":"active","time_seconds":5})");
  process = ActiveProcess{"42", "app", "db", "10.0.0.1", "Query", "active", 5, "SELECT 1", "Lock", "7", "x"};
  EXPECT_EQ(json::to_compact(process),
            R"({"pid":"42","user":"app","database":"db","host":"10.0.0.1","command":"Query","state":"active",)"
            R"("time_seconds":5,"sql":"SELECT 1","wait_type":"Lock","blocked_by":"7","info":"x"})");

  EXPECT_EQ(json::to_compact(LockInfo{"7", "relation", "AccessShareLock", {}, "granted", {}}),
            R"({"pid":"7","lock_type":"relation","lock_mode":"AccessShareLock","status":"granted"})");
  EXPECT_EQ(json::to_compact(LockInfo{"7", "relation", "RowExclusiveLock", "orders", "waiting", "3"}),
            R"({"pid":"7","lock_type":"relation","lock_mode":"RowExclusiveLock","object":"orders",)"
            R"("status":"waiting","blocked_by":"3"})");

  // Absence has two forms here. The blocker's missing SQL drops its key, but a missing entry
  // inside blocked_sqls becomes null, so the list keeps its length and the second entry still
  // lines up with pid 8.
  EXPECT_EQ(json::to_compact(BlockingChain{"3", {}, {"7", "8"}, {"UPDATE t SET a = 1", std::nullopt}, 30}),
            R"({"blocker_pid":"3","blocked_pids":["7","8"],"blocked_sqls":["UPDATE t SET a = 1",null],)"
            R"("wait_time_seconds":30})");
  EXPECT_EQ(json::to_compact(ServerParam{"work_mem", "4MB", {}, "Memory"}),
            R"({"name":"work_mem","value":"4MB","category":"Memory"})");
  EXPECT_EQ(json::to_compact(ServerParam{"work_mem", "4MB", "Sort memory", "Memory"}),
            R"({"name":"work_mem","value":"4MB","description":"Sort memory","category":"Memory"})");
}

TEST(PerfRecordsTest, KillSampleAndTopQueryForms) {
  EXPECT_EQ(json::to_compact(KillResult{"42", true, "terminated"}),
            R"({"pid":"42","success":true,"message":"terminated"})");
  // Unlike the optionals above, both members here keep their keys and are written as null when
  // absent.
  EXPECT_EQ(json::to_compact(QuerySampleResult{}), R"({"sql":null,"reason":null})");
  EXPECT_EQ(json::to_compact(QuerySampleResult{"SELECT 1", {}}), R"({"sql":"SELECT 1","reason":null})");

  // Floating members keep a fraction even for whole values, so 5.0 is written as 5.0 and not 5,
  // while counters are plain integers and a zero counter is still written.
  TopQuery query{"abc", "SELECT ?", 10, 5.0, 0.5, 1.25, 100, 10, 0, 2, {}};
  EXPECT_EQ(json::to_compact(query),
            R"({"digest":"abc","sql_text":"SELECT ?","call_count":10,"total_exec_ms":5.0,"avg_exec_ms":0.5,)"
            R"("max_exec_ms":1.25,"rows_examined":100,"rows_sent":10,"no_index_used":0,"no_good_index_used":2})");
  query.last_seen = "2024-05-01 12:00:00";
  EXPECT_TRUE(json::to_compact(query).ends_with(R"("no_good_index_used":2,"last_seen":"2024-05-01 12:00:00"})"));
}

}  // namespace
}  // namespace zevrindb::core
