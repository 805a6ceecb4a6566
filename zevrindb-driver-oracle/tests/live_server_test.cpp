// A thin connection to a real Oracle server when ZEVRINDB_TEST_ORACLE_HOST
// names one (with _PORT, _SERVICE, _USER, _PASSWORD, _CA_FILE as the wire
// client's live test reads them); otherwise to the scripted peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "live_env.hpp"
#include "oracle_test_support.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle {
namespace {

using testing::env;

TEST(OracleLiveServerTest, ConnectsInThinModeAndRefusesAWrongPassword) {
  std::unique_ptr<tidewire::testing::OraclePeer> peer;
  core::ConnectionInfo info;
  if (const char* host = env("ZEVRINDB_TEST_ORACLE_HOST")) {
    info = testing::live_info(host);
    if (env("ZEVRINDB_TEST_ORACLE_CA_FILE") != nullptr) info.ssl_mode = core::SslMode::require;
  } else {
    peer =
        std::make_unique<tidewire::testing::OraclePeer>(tidewire::testing::serving(tidewire::testing::json::array()));
    info = testing::peer_info(*peer);
  }
  std::unique_ptr<tidewire::testing::ScopedRoots> roots;
  if (const char* ca = env("ZEVRINDB_TEST_ORACLE_CA_FILE"))
    roots = std::make_unique<tidewire::testing::ScopedRoots>(ca);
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
