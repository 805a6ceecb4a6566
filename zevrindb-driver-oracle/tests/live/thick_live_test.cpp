// Thick mode against a real Oracle server and a real client library: run
// where ZEVRINDB_TEST_ORACLE_HOST (with _PORT, _SERVICE, _USER, _PASSWORD)
// names a server and the Instant Client is on the loader path.
#include <gtest/gtest.h>

#include "../live_env.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle {
namespace {

TEST(OracleThickLiveTest, ConnectsReadsTheSchemaAndRefusesAWrongPassword) {
  const char* host = testing::env("ZEVRINDB_TEST_ORACLE_HOST");
  ASSERT_NE(host, nullptr) << "ZEVRINDB_TEST_ORACLE_HOST is not set";
  core::ConnectionInfo info = testing::live_info(host);
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thick;
  options.connect_timeout_secs = 20;
  info.advanced_options = core::AdvancedOptions(options);

  auto driver = OracleDriverFactory().create(info);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ((*driver)->driver_variant(), "thick");
  EXPECT_EQ((*driver)->default_schema(), core::unicode_upper(info.username));
  EXPECT_TRUE((*driver)->disconnect());

  info.password = core::SecretString("certainly-not-the-password");
  auto refused = OracleDriverFactory().create(info);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::InvalidCredentials>()) << refused.error().message();
}

}  // namespace
}  // namespace zevrindb::driver_oracle
