// Runs against a real SQL Server when one is named by ZEVRINDB_TEST_MSSQL_HOST
// (with _PORT, _USER, _PASSWORD and, optionally, _TRUST_CERT=1) when the build
// was configured; elsewhere the scripted peer's tests stand in for it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tds/client.hpp"

namespace {

// Unset and empty variables both come back as nullptr, so callers have one case to check before
// they fall back to a default.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

TEST(LiveSqlServer, SignsInAndReadsTypedValues) {
  const char* host = env("ZEVRINDB_TEST_MSSQL_HOST");
  // A missing host fails the test instead of skipping it, and the return keeps the null pointer
  // from being assigned to config.host.
  ASSERT_NE(host, nullptr) << "ZEVRINDB_TEST_MSSQL_HOST is not set: no real SQL Server to test against";
  tds::Config config;
  config.host = host;
  config.port =
      static_cast<std::uint16_t>(std::atoi(env("ZEVRINDB_TEST_MSSQL_PORT") ? env("ZEVRINDB_TEST_MSSQL_PORT") : "1433"));
  config.auth =
      tds::SqlLogin{env("ZEVRINDB_TEST_MSSQL_USER") ? env("ZEVRINDB_TEST_MSSQL_USER") : "sa",
                    tds::Secret(env("ZEVRINDB_TEST_MSSQL_PASSWORD") ? env("ZEVRINDB_TEST_MSSQL_PASSWORD") : "")};
  // Only presence counts here, so a value of "0" also turns this on; leave the variable unset or
  // empty for full certificate checks.
  config.trust_server_certificate = env("ZEVRINDB_TEST_MSSQL_TRUST_CERT") != nullptr;
  config.connect_timeout = std::chrono::seconds(10);
  auto client = tds::Client::connect(config);
  ASSERT_TRUE(client) << client.error().display();

  const tds::Param params[] = {{std::string("Zürich 東京")}};
  auto stream = client->query(
      "SELECT CAST(922337203685477.5807 AS money) AS m, CAST(1e30 AS decimal(38,0)) AS d, "
      "CAST('2024-01-02T03:04:05.1234567' AS datetime2(7)) AS t, @P1 AS p",
      params);
  ASSERT_TRUE(stream) << stream.error().display();
  auto results = stream->into_results();
  ASSERT_TRUE(results) << results.error().display();
  const tds::Row& row = results->result_sets.at(0).rows.at(0);
  // This is the largest money value, 2^63 - 1 ten-thousandths; a detour through double would lose
  // its last digits.
  EXPECT_EQ(row.get_money(0).value()->to_string(), "922337203685477.5807");
  // 1e30 has 31 digits and does not fit 64 bits, so the wide decimal path is exercised.
  EXPECT_EQ(row.get_decimal(1).value()->to_string(), "1000000000000000000000000000000");
  // datetime2(7) counts steps of 100 ns while the text has nine fraction digits, hence the two
  // trailing zeros.
  EXPECT_EQ(row.get_datetime(2).value()->to_string(), "2024-01-02 03:04:05.123456700");
  EXPECT_EQ(row.get_text(3).value(), "Zürich 東京");

  // The unknown table is reported in the response, so sending succeeds and error 208 appears only
  // once the results are read.
  auto failed = client->simple_query("SELECT * FROM no_such_table_zevrindb");
  ASSERT_TRUE(failed);
  auto error = failed->into_results();
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().server_error().number, 208);
}

}  // namespace
