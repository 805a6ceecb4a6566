// Thick mode against a real Oracle server and a real client library: run
// where ZEVRINDB_TEST_ORACLE_HOST (with _PORT, _SERVICE, _USER, _PASSWORD)
// names a server and the Instant Client is on the loader path.
#include <gtest/gtest.h>

#include "../live_env.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle {
namespace {

// Thick is asked for outright rather than through auto, which falls back to thin when no client
// library is found. A missing client thus fails the connect instead of letting these tests pass in
// the wrong mode.
core::ConnectionInfo thick_info(const char* host) {
  core::ConnectionInfo info = testing::live_info(host);
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thick;
  options.connect_timeout_secs = 20;
  info.advanced_options = core::AdvancedOptions(options);
  return info;
}

TEST(OracleThickLiveTest, ConnectsReadsTheSchemaAndRefusesAWrongPassword) {
  const char* host = testing::env("ZEVRINDB_TEST_ORACLE_HOST");
  ASSERT_NE(host, nullptr) << "ZEVRINDB_TEST_ORACLE_HOST is not set";
  core::ConnectionInfo info = thick_info(host);

  auto driver = OracleDriverFactory().create(info);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ((*driver)->driver_variant(), "thick");
  EXPECT_EQ((*driver)->default_schema(), core::unicode_upper(info.username));
  EXPECT_TRUE((*driver)->disconnect());

  // Everything else in info stays as it was for the connect that just worked, so the refusal can
  // only come from the password.
  info.password = core::SecretString("certainly-not-the-password");
  auto refused = OracleDriverFactory().create(info);
  ASSERT_FALSE(refused);
  // The error is checked by its kind; its text is only printed to explain a failure.
  EXPECT_TRUE(refused.error().is<core::errors::InvalidCredentials>()) << refused.error().message();
}

// The adapter's reads against the real client: the fixed value texts, typed
// cells, a CLOB past one VARCHAR2's room, and DBMS_METADATA's DDL.
TEST(OracleThickLiveTest, ValuesAndTableDdl) {
  const char* host = testing::env("ZEVRINDB_TEST_ORACLE_HOST");
  ASSERT_NE(host, nullptr) << "ZEVRINDB_TEST_ORACLE_HOST is not set";
  core::ConnectionInfo info = thick_info(host);
  auto driver = OracleDriverFactory().create(info);
  ASSERT_TRUE(driver) << driver.error().message();

  // One row holds a column for each kind of cell. The date is built from fractions of a day: 14/24
  // is 14 hours, 7/1440 is 7 minutes and 9/86400 is 9 seconds, giving 14:07:09.
  auto result = (*driver)->execute_with_max_rows(
      "SELECT 1.5 AS f, 42 AS i, CAST(NULL AS VARCHAR2(5)) AS n, DATE '2024-03-05' + 14/24 + 7/1440 + 9/86400 AS d, "
      "CAST(TIMESTAMP '2024-03-05 14:07:09.123' AS TIMESTAMP(3)) AS t, HEXTORAW('DEADBEEF') AS r, "
      "TO_CLOB(RPAD('x', 4000, 'x')) || RPAD('y', 4000, 'y') || RPAD('z', 30000, 'z') AS c FROM DUAL",
      10);
  ASSERT_TRUE(result) << result.error().message();
  // std::get throws if the statement produced another kind of result, which also fails the test.
  const auto& rows = std::get<core::QueryResult>(result->value);
  ASSERT_EQ(rows.rows.size(), 1U);
  const core::Row& row = rows.rows.front();
  // Both literals are NUMBER to Oracle, yet 1.5 must arrive as a floating cell and 42 as an
  // integer one.
  EXPECT_EQ(row[0], core::CellValue::floating(1.5));
  EXPECT_EQ(row[1], core::CellValue::integer(42));
  EXPECT_EQ(row[2], core::CellValue::null());
  EXPECT_EQ(row[3], core::CellValue::text("2024-03-05 14:07:09"));
  EXPECT_EQ(row[4], core::CellValue::text("2024-03-05 14:07:09.123"));
  EXPECT_EQ(row[5], core::CellValue::bytes({0xde, 0xad, 0xbe, 0xef}));
  const auto clob = row[6].if_text();
  ASSERT_TRUE(clob.has_value());
  // The expected length is the sum of the three RPAD widths: 4000 + 4000 + 30000 = 38000.
  EXPECT_EQ(clob->size(), 38000U);

  (void)(*driver)->execute_with_max_rows("DROP TABLE zevrindb_live_ddl PURGE", 0);
  // The drop before this may fail because there is no such table, so its result is ignored; the
  // create has to work, as the DDL is read from it.
  ASSERT_TRUE((*driver)->execute_with_max_rows("CREATE TABLE zevrindb_live_ddl (id NUMBER PRIMARY KEY)", 0));
  // User and table go in as spelled here, although Oracle stored the unquoted table name in upper
  // case, so the lookup must cope with the difference.
  auto ddl = (*driver)->get_table_ddl(info.username, "zevrindb_live_ddl");
  ASSERT_TRUE(ddl) << ddl.error().message();
  // DBMS_METADATA begins its text with white space, so this holds only if the driver trims it.
  EXPECT_TRUE(ddl->starts_with("CREATE TABLE")) << *ddl;
  (void)(*driver)->execute_with_max_rows("DROP TABLE zevrindb_live_ddl PURGE", 0);
  EXPECT_TRUE((*driver)->disconnect());
}

}  // namespace
}  // namespace zevrindb::driver_oracle
