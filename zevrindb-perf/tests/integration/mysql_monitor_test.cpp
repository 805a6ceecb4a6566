// The MySQL monitor against the test MariaDB server (performance_schema on).
// MariaDB has no data_locks or data_lock_waits: locks and waits come from InnoDB's tables.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "mysql/mysql_monitor.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::perf {
namespace {

using zevrindb::testing::eventually;
using zevrindb::testing::RecordingDriver;
using zevrindb::testing::run_sync;

core::ConnectionInfo server_info() { return zevrindb::testing::test_server_info("MYSQL", core::DatabaseType::Mysql); }

std::string unique_name(std::string_view stem) {
  static std::mt19937_64 random(std::random_device{}());
  return fmt::format("{}_{:x}", stem, random() & 0xffffffffffULL);
}

// Statements over the plain text protocol: MariaDB leaves the driver's
// prepared statements out of its digest statistics.
class TextClient {
 public:
  TextClient() : handle_(mysql_init(nullptr)) {
    const auto info = server_info();
    const std::string password(info.password.expose_secret());
    if (mysql_real_connect(handle_, info.host.c_str(), info.username.c_str(), password.c_str(), info.database.c_str(),
                           *info.port, nullptr, 0) == nullptr) {
      throw std::runtime_error(std::string("connect: ") + mysql_error(handle_));
    }
  }
  ~TextClient() { mysql_close(handle_); }
  std::string id() const { return std::to_string(mysql_thread_id(handle_)); }
  TextClient(const TextClient&) = delete;
  TextClient& operator=(const TextClient&) = delete;

  void run(const std::string& sql) {
    if (mysql_query(handle_, sql.c_str()) != 0) throw std::runtime_error(sql + ": " + mysql_error(handle_));
    if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
  }

 private:
  MYSQL* handle_;
};

class MysqlMonitor : public ::testing::Test {
 protected:
  std::shared_ptr<const core::DatabaseDriver> driver(const core::ConnectionInfo& info = server_info()) {
    auto created = driver_mysql::MysqlDriverFactory().create(info);
    if (!created) throw std::runtime_error("driver: " + created.error().message());
    std::shared_ptr<const core::DatabaseDriver> shared = std::move(*created);
    drivers_.push_back(shared);
    return shared;
  }
  // Runs a statement as the test user; fails the test on an error.
  std::string run(std::string_view sql) {
    if (!admin_) admin_ = driver();
    auto result = admin_->execute(sql);
    if (!result) throw std::runtime_error(std::string(sql) + ": " + result.error().message());
    const TextTable table = text_table(*result);
    return table.rows.empty() || table.rows[0].empty() ? std::string() : table.rows[0][0];
  }
  // A pinned server session and its connection id.
  std::pair<std::unique_ptr<core::DbSession>, std::string> pinned() {
    auto session = driver()->open_session();
    if (!session) throw std::runtime_error(session.error().message());
    auto id = (*session)->execute_with_max_rows("SELECT CONNECTION_ID()", 1);
    if (!id) throw std::runtime_error(id.error().message());
    return {std::move(*session), text_table(*id).rows.at(0).at(0)};
  }
  std::vector<std::string> process_ids(const PerformanceManager& manager) {
    auto processes = run_sync(manager.get_processes());
    if (!processes) throw std::runtime_error(processes.error().message());
    std::vector<std::string> ids;
    for (const auto& p : *processes) ids.push_back(p.pid);
    return ids;
  }
  void TearDown() override {
    for (const auto& d : drivers_) (void)d->disconnect();
  }

  std::vector<std::shared_ptr<const core::DatabaseDriver>> drivers_;
  std::shared_ptr<const core::DatabaseDriver> admin_;
};

TEST_F(MysqlMonitor, SnapshotReadsTheServer) {
  auto [older, older_id] = pinned();
  ASSERT_TRUE(eventually([&] {
    return run("SELECT TIME FROM information_schema.PROCESSLIST WHERE ID = " + older_id) >= std::string("1");
  }));
  auto [newer, newer_id] = pinned();

  core::logging::LogCapture capture;
  const auto snapshot = run_sync(PerformanceManager(driver()).get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();

  EXPECT_TRUE(snapshot->permission_errors.empty());
  EXPECT_EQ(snapshot->stats_collected_since, std::nullopt);
  const auto& processes = snapshot->processes;
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const auto& a, const auto& b) { return a.time_seconds > b.time_seconds; }));
  const auto at = [&](const std::string& id) {
    return std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == id; });
  };
  ASSERT_NE(at(older_id), processes.end());
  ASSERT_NE(at(newer_id), processes.end());
  EXPECT_LT(at(older_id), at(newer_id));
  EXPECT_EQ(at(older_id)->user, server_info().username);
  EXPECT_EQ(at(older_id)->command, "Sleep");

  const auto& stats = snapshot->connection_stats;
  EXPECT_EQ(std::to_string(stats.max_connections), run("SELECT @@GLOBAL.max_connections"));
  EXPECT_GE(stats.current_connections, 3);
  EXPECT_GE(stats.active_queries, 1);
  EXPECT_EQ(stats.idle_connections, stats.current_connections - stats.active_queries);

  const std::map<std::string, std::string> categories = {{"max_connections", "connections"},
                                                         {"innodb_buffer_pool_size", "memory"},
                                                         {"innodb_log_file_size", "io"},
                                                         {"wait_timeout", "connections"},
                                                         {"interactive_timeout", "connections"},
                                                         {"lock_wait_timeout", "connections"},
                                                         {"innodb_lock_wait_timeout", "connections"},
                                                         {"max_allowed_packet", "general"},
                                                         {"tmp_table_size", "memory"},
                                                         {"max_heap_table_size", "memory"},
                                                         {"sort_buffer_size", "memory"},
                                                         {"join_buffer_size", "memory"},
                                                         {"thread_cache_size", "connections"},
                                                         {"table_open_cache", "memory"},
                                                         {"innodb_io_capacity", "io"}};
  std::map<std::string, std::string> seen;
  for (const auto& param : snapshot->server_params) seen[param.name] = param.category;
  EXPECT_EQ(seen, categories);

  // The missing performance_schema lock views are answered from InnoDB's tables, with nothing logged.
  for (const auto& event : capture.events("zevrindb_perf")) ADD_FAILURE() << event.message;
}

TEST_F(MysqlMonitor, ALockWaitShowsItsChainAndBothLocks) {
  const std::string table = unique_name("perf_lock");
  run(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v INT) ENGINE=InnoDB", table));
  run(fmt::format("INSERT INTO {} VALUES (1, 0)", table));
  TextClient holder;
  TextClient waiter;
  const std::string holder_id = holder.id();
  const std::string waiter_id = waiter.id();
  holder.run("BEGIN");
  holder.run(fmt::format("UPDATE {} SET v = 1 WHERE id = 1", table));
  const std::string waiting_sql = fmt::format("UPDATE {} SET v = 2 WHERE id = 1", table);
  std::thread blocked([&] {
    try {
      waiter.run(waiting_sql);
    } catch (const std::exception&) {  // a lock-wait time-out only ends the wait early
    }
  });

  const PerformanceManager manager(driver());
  std::optional<core::PerfSnapshot> seen;
  const bool found = eventually([&] {
    auto snapshot = run_sync(manager.get_snapshot());
    if (!snapshot) return false;
    for (const auto& chain : snapshot->blocking_chains) {
      if (chain.blocker_pid == holder_id) seen = std::move(*snapshot);
    }
    return seen.has_value();
  });
  holder.run("ROLLBACK");
  blocked.join();
  run("DROP TABLE " + table);
  ASSERT_TRUE(found);

  const auto chain = std::find_if(seen->blocking_chains.begin(), seen->blocking_chains.end(),
                                  [&](const auto& c) { return c.blocker_pid == holder_id; });
  ASSERT_EQ(chain->blocked_pids, std::vector<std::string>{waiter_id});
  EXPECT_EQ(chain->blocked_sqls, std::vector<std::optional<std::string>>{waiting_sql});
  std::vector<std::pair<std::string, std::string>> locks;
  for (const auto& lock : seen->locks) {
    if (lock.pid == holder_id || lock.pid == waiter_id) locks.emplace_back(lock.pid, lock.status);
  }
  std::sort(locks.begin(), locks.end());
  auto expected = std::vector<std::pair<std::string, std::string>>{{holder_id, "GRANTED"}, {waiter_id, "WAITING"}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(locks, expected);
  for (const auto& lock : seen->locks) {
    if (lock.pid == waiter_id) {
      EXPECT_EQ(lock.object, std::optional<std::string>(server_info().database + "." + table));
    }
  }
}

TEST_F(MysqlMonitor, KillsEndTheNamedConnectionAndRefuseOtherText) {
  auto [victim, victim_id] = pinned();
  const auto recording = std::make_shared<RecordingDriver>(driver(), core::DatabaseType::Mysql);
  const PerformanceManager manager(recording);
  const auto listed = process_ids(manager);
  ASSERT_NE(std::find(listed.begin(), listed.end(), victim_id), listed.end());
  EXPECT_EQ(recording->statements().size(), 1u);

  for (const std::string bad : {"42;", "4 2", "+1", "1 OR 1"}) {
    const auto refused = run_sync(manager.kill_process(bad));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->pid, bad);
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->message, "Invalid PID");
  }
  EXPECT_EQ(recording->statements().size(), 1u);

  const auto killed = run_sync(manager.kill_process(victim_id));
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->success);
  EXPECT_EQ(killed->message, "Process " + victim_id + " killed");
  EXPECT_EQ(recording->statements().back(), "KILL " + victim_id);
  EXPECT_TRUE(eventually([&] {
    const auto now = process_ids(manager);
    return std::find(now.begin(), now.end(), victim_id) == now.end();
  }));
  EXPECT_FALSE(victim->execute_with_max_rows("SELECT 1", 1));

  // The server refuses both: the text travels in the result.
  for (const std::string& id : {std::string("999999999"), std::string()}) {
    const auto refused = run_sync(manager.kill_process(id));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(refused->message.starts_with("Query failed: ")) << refused->message;
  }
}

// Switches the server-wide statement consumers: runs under a lock of its own.
TEST_F(MysqlMonitor, ConsumersTopQueriesAndSamplesOfOneDigest) {
  const std::string table = unique_name("perf_top");
  run("CREATE TABLE " + table + " (id INT PRIMARY KEY)");
  const std::string saved_history =
      run("SELECT ENABLED FROM performance_schema.setup_consumers WHERE NAME = 'events_statements_history'");
  const std::string saved_long =
      run("SELECT ENABLED FROM performance_schema.setup_consumers WHERE NAME = 'events_statements_history_long'");
  const std::string saved_current =
      run("SELECT ENABLED FROM performance_schema.setup_consumers WHERE NAME = 'events_statements_current'");
  const auto set_consumers = [&](std::string_view current, std::string_view history, std::string_view history_long) {
    run(
        fmt::format("UPDATE performance_schema.setup_consumers SET ENABLED = CASE NAME WHEN "
                    "'events_statements_current' THEN '{}' WHEN 'events_statements_history' THEN '{}' ELSE '{}' END "
                    "WHERE NAME IN ('events_statements_current', 'events_statements_history', "
                    "'events_statements_history_long')",
                    current, history, history_long));
  };
  set_consumers("YES", "YES", "YES");
  // Fewer than 25 digests then, so the marker is listed whatever else ran before.
  run("TRUNCATE TABLE performance_schema.events_statements_summary_by_digest");

  const std::string marked = "SELECT COUNT(*) FROM " + table + " WHERE id > 7";
  TextClient client;
  for (int i = 0; i < 3; ++i) client.run(marked);

  const auto manager = PerformanceManager(driver());
  const auto top = run_sync(manager.get_top_queries(24u, "call_count", "desc"));
  ASSERT_TRUE(top) << std::visit([](const auto& f) { return std::string(typeid(f).name()); }, top.error());
  EXPECT_LE(top->size(), kTopQueriesLimit);
  const auto mine = std::find_if(top->begin(), top->end(), [&](const core::TopQuery& q) {
    return q.sql_text.find(table) != std::string::npos && q.sql_text.starts_with("SELECT");
  });
  ASSERT_NE(mine, top->end());
  // Counted between two readings: three runs before the first one are not
  // always all in it on a loaded machine, two runs between the readings are.
  EXPECT_GE(mine->call_count, 1);
  for (int i = 0; i < 2; ++i) client.run(marked);
  // The server counts a statement once its event ends, which can come after
  // its answer: wait for the count instead of reading it once.
  std::optional<core::TopQuery> later;
  zevrindb::testing::wait_until(
      [&] {
        const auto again = run_sync(manager.get_top_queries(24u, "call_count", "desc"));
        if (!again) return false;
        const auto found = std::find_if(again->begin(), again->end(),
                                        [&](const core::TopQuery& q) { return q.digest == mine->digest; });
        if (found != again->end()) later = *found;
        return later && later->call_count - mine->call_count >= 2;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->call_count - mine->call_count, 2);
  EXPECT_GT(mine->total_exec_ms, 0.0);
  ASSERT_TRUE(mine->last_seen);
  EXPECT_EQ(mine->last_seen->size(), 20u);
  EXPECT_TRUE(mine->last_seen->ends_with("Z"));
  EXPECT_TRUE(std::is_sorted(top->begin(), top->end(),
                             [](const auto& a, const auto& b) { return a.call_count > b.call_count; }));
  const auto ascending = run_sync(manager.get_top_queries(std::nullopt, "call_count", "ASC"));
  ASSERT_TRUE(ascending);
  EXPECT_TRUE(std::is_sorted(ascending->begin(), ascending->end(),
                             [](const auto& a, const auto& b) { return a.call_count < b.call_count; }));

  const auto sample = run_sync(manager.get_query_sample(mine->digest));
  EXPECT_EQ(sample.sql, marked);
  EXPECT_EQ(sample.reason, std::nullopt);

  set_consumers("YES", "NO", "NO");
  const auto off = run_sync(manager.get_query_sample(mine->digest));
  EXPECT_EQ(off.sql, std::nullopt);
  EXPECT_EQ(off.reason,
            "Both events_statements_history and events_statements_history_long consumers are disabled on this "
            "instance.");
  set_consumers("YES", "YES", "NO");
  const auto unknown = run_sync(manager.get_query_sample("00ff"));
  EXPECT_EQ(unknown.reason,
            "events_statements_history_long is disabled on this instance (common on Aurora/RDS). Query may have "
            "aged out of the per-thread history buffer.");

  set_consumers(saved_current, saved_history, saved_long);
  run("DROP TABLE " + table);
}

TEST_F(MysqlMonitor, AUserWithoutPerformanceSchemaGetsTheNotice) {
  const std::string user = unique_name("perf_plain");
  run("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'plain-pw-1'");
  auto info = server_info();
  info.username = user;
  info.password = core::SecretString("plain-pw-1");
  info.database = "";
  const auto outcome = run_sync(PerformanceManager(driver(info)).get_top_queries(std::nullopt, "", ""));
  run("DROP USER '" + user + "'@'%'");
  ASSERT_FALSE(outcome);
  const auto* notice = std::get_if<core::PermissionError>(&outcome.error());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->area, "top_queries");
  EXPECT_NE(notice->message.find("denied"), std::string::npos) << notice->message;
  EXPECT_EQ(notice->required_privilege, "SELECT ON performance_schema.*");
  EXPECT_EQ(notice->grant_sql, "GRANT SELECT ON performance_schema.* TO '<user>'@'%';");
}

}  // namespace
}  // namespace zevrindb::perf
