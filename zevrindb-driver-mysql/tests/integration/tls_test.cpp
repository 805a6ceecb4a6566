// TLS modes against a MariaDB server with a certificate for "localhost" from a
// CA made for the test: require checks the chain against the system trust
// store and the host name; prefer takes TLS unverified; disable stays plain.

#include <gtest/gtest.h>

#include <cstdlib>

#include "mysql_test_support.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_mysql {
namespace {

TEST(MysqlTls, RequireVerifiesTheServerPreferDoesNotDisableStaysPlain) {
  zevrindb::testing::TempDir dir;
  zevrindb::testing::ScriptedPeer server(
      {zevrindb::testing::python_interpreter(), testing::peer_script("tls_mariadb.py"), dir.path().string()}, 120000);
  const std::string ca = (dir.path() / "ca.pem").string();

  struct Case {
    std::string name;
    core::SslMode mode;
    std::string host;
    bool trust_ca;
    std::string outcome;  // "TlsError", or "cipher" / "plain" for a connection with or without TLS
  };
  const std::vector<Case> cases = {
      {"require, CA unknown", core::SslMode::require, "localhost", false, "TlsError"},
      {"require, CA unknown, by address", core::SslMode::require, "127.0.0.1", false, "TlsError"},
      {"require, CA trusted", core::SslMode::require, "localhost", true, "cipher"},
      {"require, certificate for another name", core::SslMode::require, "127.0.0.1", true, "TlsError"},
      {"prefer, CA unknown", core::SslMode::prefer, "127.0.0.1", false, "cipher"},
      {"disable", core::SslMode::disable, "localhost", true, "plain"},
  };
  for (const auto& c : cases) {
    if (c.trust_ca)
      ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    auto info = testing::server_info("mysql");
    info.host = c.host;
    info.port = server.port();
    info.ssl_mode = c.mode;
    std::string outcome;
    {
      MysqlDriverFactory factory;
      auto driver = factory.create(info);
      if (!driver) {
        outcome = std::string(core::variant_name(driver.error().kind()));
      } else {
        auto status = (*driver)->execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ASSERT_TRUE(status) << c.name << ": " << status.error().message();
        outcome = testing::cells_as_text(*status).at(0).at(1).empty() ? "plain" : "cipher";
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace zevrindb::driver_mysql
