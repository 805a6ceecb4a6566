#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/driver_postgres/cluster_connect.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/statement.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_postgres {
namespace {

TEST(ReturnsRows, ReadsTheFirstWordPastCommentsAndParentheses) {
  struct Case {
    std::string_view sql;
    bool rows;
  };
  for (const Case& c : {
           Case{"  \n\tselect 1", true},
           Case{"\u00a0\u2003SELECT 1", true},  // Unicode white space
           Case{"show search_path", true},
           Case{"explain select 1", true},
           Case{"TABLE t", true},
           Case{"-- note\nSELECT 1", true},
           Case{"/* a /* nested */ still */ values (1)", true},
           Case{"( (SELECT 1)) UNION (SELECT 2)", true},
           Case{"WITHDRAWAL", false},
           Case{"\u017felect 1", false},  // the server reads keywords in ASCII only
           Case{"/* unterminated SELECT 1", false},
           Case{"INSERT INTO t VALUES (1) RETURNING *", false},
           Case{"", false},
       }) {
    EXPECT_EQ(driver::returns_rows(c.sql), c.rows) << c.sql;
  }
}

core::ConnectionInfo three_hosts(std::optional<core::AdvancedOptions> options) {
  core::ConnectionInfo info;
  info.host = "a:5432,b:5433,c:5434";
  info.advanced_options = std::move(options);
  return info;
}

TEST(HostAttemptOrder, RandomShufflesEveryPositionUniformly) {
  core::PostgresAdvancedOptions random;
  random.load_balance_hosts = core::LoadBalanceHosts::Random;
  const auto info = three_hosts(core::AdvancedOptions(random));
  std::map<std::string, int> first;
  for (int i = 0; i < 1000; ++i) {
    auto hosts = cluster_connect::host_attempt_order(info);
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->size(), 3u);
    ++first[hosts->front().host];
  }
  for (const char* host : {"a", "b", "c"}) {
    EXPECT_GE(first[host], 280) << host;
    EXPECT_LE(first[host], 390) << host;
  }
}

TEST(HostAttemptOrder, KeepsTheModelsOrderOtherwise) {
  core::PostgresAdvancedOptions disable;
  disable.load_balance_hosts = core::LoadBalanceHosts::Disable;
  core::MysqlAdvancedOptions other_kind;
  other_kind.load_balance_hosts = core::LoadBalanceHosts::Random;
  const core::HostList expected = {{"a", 5432}, {"b", 5433}, {"c", 5434}};
  for (const auto& options : {std::optional<core::AdvancedOptions>(), std::optional<core::AdvancedOptions>(disable),
                              std::optional<core::AdvancedOptions>(other_kind)}) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(cluster_connect::host_attempt_order(three_hosts(options)), expected);
  }
  core::PostgresAdvancedOptions random;
  random.load_balance_hosts = core::LoadBalanceHosts::Random;
  core::ConnectionInfo single;
  single.host = "only";
  single.advanced_options = core::AdvancedOptions(random);
  EXPECT_EQ(cluster_connect::host_attempt_order(single), (core::HostList{{"only", 5432}}));

  core::ConnectionInfo empty;
  empty.hosts = std::vector<core::HostEntry>{};
  EXPECT_FALSE(cluster_connect::host_attempt_order(empty));
}

TEST(BuildSingleHostOptions, TakesEverythingFromTheConnection) {
  core::ConnectionInfo info;
  info.username = "alice";
  info.database = " ";
  info.ssl_mode = core::SslMode::disable;
  const auto options = cluster_connect::build_single_host_options(info, "db1", 6543);
  EXPECT_EQ(options.host, "db1");
  EXPECT_EQ(options.port, 6543);
  EXPECT_EQ(options.user, "alice");
  EXPECT_TRUE(options.password.empty());
  EXPECT_EQ(options.database, "postgres");
  EXPECT_TRUE(options.root_certificates.empty());
}

TEST(BuildSingleHostOptions, RequireGathersPostgresRootFileIntoTheBundle) {
  testing::TempDir dir;
  const auto root = dir.path() / "root.crt";
  const std::string pem = "-----BEGIN CERTIFICATE-----\nzevrindb-test-root\n-----END CERTIFICATE-----\n";
  std::ofstream(root) << pem;
  ::setenv("PGSSLROOTCERT", root.c_str(), 1);
  core::ConnectionInfo info;
  info.ssl_mode = core::SslMode::require;
  const auto options = cluster_connect::build_single_host_options(info, "db1", 5432);
  ::unsetenv("PGSSLROOTCERT");
  ASSERT_FALSE(options.root_certificates.empty());
  std::ifstream bundle(options.root_certificates);
  const std::string text((std::istreambuf_iterator<char>(bundle)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("zevrindb-test-root"), std::string::npos);
}

TEST(QuotePgIdent, DoublesQuotesAndKeepsEverythingElse) {
  EXPECT_EQ(quote_pg_ident("Order"), "\"Order\"");
  EXPECT_EQ(quote_pg_ident("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_pg_ident(""), "\"\"");
  EXPECT_EQ(PostgresDriver::schema_context_statement("sales"), "SET search_path TO \"sales\"");
  EXPECT_EQ(PostgresDriver::schema_context_statement("x\"; DROP"), "SET search_path TO \"x\"\"; DROP\"");
}

}  // namespace
}  // namespace zevrindb::driver_postgres
