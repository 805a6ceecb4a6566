// A thin connection to a real Oracle server when ZEVRINDB_TEST_ORACLE_HOST
// names one (with _PORT, _SERVICE, _USER, _PASSWORD, _CA_FILE as the wire
// client's live test reads them); otherwise to the scripted peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "oracle_test_support.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle {
namespace {

const char* env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

TEST(OracleLiveServerTest, ConnectsInThinModeAndRefusesAWrongPassword) {
  std::unique_ptr<tidewire::testing::OraclePeer> peer;
  core::ConnectionInfo info;
  if (const char* host = env("ZEVRINDB_TEST_ORACLE_HOST")) {
    info.database_type = core::DatabaseType::Oracle;
    info.host = host;
    info.port = static_cast<std::uint16_t>(std::atoi(env("ZEVRINDB_TEST_ORACLE_PORT", "1521")));
    info.database = env("ZEVRINDB_TEST_ORACLE_SERVICE", "FREEPDB1");
    info.username = env("ZEVRINDB_TEST_ORACLE_USER", "system");
    info.password = core::SecretString(env("ZEVRINDB_TEST_ORACLE_PASSWORD", ""));
    info.ssl_mode = env("ZEVRINDB_TEST_ORACLE_CA_FILE") != nullptr ? core::SslMode::require : core::SslMode::disable;
  } else {
    peer = std::make_unique<tidewire::testing::OraclePeer>(
        tidewire::testing::serving(tidewire::testing::json::array()));
    info = testing::peer_info(*peer);
  }
  std::unique_ptr<tidewire::testing::ScopedRoots> roots;
  if (const char* ca = env("ZEVRINDB_TEST_ORACLE_CA_FILE")) roots = std::make_unique<tidewire::testing::ScopedRoots>(ca);
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thin;
  info.advanced_options = core::AdvancedOptions(options);

  auto driver = OracleDriverFactory().create(info);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ((*driver)->default_schema(), core::unicode_upper(info.username));
  EXPECT_TRUE((*driver)->disconnect());

  info.password = core::SecretString("certainly-not-the-password");
  auto refused = OracleDriverFactory().create(info);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Connection failed: Oracle authentication failed: invalid credentials");
}

}  // namespace
}  // namespace zevrindb::driver_oracle
