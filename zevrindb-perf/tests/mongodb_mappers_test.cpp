/*
 * Checks the functions that turn MongoDB replies into processes, locks, connection figures and
 * parameters, along with the JSON member readers ji64 and jstr. No driver or server is involved:
 * JSON text is parsed by a small helper, passed to a mapper, and the resulting records are
 * compared. Much of the input is deliberately incomplete, mistyped or out of range, because the
 * mappers answer such fields with fallbacks instead of errors.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mongodb/mongodb_monitor.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::perf {
namespace {

using core::json::JsonValue;

// Uses EXPECT because the fatal ASSERT macros need a function returning void. Unparsable text
// therefore marks the test failed and yields a default value, which keeps the dereference from
// touching an error result.
JsonValue doc(std::string_view text) {
  auto parsed = core::json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : JsonValue();
}

// Maps a one-operation list and returns its process by value, as the parsed result dies with this
// function. If nothing was mapped, a default process is returned so that front() is never called
// on an empty list.
core::ActiveProcess one_process(std::string_view text) {
  const auto parsed = mongodb::parse_current_op({doc(text)});
  EXPECT_EQ(parsed.processes.size(), 1u) << text;
  return parsed.processes.empty() ? core::ActiveProcess{} : parsed.processes.front();
}

TEST(MongoMappers, LockWaitsNameTheFirstLockAndDefaultToCollection) {
  // The first three operations wait for a lock and the fourth does not, so four processes but
  // three locks come out, and for those three the indexes of both lists match.
  const auto parsed = mongodb::parse_current_op({
      doc(R"({"opid": 7, "waitingForLock": true, "active": true, "ns": "test.orders", "op": "update",
              "locks": {"Global": "w", "Database": "r"}})"),
      doc(R"({"opid": "shard1:8", "waitingForLock": true, "ns": "", "op": "query"})"),
      doc(R"({"opid": 9, "waitingForLock": true, "locks": {}, "ns": "test"})"),
      doc(R"({"opid": 10, "waitingForLock": false, "active": true, "locks": {"Global": "W"}})"),
  });
  ASSERT_EQ(parsed.processes.size(), 4u);
  ASSERT_EQ(parsed.locks.size(), 3u);

  EXPECT_EQ(parsed.processes[0].pid, "7");
  // Waiting takes precedence over "active": true, which the same operation also carries.
  EXPECT_EQ(parsed.processes[0].state, "waitingForLock");
  EXPECT_EQ(parsed.processes[0].wait_type, "Global");
  EXPECT_EQ(parsed.locks[0].pid, "7");
  EXPECT_EQ(parsed.locks[0].lock_type, "Global");
  EXPECT_EQ(parsed.locks[0].lock_mode, "W");  // whatever mode the server names
  EXPECT_EQ(parsed.locks[0].object, "test.orders");
  EXPECT_EQ(parsed.locks[0].status, "WAITING");
  EXPECT_EQ(parsed.locks[0].blocked_by, std::nullopt);

  EXPECT_EQ(parsed.processes[1].pid, "shard1:8");
  // The "Collection" default applies to the lock record only. The process keeps no wait type when
  // "locks" is absent or empty, so the two fields can differ for one operation.
  EXPECT_EQ(parsed.locks[1].lock_type, "Collection");
  // An empty namespace counts as absent, not as an object with an empty name.
  EXPECT_EQ(parsed.locks[1].object, std::nullopt);
  EXPECT_EQ(parsed.processes[1].wait_type, std::nullopt);
  EXPECT_EQ(parsed.locks[2].lock_type, "Collection");
  EXPECT_EQ(parsed.processes[2].wait_type, std::nullopt);

  EXPECT_EQ(parsed.processes[3].state, "active");
  // This operation holds a Global lock entry, but without waiting it gets neither a wait type nor
  // a lock record.
  EXPECT_EQ(parsed.processes[3].wait_type, std::nullopt);
}

TEST(MongoMappers, ProcessFieldsFollowTheirFallbacks) {
  struct Case {
    std::string operation;
    std::string user;
    std::string state;
    std::optional<std::string> database;
    std::optional<std::string> host;
    std::int64_t seconds;
  };
  // The user is sought in the first effective user, then in "user", then in a string "client",
  // then in "desc". An empty name counts as found, so "bob" loses in the first case. The database
  // is the namespace up to the dot, or the whole of it without one. Seconds come from secs_running
  // if present, else from whole microseconds divided down: 2500000 gives 2 and 999999 gives 0. A
  // fractional secs_running gives 0, and a non-boolean "active" reads as idle.
  const std::vector<Case> cases = {
      {R"({"effectiveUsers": [{"user": "", "db": "admin"}], "user": "bob", "active": true, "ns": "test.orders",
           "client": "10.0.0.1:5000", "secs_running": 4, "microsecs_running": 9000000})",
       "", "active", "test", "10.0.0.1:5000", 4},
      {R"({"effectiveUsers": [{"db": "admin"}], "user": "bob", "active": false, "ns": "plain",
           "microsecs_running": 2500000})",
       "bob", "idle", "plain", std::nullopt, 2},
      {R"({"effectiveUsers": [], "client": "10.0.0.2:1", "active": "yes", "secs_running": 1.5})", "10.0.0.2:1", "idle",
       std::nullopt, "10.0.0.2:1", 0},
      {R"({"desc": "conn12", "client": 5, "microsecs_running": 999999})", "conn12", "idle", std::nullopt, std::nullopt,
       0},
      {R"({"user": 42})", "42", "idle", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const auto process = one_process(c.operation);
    EXPECT_EQ(process.user, c.user);
    EXPECT_EQ(process.state, c.state);
    EXPECT_EQ(process.database, c.database);
    EXPECT_EQ(process.host, c.host);
    EXPECT_EQ(process.time_seconds, c.seconds);
    EXPECT_EQ(process.blocked_by, std::nullopt);
  }
  const auto orders = one_process(R"({"opid": 3, "ns": "test.orders", "op": "query"})");
  EXPECT_EQ(orders.database, "test");
  // The database keeps only the part before the dot, while info holds the full namespace.
  EXPECT_EQ(orders.info, "test.orders");
  EXPECT_EQ(orders.command, "query");
  EXPECT_EQ(one_process(R"({"opid": 3})").pid, "3");
  // A missing opid gives an empty id, and the operation is still listed.
  EXPECT_EQ(one_process(R"({"op": 1})").pid, "");
}

TEST(MongoMappers, CommandTextIsCutAt500BytesOnACharacterBoundary) {
  // {"c":"…"} is 8 bytes around the string.
  const auto with_string = [](std::string inner) {
    // The text is spliced into the JSON unescaped, so callers may pass only characters that need
    // no escaping.
    return one_process(R"({"command": {"c": ")" + inner + R"("}})").sql;
  };
  EXPECT_EQ(one_process(R"({"command": {}})").sql, std::nullopt);
  EXPECT_EQ(one_process(R"({"opid": 1})").sql, std::nullopt);
  // The command is written back as compact JSON with its members in their original order, so the
  // limit counts these bytes and not those of the reply.
  EXPECT_EQ(one_process(R"({"command": {"find": "orders", "filter": {"a": 1}}})").sql,
            R"({"find":"orders","filter":{"a":1}})");

  const std::string exact = *with_string(std::string(492, 'x'));
  EXPECT_EQ(exact.size(), 500u);  // at the limit: kept whole
  EXPECT_EQ(exact.back(), '}');

  const std::string cut = *with_string(std::string(493, 'x'));  // 501 bytes
  // The first 500 bytes are 6 of opening, 493 of text and the closing quote; only the brace is
  // lost. The ellipsis is added after the cut and adds three bytes, so a result can exceed 500.
  EXPECT_EQ(cut, R"({"c":")" + std::string(493, 'x') + "\"\u2026");
  EXPECT_EQ(cut.size(), 500u + 3u);

  // "é" (2 bytes) over bytes 499 and 500: cut before it, never through it.
  const std::string split = *with_string(std::string(493, 'x') + "\u00e9" + "yy");
  EXPECT_EQ(split, R"({"c":")" + std::string(493, 'x') + "\u2026");
  // The two-byte character starts at offset 499 and would end at 501, so the cut moves back to
  // 499.
  EXPECT_EQ(split.size(), 499u + 3u);
  // A 4-byte character from byte 498 to 501.
  const std::string emoji = *with_string(std::string(492, 'x') + "\U0001F600" + "y");
  // The character starts at offset 498 (6 + 492), so the cut backs up by two bytes, further than a
  // two-byte character would ever require.
  EXPECT_EQ(emoji, R"({"c":")" + std::string(492, 'x') + "\u2026");
}

TEST(MongoMappers, ServerStatusFiguresAndParameters) {
  const auto full = mongodb::parse_server_status(doc(R"({
      "version": "7.0.2", "uptime": 12.9, "storageEngine": {"name": "wiredTiger"},
      "mem": {"resident": 300, "virtual": 2000},
      "connections": {"current": 5, "available": 95, "active": 7, "maxIncomingConnections": 65536},
      "globalLock": {"currentQueue": {"total": 3}, "activeClients": {"total": 2}},
      "wiredTiger": {"cache": {"bytes currently in the cache": 5242880, "maximum bytes configured": 268435456}},
      "opcounters": {"insert": 10, "query": 20, "update": 30, "delete": 40, "command": 50}})"));
  // The server's own limit wins over current plus available, which would give 100.
  EXPECT_EQ(full.stats.max_connections, 65536);
  EXPECT_EQ(full.stats.current_connections, 5);
  EXPECT_EQ(full.stats.active_queries, 7);
  // Idle is current minus active, 5 - 7 = -2, held at zero.
  EXPECT_EQ(full.stats.idle_connections, 0);
  EXPECT_EQ(full.stats.waiting_on_locks, 3);
  std::vector<std::string> listed;
  for (const auto& p : full.params) {
    listed.push_back(p.name + "=" + p.value + "|" + p.category);
    EXPECT_TRUE(p.description.has_value()) << p.name;
  }
  // The order is part of the expectation. Uptime loses its fraction, and the cache sizes are bytes
  // divided by 1048576: 5242880 gives 5 and 268435456 gives 256.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "version=7.0.2|Server", "uptime_seconds=12|Server", "storage_engine=wiredTiger|Storage",
                        "mem_resident_mb=300|Memory", "mem_virtual_mb=2000|Memory", "connections_current=5|Connections",
                        "connections_available=95|Connections", "wiredtiger_cache_used_mb=5|Storage",
                        "wiredtiger_cache_max_mb=256|Storage", "opcounters_insert=10|Operations",
                        "opcounters_query=20|Operations", "opcounters_update=30|Operations",
                        "opcounters_delete=40|Operations", "opcounters_command=50|Operations"}));
  EXPECT_EQ(full.params[9].description, "Total insert operations since server start");

  // Without the optional sections, with 3.0 where an integer belongs.
  const auto bare = mongodb::parse_server_status(doc(R"({
      "uptime": -7.5, "storageEngine": {"name": 1}, "mem": {"virtual": 3.0},
      "connections": {"current": 5, "available": 95},
      "globalLock": {"activeClients": {"total": 2}},
      "wiredTiger": {"cache": {"bytes currently in the cache": 10, "maximum bytes configured": 0}}})"));
  // Without maxIncomingConnections the limit is 5 + 95 = 100, and without connections.active the
  // active count comes from globalLock, leaving 5 - 2 = 3 idle.
  EXPECT_EQ(bare.stats.max_connections, 100);
  EXPECT_EQ(bare.stats.active_queries, 2);
  EXPECT_EQ(bare.stats.idle_connections, 3);
  std::vector<std::string> names;
  for (const auto& p : bare.params) names.push_back(p.name + "=" + p.value);
  // Uptime truncates toward zero, so -7.5 gives -7. A storage engine name that is not a string
  // becomes "unknown", whereas a memory figure written as 3.0 is dropped, as are both cache sizes
  // when 10 bytes are used and the maximum is 0.
  EXPECT_EQ(names, (std::vector<std::string>{"uptime_seconds=-7", "storage_engine=unknown", "connections_current=5",
                                             "connections_available=95"}));

  // A section or value of the wrong type reads as zero. Uptime is still listed, and it comes first
  // because there is no version.
  const auto empty = mongodb::parse_server_status(doc(R"({"uptime": "long", "connections": 4})"));
  EXPECT_EQ(empty.stats.max_connections, 0);
  EXPECT_EQ(empty.params[0].name, "uptime_seconds");
  EXPECT_EQ(empty.params[0].value, "0");
  // Conversion and arithmetic must saturate: 1e300 does not fit 64 bits, the maximum plus 5 would
  // overflow, and so would the maximum minus the minimum. Plain signed overflow would be undefined
  // behaviour.
  const auto huge = mongodb::parse_server_status(doc(R"({"uptime": 1e300,
      "connections": {"current": 9223372036854775807, "available": 5, "active": -9223372036854775808}})"));
  EXPECT_EQ(huge.params[0].value, "9223372036854775807");
  EXPECT_EQ(huge.stats.max_connections, 9223372036854775807);
  EXPECT_EQ(huge.stats.idle_connections, 9223372036854775807);
}

TEST(MongoMappers, AuthErrorsAreRecognisedInAnyCase) {
  struct Case {
    const char* text;
    bool auth;
  };
  // The phrases may sit anywhere in the message. "permission denied" is not among them, so an
  // error with that wording is not treated as an authorisation failure.
  for (const Case& c : {Case{"Query failed: not authorized on admin to execute command", true},
                        Case{"NOT AUTHORIZED", true}, Case{"Unauthorized", true},
                        Case{"command requires authentication", true}, Case{"operation Not Allowed here", true},
                        Case{"permission denied", false}, Case{"connection refused", false}}) {
    EXPECT_EQ(mongodb::is_auth_error(c.text), c.auth) << c.text;
  }
}

TEST(JsonMembers, IntegersAndTextsOfMembers) {
  const JsonValue d = doc(R"({"i": 42, "f": 40000.0, "big": 9223372036854775808, "s": "\"q\"", "n": null,
                             "b": true, "o": {"a": [1, "x"]}, "neg": -5, "q": "plain"})");
  struct Case {
    const char* name;
    std::int64_t integer;
    std::string text;
  };
  // ji64 accepts only integers that fit 64 bits and gives 0 for the rest, so a result of 0 does
  // not prove the member exists. jstr returns strings decoded and without their outer quotes,
  // other values as JSON text with the number's spelling kept ("40000.0"), and an empty string for
  // a missing member.
  for (const Case& c :
       {Case{"i", 42, "42"}, Case{"f", 0, "40000.0"}, Case{"big", 0, "9223372036854775808"}, Case{"s", 0, "\"q\""},
        Case{"n", 0, "null"}, Case{"b", 0, "true"}, Case{"o", 0, R"({"a":[1,"x"]})"}, Case{"neg", -5, "-5"},
        Case{"q", 0, "plain"}, Case{"missing", 0, ""}}) {
    EXPECT_EQ(ji64(d, c.name), c.integer) << c.name;
    EXPECT_EQ(jstr(d, c.name), c.text) << c.name;
  }
  // Both readers look up members of objects only: "0" does not index into an array, and a bare
  // string has no members.
  EXPECT_EQ(ji64(doc("[1]"), "0"), 0);
  EXPECT_EQ(jstr(doc(R"("text")"), "x"), "");
}

}  // namespace
}  // namespace zevrindb::perf
