// Runs against a real Oracle server when one is named by ZEVRINDB_TEST_ORACLE_HOST
// (with _PORT, _SERVICE, _USER, _PASSWORD and, for TCPS, _CA_FILE). None runs on
// the CI machine, so there it runs against the scripted peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"

namespace tidewire {
namespace {

const char* env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

TEST(TidewireLiveOracleTest, ConnectsAndLogsOn) {
  std::unique_ptr<testing::OraclePeer> peer;
  Config config;
  if (const char* host = env("ZEVRINDB_TEST_ORACLE_HOST")) {
    config.host = host;
    config.port = static_cast<std::uint16_t>(std::atoi(env("ZEVRINDB_TEST_ORACLE_PORT", "1521")));
    config.service = ServiceName{env("ZEVRINDB_TEST_ORACLE_SERVICE", "FREEPDB1")};
    config.username = env("ZEVRINDB_TEST_ORACLE_USER", "system");
    config.password = Secret(env("ZEVRINDB_TEST_ORACLE_PASSWORD", ""));
  } else {
    peer = std::make_unique<testing::OraclePeer>(testing::serving(testing::json::array()));
    config = peer->config();
  }
  config.connect_timeout = std::chrono::seconds(20);
  if (const char* ca = env("ZEVRINDB_TEST_ORACLE_CA_FILE")) {
    TlsConfig tls;
    tls.ca_file = ca;
    config = std::move(config).tls_config(tls);
  }
  auto conn = Connection::connect_with_config(config);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(conn->ensure_ready());

  config.password = Secret("certainly-not-the-password");
  auto refused = Connection::connect_with_config(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error(errors::InvalidCredentials{}));
}

}  // namespace
}  // namespace tidewire
