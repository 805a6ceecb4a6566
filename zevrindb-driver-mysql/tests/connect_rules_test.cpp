// Host order, time-outs, per-host settings and how failures read, including
// errors only a MySQL 8 server gives (4031 for an idle session it ended, 2059
// when the caching_sha2_password plugin cannot be used).

#include <gtest/gtest.h>

#include <map>

#include "connection.hpp"
#include "statement.hpp"
#include "zevrindb/driver_mysql/cluster_connect.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {
namespace {

using error_sanitize::mysql_error;

// No port is set here, so the expected order below shows where 3306 comes from: each bare name in
// "a,b,c" gets the MySQL default.
core::ConnectionInfo three_hosts() {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mysql;
  info.host = "a,b,c";
  info.database = "app";
  return info;
}

TEST(MysqlClusterConnect, HostOrderAndTimeout) {
  auto info = three_hosts();
  auto order = cluster_connect::host_attempt_order(info);
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, (core::HostList{{"a", 3306}, {"b", 3306}, {"c", 3306}}));
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 30u);

  // Another kind's options change nothing.
  info.advanced_options = core::PostgresAdvancedOptions{};
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 30u);

  // A timeout of 0 is kept as 0. It is not read as "unset", which would give the 30 seconds seen
  // above.
  info.advanced_options =
      core::MysqlAdvancedOptions{.load_balance_hosts = core::LoadBalanceHosts::Random, .connect_timeout_secs = 0};
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 0u);
  std::map<std::string, int> first;
  // With three hosts and 300 draws, each host should come first about 100 times, with a spread of
  // roughly 8. The bound of 50 therefore tolerates chance but catches a choice that is fixed or
  // strongly skewed.
  for (int i = 0; i < 300; ++i) ++first[cluster_connect::host_attempt_order(info)->front().host];
  EXPECT_EQ(first.size(), 3u);
  for (const auto& [host, count] : first) EXPECT_GT(count, 50) << host;

  // With the host text empty and the host list present but empty, the call has to fail. An empty
  // order would leave callers that take front(), as the loop above does, with nothing to read.
  info.host = "";
  info.hosts = std::vector<core::HostEntry>{};
  EXPECT_FALSE(cluster_connect::host_attempt_order(info));
}

TEST(MysqlClusterConnect, PerHostSettings) {
  const auto info = three_hosts();
  // The host and port arguments win over the record: "b" and 3307 replace the whole list "a,b,c",
  // while the database still comes from the record.
  const auto writable = cluster_connect::build_single_host_options(info, "b", 3307, false);
  EXPECT_EQ(writable.host, "b");
  EXPECT_EQ(writable.port, 3307);
  EXPECT_EQ(writable.database, "app");
  EXPECT_TRUE(writable.multi_statements);
  EXPECT_EQ(writable.init_commands, std::vector<std::string>{std::string(kSessionDefaultsSql)});
  // Only the last argument differs from the call above, so that flag alone switches
  // multi_statements off.
  EXPECT_FALSE(cluster_connect::build_single_host_options(info, "b", 3307, true).multi_statements);
}

TEST(MysqlFailures, LostLinksAndWhetherTheStatementMayHaveRun) {
  // Whether the link is dead follows from the error alone, but whether the statement may have run
  // also needs the phase. That is why 2013 appears twice: in Run the answer is true, in Prepare it
  // is false, because nothing had been executed yet.
  struct Case {
    error_sanitize::SqlError error;
    FailurePhase phase;
    bool dead;
    bool may_have_run;
  };
  // Run normally means "may have run", even for the syntax error 1064. The exceptions in this
  // table are 2006 and 4031, where the link was already gone when the request was made.
  const std::vector<Case> cases = {
      {mysql_error(2013, "HY000", "Lost connection to server during query"), FailurePhase::Run, true, true},
      {mysql_error(2013, "HY000", "Lost connection to server during query"), FailurePhase::Prepare, true, false},
      {mysql_error(2006, "HY000", "Server has gone away"), FailurePhase::Run, true, false},
      {mysql_error(1927, "70100", "Connection was killed"), FailurePhase::Run, true, true},
      // MySQL 8 ends idle sessions and says so when the next request arrives: it never ran.
      {mysql_error(4031, "HY000", "The client was disconnected by the server because of inactivity."),
       FailurePhase::Run, true, false},
      {mysql_error(1064, "42000", "You have an error"), FailurePhase::Run, false, true},
      {mysql_error(1064, "42000", "You have an error"), FailurePhase::Send, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_sanitize::is_dead_mysql_connection(c.error), c.dead) << c.error.display();
    EXPECT_EQ(may_have_run(c.error, c.phase), c.may_have_run) << c.error.display();
  }

  // The flag beside the error says the statement may have run. It adds the warning only to a lost
  // link: 2013 with true gets the long text, 2013 with false keeps the client's own words, and
  // 1146 with true is still reported as an ordinary server error with its code and SQLSTATE.
  const auto lost = statement_error({mysql_error(2013, "HY000", "Lost connection to server during query"), true});
  EXPECT_TRUE(
      lost.message().starts_with("Query failed: The connection was lost while the statement ran; it may have "
                                 "been applied."))
      << lost.message();
  EXPECT_EQ(statement_error({mysql_error(2013, "HY000", "Lost connection"), false}).message(),
            "Query failed: Lost connection");
  EXPECT_EQ(statement_error({mysql_error(1146, "42S02", "Table 'x.t' doesn't exist"), true}).message(),
            "Query failed: 1146 (42S02): Table 'x.t' doesn't exist");
}

TEST(MysqlFailures, SignInErrorsOfMysql8) {
  const auto denied = error_sanitize::classify_sql_connect(
      mysql_error(1045, "28000", "Access denied for user 'u'@'h' (using password: YES)"), "h", 3306, 30);
  EXPECT_TRUE(denied.is<core::errors::InvalidCredentials>());
  // Error 2059 also occurs during sign-in, but it must not be reported as wrong credentials. The
  // message keeps the code and the plugin's name, so the reader learns what could not be loaded.
  const auto plugin = error_sanitize::classify_sql_connect(
      mysql_error(2059, "HY000", "Authentication plugin 'caching_sha2_password' cannot be loaded"), "h", 3306, 30);
  EXPECT_EQ(plugin.message(),
            "Connection failed: 2059 (HY000): Authentication plugin 'caching_sha2_password' cannot be loaded");
}

}  // namespace
}  // namespace zevrindb::driver_mysql
