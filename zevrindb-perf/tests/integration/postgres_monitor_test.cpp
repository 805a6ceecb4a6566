#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postgres/postgres_monitor.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/pg_scratch.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::perf {
namespace {

using zevrindb::testing::eventually;
using zevrindb::testing::PgConnection;
using zevrindb::testing::PgScratch;
using zevrindb::testing::RecordingDriver;
using zevrindb::testing::require_env;
using zevrindb::testing::run_sync;

class PostgresMonitor : public ::testing::Test {
 protected:
  std::shared_ptr<const core::DatabaseDriver> driver(const core::ConnectionInfo& info) {
    auto created = driver_postgres::PostgresDriverFactory().create(info);
    if (!created) {
      ADD_FAILURE() << "driver: " << created.error().message();
      throw std::runtime_error("driver");
    }
    std::shared_ptr<const core::DatabaseDriver> shared = std::move(*created);
    drivers_.push_back(shared);
    return shared;
  }
  core::PerfSnapshot snapshot_of(std::shared_ptr<const core::DatabaseDriver> on) {
    auto snapshot = run_sync(PerformanceManager(std::move(on)).get_snapshot());
    if (!snapshot) throw std::runtime_error(snapshot.error().message());
    return std::move(*snapshot);
  }
  void TearDown() override {
    for (const auto& d : drivers_) (void)d->disconnect();
  }

  PgScratch scratch;
  std::vector<std::shared_ptr<const core::DatabaseDriver>> drivers_;
};

bool is_utc_second(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char fixed = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : '\0';
    if (fixed != '\0' ? c != fixed : (c < '0' || c > '9')) return false;
  }
  return true;
}

TEST_F(PostgresMonitor, ABlockedPairShowsAsOneChainWithItsWaitingLock) {
  const std::string table = scratch.name("perf_lock");
  scratch.admin().run("CREATE TABLE " + table + " (id int)");
  PgConnection holder = PgConnection::admin();
  PgConnection waiter = PgConnection::admin();
  holder.run("BEGIN");
  holder.run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
  const std::string waiting_sql = "SELECT count(*) FROM " + table;
  waiter.send(waiting_sql);
  const std::string holder_pid = std::to_string(holder.backend_pid());
  const std::string waiter_pid = std::to_string(waiter.backend_pid());
  ASSERT_TRUE(eventually([&] {
    return scratch.admin().run("SELECT count(*) FROM pg_stat_activity WHERE pid = " + waiter_pid +
                               " AND wait_event_type = 'Lock'") == "1";
  }));

  const auto monitor = driver(scratch.info());
  const core::PerfSnapshot snapshot = snapshot_of(monitor);
  EXPECT_TRUE(snapshot.permission_errors.empty());

  const auto chain = std::find_if(snapshot.blocking_chains.begin(), snapshot.blocking_chains.end(),
                                  [&](const core::BlockingChain& c) { return c.blocker_pid == holder_pid; });
  ASSERT_NE(chain, snapshot.blocking_chains.end());
  // Sessions of tests running beside this one can queue behind the holder too.
  ASSERT_EQ(chain->blocked_pids.size(), chain->blocked_sqls.size());
  const auto ours = std::find(chain->blocked_pids.begin(), chain->blocked_pids.end(), waiter_pid);
  ASSERT_NE(ours, chain->blocked_pids.end());
  EXPECT_EQ(chain->blocked_sqls[static_cast<std::size_t>(ours - chain->blocked_pids.begin())], waiting_sql);
  EXPECT_EQ(chain->blocker_sql, "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
  EXPECT_GE(chain->wait_time_seconds, 0);

  const auto lock = std::find_if(snapshot.locks.begin(), snapshot.locks.end(),
                                 [&](const core::LockInfo& l) { return l.pid == waiter_pid; });
  ASSERT_NE(lock, snapshot.locks.end());
  EXPECT_EQ(lock->status, "WAITING");
  EXPECT_EQ(lock->blocked_by, holder_pid);
  EXPECT_EQ(lock->object, table);
  EXPECT_EQ(lock->lock_type, "relation");
  EXPECT_EQ(lock->lock_mode, "AccessShareLock");

  const auto waiting = std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                                    [&](const core::ActiveProcess& p) { return p.pid == waiter_pid; });
  ASSERT_NE(waiting, snapshot.processes.end());
  EXPECT_EQ(waiting->wait_type, "Lock:relation");
  EXPECT_EQ(waiting->state, "active");
  EXPECT_GE(snapshot.connection_stats.waiting_on_locks, 1);
  EXPECT_GT(snapshot.connection_stats.max_connections, 0);
  // The monitor's own backend, running the list, is left out of it. Monitors of
  // tests beside this one run the same list, so it is looked for in a database
  // that only this monitor uses.
  const std::string own = scratch.create_database("perf_own");
  const auto alone = driver(scratch.info({}, own));
  const auto own_list = [&](const core::ActiveProcess& p) {
    return p.database == own && p.sql == std::string(postgres::kProcessesSql);
  };
  const core::PerfSnapshot alone_snapshot = snapshot_of(alone);
  EXPECT_FALSE(alone_snapshot.processes.empty());
  EXPECT_TRUE(std::none_of(alone_snapshot.processes.begin(), alone_snapshot.processes.end(), own_list));
  const auto processes = run_sync(PerformanceManager(alone).get_processes());
  ASSERT_TRUE(processes) << processes.error().message();
  EXPECT_TRUE(std::none_of(processes->begin(), processes->end(), own_list));

  const auto param = std::find_if(snapshot.server_params.begin(), snapshot.server_params.end(),
                                  [](const core::ServerParam& p) { return p.name == "work_mem"; });
  ASSERT_NE(param, snapshot.server_params.end());
  EXPECT_TRUE(param->value.ends_with(" kB")) << param->value;
  ASSERT_TRUE(snapshot.stats_collected_since.has_value());
  EXPECT_TRUE(is_utc_second(*snapshot.stats_collected_since)) << *snapshot.stats_collected_since;

  holder.run("ROLLBACK");
}

// Whoever may not read the activity views gets notices naming the grant,
// never a failed snapshot; the blocking section stays quiet.
TEST_F(PostgresMonitor, MissingPrivilegesBecomeNoticesInStepOrder) {
  const std::string plain = scratch.create_role("perf_plain");
  const std::string monitor_role = scratch.create_role("perf_mon", "IN ROLE pg_monitor");
  const std::string revoked = scratch.create_database("perf_revoked");
  {
    PgConnection owner = PgConnection::admin(revoked);
    owner.run("REVOKE SELECT ON pg_catalog.pg_stat_activity FROM PUBLIC");
    owner.run("REVOKE SELECT ON pg_catalog.pg_locks FROM PUBLIC");
  }
  struct Case {
    const char* name;
    std::string role;
    std::string database;
    std::vector<std::string> areas;
  };
  const std::vector<Case> cases = {
      {"plain user, revoked views", plain, revoked, {"processes", "connection_stats", "locks"}},
      {"plain user, default grants", plain, "", {}},
      {"pg_monitor member", monitor_role, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::PerfSnapshot snapshot = snapshot_of(driver(scratch.info(c.role, c.database)));
    std::vector<std::string> areas;
    for (const core::PermissionError& notice : snapshot.permission_errors) {
      areas.push_back(notice.area);
      EXPECT_EQ(notice.grant_sql, "GRANT pg_monitor TO <user>;");
      EXPECT_NE(notice.message.find("permission denied"), std::string::npos) << notice.message;
    }
    EXPECT_EQ(areas, c.areas);
    if (!c.areas.empty()) {
      EXPECT_EQ(snapshot.permission_errors[0].required_privilege, "pg_monitor role or superuser");
      EXPECT_EQ(snapshot.permission_errors[1].required_privilege, "pg_monitor role");
      EXPECT_TRUE(snapshot.processes.empty());
      EXPECT_TRUE(snapshot.locks.empty());
      EXPECT_TRUE(snapshot.blocking_chains.empty());
      EXPECT_EQ(snapshot.connection_stats.current_connections, 0);
    }
    EXPECT_FALSE(snapshot.server_params.empty());
  }
}

TEST_F(PostgresMonitor, RedshiftStopsBeforeTheStatementStatistics) {
  const auto real = driver(scratch.info());
  const std::vector<std::string> first_five = {
      std::string(postgres::kProcessesSql), std::string(postgres::kConnectionStatsSql),
      std::string(postgres::kLocksSql), std::string(postgres::kBlockingSql), std::string(postgres::kServerParamsSql)};

  const auto redshift = std::make_shared<RecordingDriver>(real, core::DatabaseType::Redshift);
  const core::PerfSnapshot snapshot = snapshot_of(redshift);
  EXPECT_EQ(redshift->statements(), first_five);
  EXPECT_EQ(snapshot.stats_collected_since, std::nullopt);
  EXPECT_FALSE(snapshot.processes.empty() && snapshot.server_params.empty());

  const auto postgres = std::make_shared<RecordingDriver>(real, core::DatabaseType::Postgres);
  (void)snapshot_of(postgres);
  std::vector<std::string> all = first_five;
  all.insert(all.end(), {std::string(postgres::kExtensionSql), std::string(postgres::kVersionSql),
                         std::string(postgres::kStatsResetSql)});
  EXPECT_EQ(postgres->statements(), all);
}

TEST_F(PostgresMonitor, KillsOnlyWhatItNamesAndSaysWhenNothingEnded) {
  const auto recording = std::make_shared<RecordingDriver>(driver(scratch.info()), core::DatabaseType::Postgres);
  const PerformanceManager manager(recording);
  PgConnection idle = PgConnection::admin();
  const std::string pid = std::to_string(idle.backend_pid());

  for (const std::string bad : {"12a", "+12", "1;SELECT 1", " 12"}) {
    const auto refused = run_sync(manager.kill_process(bad));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->pid, bad);
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->message, "Invalid PID");
  }
  EXPECT_TRUE(recording->statements().empty());

  const auto killed = run_sync(manager.kill_process(pid));
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->success);
  EXPECT_EQ(killed->message, "Process " + pid + " terminated");
  EXPECT_TRUE(eventually([&] { return !idle.alive(); }));

  // No server process has this id: the server says false and nothing ended.
  const auto none = run_sync(manager.kill_process("999999"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->success);
  EXPECT_EQ(none->message, "No such process 999999; nothing was terminated");

  const auto empty = run_sync(manager.kill_process(""));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->success);
  EXPECT_TRUE(empty->message.starts_with("Query failed: ")) << empty->message;
  EXPECT_EQ(recording->statements(),
            (std::vector<std::string>{"SELECT pg_terminate_backend(" + pid + ")", "SELECT pg_terminate_backend(999999)",
                                      "SELECT pg_terminate_backend()"}));
}

// A session closed while its monitor still holds the driver.
TEST_F(PostgresMonitor, AClosedDriverAnswersOrFailsCleanly) {
  const auto closed = driver(scratch.info());
  const PerformanceManager manager(closed);
  ASSERT_TRUE(closed->disconnect());
  const auto snapshot = run_sync(manager.get_snapshot());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->processes.empty());
  const auto processes = run_sync(manager.get_processes());
  ASSERT_FALSE(processes);
  EXPECT_FALSE(processes.error().message().empty());
  const auto killed = run_sync(manager.kill_process("1"));
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->success);
  const auto results = run_sync(manager.kill_processes({"1", "2"}));
  EXPECT_EQ(results.size(), 2u);
}

// The server's own workers are marked as such and never offered to end; a
// session may be ended by whoever pg_terminate_backend() lets end it.
TEST_F(PostgresMonitor, MarksWorkersAndWhoMayEndEachSession) {
  const std::string owner = scratch.create_role("perf_owner");
  const std::string stranger = scratch.create_role("perf_stranger");
  const std::string member = scratch.create_role("perf_member", "IN ROLE " + owner);
  const std::string signaller = scratch.create_role("perf_signal", "IN ROLE pg_signal_backend");
  PgConnection owned(owner, std::string(PgScratch::kPassword), require_env("ZEVRINDB_TEST_PG_DB"));
  PgConnection superuser = PgConnection::admin();
  const std::string owned_pid = std::to_string(owned.backend_pid());
  const std::string superuser_pid = std::to_string(superuser.backend_pid());
  struct Case {
    const char* name;
    std::string viewer;
    bool ends_owned;
    bool ends_superuser;
  };
  const std::vector<Case> cases = {
      {"the owner", owner, true, false},
      {"another role", stranger, false, false},
      {"a member of the owner", member, true, false},
      {"a pg_signal_backend member", signaller, true, false},
      {"a superuser", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::PerfSnapshot snapshot = snapshot_of(driver(scratch.info(c.viewer)));
    const auto find = [&](const std::string& pid) {
      const auto at = std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                                   [&](const core::ActiveProcess& p) { return p.pid == pid; });
      if (at == snapshot.processes.end()) throw std::runtime_error("no process " + pid);
      return *at;
    };
    EXPECT_EQ(find(owned_pid).killable, c.ends_owned);
    // Other roles' backend types are hidden from a plain user: not known, but never system.
    EXPECT_NE(find(owned_pid).system, true);
    EXPECT_EQ(find(superuser_pid).killable, c.ends_superuser);
    const auto workers = std::count_if(snapshot.processes.begin(), snapshot.processes.end(),
                                       [](const core::ActiveProcess& p) { return p.system == true; });
    EXPECT_GT(workers, 0) << "checkpointer, WAL writer and the like";
    for (const core::ActiveProcess& p : snapshot.processes) {
      if (p.system == true) {
        EXPECT_EQ(p.killable, false) << p.pid;
      }
    }
  }
}

}  // namespace
}  // namespace zevrindb::perf
