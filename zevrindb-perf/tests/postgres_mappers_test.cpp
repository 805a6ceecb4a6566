/*
 * Feeds hand-built text tables to the Postgres parse functions and checks the structures that come
 * out, with no server involved. Each table is a list of column names plus rows of strings, and the
 * cells are looked up by column name, so a row has to follow the order of its own column list. An
 * empty string plays the part of a missing value: optional fields come back as nullopt, numbers as
 * zero. The process tests share one column list; the other tests each build their own.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postgres/postgres_monitor.hpp"

namespace zevrindb::perf::postgres {
namespace {

// Rows in the process tests are written by position against this list, so adding or moving a name
// means changing each of those rows too. The two flag columns are left out on purpose: one test
// appends them, and another table checks what happens without them.
const std::vector<std::string> kProcessColumns = {
    "pid", "usename", "datname", "client_addr", "state", "wait_event_type", "wait_event", "duration_secs", "query"};

// The type decides whether there is a wait at all. "Lock" and "relation" join to "Lock:relation",
// and "Lock" with an empty event still gives "Lock:", while an empty type gives nullopt even
// though the event says "ClientRead".
TEST(PostgresProcesses, MapsEachRowWithItsWaitType) {
  struct Case {
    const char* name;
    std::string wait_event_type;
    std::string wait_event;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"lock on a relation", "Lock", "relation", "Lock:relation"},
      {"empty event keeps the colon", "Lock", "", "Lock:"},
      {"no type, no wait", "", "ClientRead", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third, eighth and ninth cells (datname, duration_secs, query) are empty, which is what
    // the checks for an absent database, zero seconds and absent SQL rest on.
    const TextTable table{kProcessColumns,
                          {{"101", "app", "", "10.0.0.1/32", "active", c.wait_event_type, c.wait_event, "", ""}}};
    const auto processes = parse_processes(table);
    // ASSERT rather than EXPECT, because the lines below index element 0 and must not run on an
    // empty list.
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].wait_type, c.expected);
    EXPECT_EQ(processes[0].pid, "101");
    EXPECT_EQ(processes[0].user, "app");
    EXPECT_EQ(processes[0].database, std::nullopt);
    EXPECT_EQ(processes[0].host, "10.0.0.1/32");
    // The single state cell fills both command and state.
    EXPECT_EQ(processes[0].command, "active");
    EXPECT_EQ(processes[0].state, "active");
    EXPECT_EQ(processes[0].time_seconds, 0);  // query_start NULL
    EXPECT_EQ(processes[0].sql, std::nullopt);
    // The table has no column for a blocker, so the field stays absent here.
    EXPECT_EQ(processes[0].blocked_by, std::nullopt);
  }
}

// The two flags as each driver writes a boolean; anything else leaves them
// unknown, so the page falls back to its own reading of the row.
TEST(PostgresProcesses, ReadsTheSystemAndKillFlags) {
  struct Case {
    const char* name;
    std::string cell;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"true", "true", true}, {"false", "false", false},  {"one", "1", true},
      {"zero", "0", false},   {"NULL", "", std::nullopt}, {"other text", "yes", std::nullopt},
  };
  // Works on a copy so that the shared list keeps its nine names. The flags go at the end, where
  // the two c.cell values of the row below line up with them.
  std::vector<std::string> columns = kProcessColumns;
  columns.insert(columns.end(), {"is_system", "can_kill"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextTable table{columns, {{"7", "app", "", "", "active", "", "", "1", "SELECT 1", c.cell, c.cell}}};
    const auto processes = parse_processes(table);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].system, c.expected);
    EXPECT_EQ(processes[0].killable, c.expected);
  }
  // A statement without the columns (another kind's list) says nothing.
  const auto plain = parse_processes(TextTable{kProcessColumns, {{"7", "app", "", "", "idle", "", "", "", ""}}});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].system, std::nullopt);
  EXPECT_EQ(plain[0].killable, std::nullopt);
}

TEST(PostgresParams, JoinsSettingAndUnitWithOneBlank) {
  // The second row has an empty unit and must give "100" with no trailing blank; its empty
  // description must become nullopt, not an empty string.
  const TextTable table{
      {"name", "setting", "unit", "short_desc", "category"},
      {{"shared_buffers", "4096", "kB", "Buffers.", "Memory"}, {"max_connections", "100", "", "", "Connections"}}};
  const auto params = parse_params(table);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].value, "4096 kB");
  EXPECT_EQ(params[0].description, "Buffers.");
  EXPECT_EQ(params[1].value, "100");
  EXPECT_EQ(params[1].description, std::nullopt);
  EXPECT_EQ(params[1].category, "Connections");
}

TEST(PostgresLocks, KeepsOptionalFieldsAbsentWhenEmpty) {
  const TextTable table{{"pid", "locktype", "mode", "object", "status", "blocked_by"},
                        {{"202", "relation", "AccessExclusiveLock", "orders", "WAITING", "101"},
                         {"203", "transactionid", "ShareLock", "", "WAITING", ""}}};
  const auto locks = parse_locks(table);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].object, "orders");
  EXPECT_EQ(locks[0].blocked_by, "101");
  EXPECT_EQ(locks[1].object, std::nullopt);
  EXPECT_EQ(locks[1].blocked_by, std::nullopt);
}

TEST(PostgresBlocking, GathersTheWaitersOfOneBlocker) {
  // The rows of blocker 101 are split by one of 102, so grouping has to go by pid and not by
  // neighbouring rows. For 101 the waits 5 and 9 give 9, not their sum of 14.
  const TextTable table{{"waiting_pid", "waiting_sql", "wait_time", "blocker_pid", "blocker_sql"},
                        {{"201", "update a", "5", "101", "lock a"},
                         {"301", "update b", "2", "102", ""},
                         {"202", "", "9", "101", "ignored: first row's text stays"}}};
  const auto chains = parse_blocking(table);
  ASSERT_EQ(chains.size(), 2u);
  // Picks the chains by pid, so the test holds whichever order they are returned in.
  const core::BlockingChain& first = chains[0].blocker_pid == "101" ? chains[0] : chains[1];
  const core::BlockingChain& second = chains[0].blocker_pid == "101" ? chains[1] : chains[0];
  EXPECT_EQ(first.blocker_sql, "lock a");
  EXPECT_EQ(first.blocked_pids, (std::vector<std::string>{"201", "202"}));
  // This list runs parallel to blocked_pids: the empty text of 202 keeps its slot as nullopt, so
  // that index 1 means the same waiter in both.
  EXPECT_EQ(first.blocked_sqls, (std::vector<std::optional<std::string>>{"update a", std::nullopt}));
  EXPECT_EQ(first.wait_time_seconds, 9);
  EXPECT_EQ(second.blocker_sql, std::nullopt);
  EXPECT_EQ(second.wait_time_seconds, 2);
}

TEST(PostgresConnectionStats, ReadsTheFirstRowAndCountsBadCellsAsZero) {
  const std::vector<std::string> columns = {"max_conn", "total", "active", "idle", "idle_in_txn", "waiting_on_lock"};
  // "abc" is not a number and counts as 0, while "+2" reads as 2. The second row is all ones, so
  // any figure taken from it would show up in the checks.
  const auto stats =
      parse_connection_stats({columns, {{"abc", "12", "3", "8", "1", "+2"}, {"1", "1", "1", "1", "1", "1"}}});
  EXPECT_EQ(stats.max_connections, 0);
  EXPECT_EQ(stats.current_connections, 12);
  EXPECT_EQ(stats.active_queries, 3);
  EXPECT_EQ(stats.idle_connections, 8);
  EXPECT_EQ(stats.waiting_on_locks, 2);

  // A result without rows still yields a structure whose figures can be read, not an error.
  const auto none = parse_connection_stats({columns, {}});
  EXPECT_EQ(none.max_connections + none.current_connections + none.active_queries + none.idle_connections +
                none.waiting_on_locks,
            0);
}

}  // namespace
}  // namespace zevrindb::perf::postgres
