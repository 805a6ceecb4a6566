/*
 * Feeds small hand-written text tables to the functions that turn MySQL result rows into the core
 * performance types, and checks the fields that come out. No driver or server takes part, so what
 * fails here lies in the reading of cells or in the ordering of rows. Tables are built as a list
 * of headings followed by rows of text cells, and a cell is found by its heading. The tests share
 * no state and can run in any order. Much of the weight is on odd input: empty cells, text in
 * number columns, repeated names and missing rows.
 */
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/mysql_monitor.hpp"

namespace zevrindb::perf::mysql {
namespace {

// Puts the two headings of a status listing over the given rows, so a case needs to spell out only
// name and value pairs.
TextTable status(std::vector<std::vector<std::string>> rows) { return {{"Variable_name", "Value"}, std::move(rows)}; }

TEST(MysqlConnectionStats, IdleIsConnectedLessRunningAndNeverNegative) {
  struct Case {
    const char* name;
    TextTable table;
    std::int64_t current, active, idle;
  };
  // Idle is connected less running, held at zero: 12 - 3 gives 9, while 0 - 3 gives 0 and not -3.
  // A name in another case is not found and counts as 0, and of two rows with one name the first
  // is used, so 5 wins over 7.
  const std::vector<Case> cases = {
      {"both", status({{"Threads_connected", "12"}, {"Threads_running", "3"}, {"Aborted_connects", "9"}}), 12, 3, 9},
      {"only running", status({{"Threads_running", "3"}}), 0, 3, 0},
      {"names are case-sensitive", status({{"threads_connected", "12"}, {"Threads_running", "3"}}), 0, 3, 0},
      {"first row wins", status({{"Threads_connected", "5"}, {"Threads_connected", "7"}}), 5, 0, 5},
      {"nothing", status({}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::ConnectionStats stats = connection_stats(c.table);
    EXPECT_EQ(stats.current_connections, c.current);
    EXPECT_EQ(stats.active_queries, c.active);
    EXPECT_EQ(stats.idle_connections, c.idle);
    // None of these tables carries a connection limit, so the field has to stay at zero.
    EXPECT_EQ(stats.max_connections, 0);
  }
}

TEST(MysqlConnectionStats, ValuesReadAsStrictIntegers) {
  struct Case {
    std::string text;
    std::int64_t value;
  };
  // A value is one optional sign followed by digits up to the end of the text. Spaces, trailing
  // letters, a second sign or a bare sign make the whole value 0, so "12a" does not read as 12.
  // The largest 64-bit integer still reads, and one more gives 0 instead of wrapping or stopping
  // at the limit.
  const std::vector<Case> cases = {{"+42", 42},
                                   {"-7", -7},
                                   {"", 0},
                                   {"+", 0},
                                   {"-", 0},
                                   {"12a", 0},
                                   {" 12", 0},
                                   {"12 ", 0},
                                   {"+-1", 0},
                                   {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                   {"9223372036854775808", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status_value(status({{"Threads_running", c.text}}), "Threads_running"), c.value);
  }
}

TEST(MysqlProcesses, MapRowsAndCountLockWaitersByState) {
  const TextTable table{
      {"ID", "USER", "HOST", "DB", "COMMAND", "TIME", "STATE", "INFO"},
      {{"7", "app", "10.0.0.2:5123", "shop", "Query", "31", "Waiting for table metadata lock", "SELECT * FROM orders"},
       {"8", "app", "", "", "Sleep", "x", "", ""},
       {"9", "app", "h", "d", "Query", "1", "Locked", "UPDATE t SET a = 1"},
       {"10", "app", "h", "d", "Daemon", "1", "Waiting on empty queue", ""},
       {"11", "app", "h", "d", "Query", "1", "Sending data", "SELECT 1"}}};
  const auto processes = parse_processes(table);
  // The checks below index into the list, so a wrong count has to end the test here.
  ASSERT_EQ(processes.size(), 5u);
  const core::ActiveProcess& first = processes[0];
  EXPECT_EQ(first.pid, "7");
  EXPECT_EQ(first.user, "app");
  EXPECT_EQ(first.host, "10.0.0.2:5123");
  EXPECT_EQ(first.database, "shop");
  EXPECT_EQ(first.command, "Query");
  EXPECT_EQ(first.time_seconds, 31);
  EXPECT_EQ(first.sql, "SELECT * FROM orders");
  // The lock wait in STATE is not copied to wait_type; for these rows it shows only in the state
  // text, which lock_waiters goes by.
  EXPECT_EQ(first.wait_type, std::nullopt);
  // Empty HOST, DB and INFO cells become absent values, but an empty STATE stays an empty string.
  // The TIME cell "x" is no integer and reads as 0.
  const core::ActiveProcess& sleeping = processes[1];
  EXPECT_EQ(sleeping.host, std::nullopt);
  EXPECT_EQ(sleeping.database, std::nullopt);
  EXPECT_EQ(sleeping.sql, std::nullopt);
  EXPECT_EQ(sleeping.state, "");
  EXPECT_EQ(sleeping.time_seconds, 0);
  EXPECT_EQ(lock_waiters(processes), 3);  // metadata lock, Locked, Waiting on empty queue
  EXPECT_EQ(lock_waiters({}), 0);
}

TEST(MysqlLocks, ObjectIsSchemaDotNameWhenNamed) {
  const TextTable table{
      {"ENGINE_TRANSACTION_ID", "OBJECT_SCHEMA", "OBJECT_NAME", "LOCK_TYPE", "LOCK_MODE", "LOCK_STATUS", "THREAD_ID"},
      {{"1", "shop", "orders", "TABLE", "IX", "GRANTED", "48"},
       {"2", "shop", "", "RECORD", "X", "WAITING", "49"},
       {"3", "", "orphans", "TABLE", "IS", "GRANTED", "50"}}};
  const auto locks = parse_locks(table);
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].pid, "48");
  EXPECT_EQ(locks[0].lock_type, "TABLE");
  EXPECT_EQ(locks[0].lock_mode, "IX");
  EXPECT_EQ(locks[0].status, "GRANTED");
  EXPECT_EQ(locks[0].object, "shop.orders");
  // The name decides whether there is an object: a schema without a name gives none, while a name
  // without a schema keeps its leading dot, as in ".orphans" below.
  EXPECT_EQ(locks[1].object, std::nullopt);
  EXPECT_EQ(locks[2].object, ".orphans");
  EXPECT_EQ(locks[0].blocked_by, std::nullopt);
}

TEST(MysqlBlocking, OneChainPerBlockerWithItsLongestWait) {
  // Four waiting rows with three distinct blocking_pid values: "20" twice, "30" once and the empty
  // text once.
  const TextTable table{{"waiting_pid", "waiting_sql", "wait_time", "blocking_pid", "blocking_sql"},
                        {{"21", "UPDATE a", "5", "20", "LOCK first"},
                         {"22", "", "12", "20", "LOCK second"},
                         {"31", "DELETE b", "x", "30", ""},
                         {"41", "SELECT c", "1", "", ""}}};
  auto chains = parse_blocking(table);
  ASSERT_EQ(chains.size(), 3u);
  // Sorting by pid makes the test independent of the order in which chains are returned. As text,
  // "" comes before "20" and "20" before "30", which fixes the indexes used below.
  std::sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.blocker_pid < b.blocker_pid; });
  // A row without a blocker pid is not dropped; it forms a chain of its own under the empty pid.
  EXPECT_EQ(chains[0].blocker_pid, "");
  const core::BlockingChain& twenty = chains[1];
  EXPECT_EQ(twenty.blocker_pid, "20");
  // The blocker's statement comes from the first row of the chain; "LOCK second" from the later
  // row does not replace it.
  EXPECT_EQ(twenty.blocker_sql, "LOCK first");
  EXPECT_EQ(twenty.blocked_pids, (std::vector<std::string>{"21", "22"}));
  // Entry i here belongs to entry i of blocked_pids, so a waiter without a statement must hold its
  // place with an absent value. The wait is the larger of 5 and 12, not the last or the sum.
  EXPECT_EQ(twenty.blocked_sqls, (std::vector<std::optional<std::string>>{"UPDATE a", std::nullopt}));
  EXPECT_EQ(twenty.wait_time_seconds, 12);
  EXPECT_EQ(chains[2].blocker_sql, std::nullopt);
  EXPECT_EQ(chains[2].wait_time_seconds, 0);
}

TEST(MysqlParams, CategoriesFollowTheFirstMatchingGroup) {
  struct Case {
    const char* name;
    const char* category;
  };
  // Several names would fit more than one group, so the order of the checks matters.
  // lock_wait_timeout belongs to connections although it contains "lock", and thread_cache_size
  // does too although table_open_cache counts as memory. Moving a group in categorize_param can
  // change these results.
  const std::vector<Case> cases = {
      {"max_connections", "connections"},
      {"wait_timeout", "connections"},
      {"interactive_timeout", "connections"},
      {"lock_wait_timeout", "connections"},
      {"innodb_lock_wait_timeout", "connections"},
      {"thread_cache_size", "connections"},
      {"innodb_buffer_pool_size", "memory"},
      {"tmp_table_size", "memory"},
      {"max_heap_table_size", "memory"},
      {"sort_buffer_size", "memory"},
      {"join_buffer_size", "memory"},
      {"table_open_cache", "memory"},
      {"innodb_log_file_size", "io"},
      {"innodb_io_capacity", "io"},
      {"max_allowed_packet", "general"},
      {"innodb_table_locks", "locks"},
      {"binlog_format", "io"},
      {"version", "io"},
      {"sql_mode", "general"},
      {"Max_Packet", "general"},
  };
  for (const Case& c : cases) EXPECT_EQ(categorize_param(c.name), c.category) << c.name;

  const auto params = parse_params({{"Variable_name", "Value"}, {{"wait_timeout", "28800"}}});
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].name, "wait_timeout");
  EXPECT_EQ(params[0].value, "28800");
  EXPECT_EQ(params[0].category, "connections");
  EXPECT_EQ(params[0].description, std::nullopt);
}

TEST(MysqlDigests, OnlyHexDigitsAreDigests) {
  // Both letter cases pass and no fixed length is asked for: a single "0" is enough, but the empty
  // text is not.
  for (const char* good : {"3fA9", "0", "ABCDEF0123456789abcdef"}) EXPECT_TRUE(is_valid_digest(good)) << good;
  for (const char* bad : {"", "3fg9", "3f 9", "3f'9", "\xc3\xa9", "0x12"}) EXPECT_FALSE(is_valid_digest(bad)) << bad;
}

TEST(MysqlTimers, PicosecondsBecomeMilliseconds) {
  // One millisecond is 1,000,000,000 picoseconds, so 2,500,000,000 gives 2.5 and 1,000,000 gives
  // 0.001. Exponents and a leading plus sign are accepted.
  EXPECT_DOUBLE_EQ(picoseconds_to_ms("2500000000"), 2.5);
  EXPECT_DOUBLE_EQ(picoseconds_to_ms("1.5e9"), 1.5);
  EXPECT_DOUBLE_EQ(picoseconds_to_ms("+1000000"), 0.001);
  // Words such as "inf" and "nan" are refused although common number parsers take them, so no
  // total or average can turn non-finite through them.
  for (const char* bad : {"abc", "", "inf", "nan", "12ms", " 1"}) EXPECT_DOUBLE_EQ(picoseconds_to_ms(bad), 0.0) << bad;
}

TEST(MysqlConsumers, EnabledIsYesInAnyCase) {
  const TextTable table{{"NAME", "ENABLED"},
                        {{"events_statements_history", "yes"},
                         {"events_statements_history_long", "Y"},
                         {"events_statements_history", "NO"},
                         {"other", "YES"}}};
  EXPECT_TRUE(check_history_consumers(table, "events_statements_history"));  // the first row decides
  // Only the full word counts, so "Y" is not enabled. A consumer that is not listed is treated as
  // disabled as well.
  EXPECT_FALSE(check_history_consumers(table, "events_statements_history_long"));
  EXPECT_FALSE(check_history_consumers(table, "missing"));
  for (const char* word : {"Yes", "yEs"}) {
    EXPECT_TRUE(check_history_consumers({{"NAME", "ENABLED"}, {{"c", word}}}, "c")) << word;
  }
  EXPECT_FALSE(check_history_consumers({{"NAME", "ENABLED"}, {{"c", "YES "}}}, "c"));
}

TEST(MysqlTopQueries, RowsAreInTheOrderAskedForWhateverOrderTheyCameIn) {
  // Sets just the digest and the two fields that the cases sort by; the others keep their
  // defaults.
  const auto made = [](std::string digest, std::int64_t calls, double total) {
    core::TopQuery q;
    q.digest = std::move(digest);
    q.call_count = calls;
    q.total_exec_ms = total;
    return q;
  };
  const auto digests = [](const std::vector<core::TopQuery>& queries) {
    std::vector<std::string> out;
    for (const auto& q : queries) out.push_back(q.digest);
    return out;
  };
  // As the server can hand them back when counts move while it sorts.
  const std::vector<core::TopQuery> came = {made("a", 5, 1.0), made("b", 7, 3.0), made("c", 5, 2.0)};
  // With counts a=5, b=7, c=5, descending gives b first and then a before c, because equal rows
  // must not change places. With totals 1, 3 and 2, the fallback gives b, c, a. The direction is
  // read without regard to case.
  const struct {
    const char* column;
    const char* direction;
    std::vector<std::string> order;
  } cases[] = {
      {"call_count", "desc", {"b", "a", "c"}},  // equal counts keep the order they came in
      {"call_count", "asc", {"a", "c", "b"}},
      {"call_count", "ASC", {"a", "c", "b"}},
      {"unknown", "desc", {"b", "c", "a"}},  // the statement's fallback: total time
  };
  for (const auto& c : cases) {
    // Sorting happens in place, so each case needs a fresh copy; otherwise ties would depend on
    // the order left by the case before.
    auto queries = came;
    order_top_queries(queries, c.column, c.direction);
    EXPECT_EQ(digests(queries), c.order) << c.column << " " << c.direction;
  }
}

}  // namespace
}  // namespace zevrindb::perf::mysql
