// The connect path against the test server, closed loopback ports and a
// listener that never answers.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "build.hpp"
#include "mysql_test_support.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_mysql {
namespace {

// A loopback port nobody listens on.
std::uint16_t closed_port() {
  // The zeroed address asks for port 0, so the system picks a free port at bind and getsockname
  // reads it back. As listen is not called and the socket is closed, a connection to that port is
  // refused at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

core::ConnectionInfo with_hosts(std::string hosts, std::uint16_t port) {
  auto info = testing::server_info();
  info.host = std::move(hosts);
  info.port = port;
  return info;
}

// Success is reported as the text "connected", so one table of strings can hold both outcomes. The
// debug form shows the error's type and fields, which the plain message need not reveal.
std::string connect_error(const core::ConnectionInfo& info, bool read_only = false) {
  MysqlDriverFactory factory;
  auto driver = read_only ? factory.create_read_only(info) : factory.create(info);
  if (driver) return "connected";
  return driver.error().debug();
}

TEST(MysqlConnect, FactoryAnswersItsKind) {
  MysqlDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::Mysql);
  EXPECT_EQ(factory.display_name(), "MySQL");
  EXPECT_EQ(factory.default_port(), 3306);
}

TEST(MysqlConnect, FailuresAreClassifiedPerHostAndListedInOrder) {
  const std::uint16_t port = closed_port();
  const auto server = testing::server_info();
  auto wrong_password = server;
  wrong_password.password = core::SecretString("not-the-password");
  auto unknown_database = server;
  unknown_database.database = "zdm_no_such_database";
  // This case is left out of the table because only the kind of its error is checked, not the full
  // text.
  auto tls_required = server;
  tls_required.ssl_mode = core::SslMode::require;

  struct Case {
    std::string name;
    core::ConnectionInfo info;
    std::string error;  // debug form, or "connected"
  };
  // One failing host returns its own error, while several are folded into a single Connection
  // error that counts them and lists each in the order tried. The mixed case shows that a refused
  // first host does not stop the attempt on the second.
  const std::vector<Case> cases = {
      {"one refusing host", with_hosts("127.0.0.1", port),
       fmt::format("HostUnreachable {{ host: \"127.0.0.1\", port: {} }}", port)},
      {"three failing hosts", with_hosts("127.0.0.2,127.0.0.3,127.0.0.4", port),
       fmt::format("Connection {{ message: \"Could not connect to any host in cluster (3 attempted): "
                   "127.0.0.2:{0}: Cannot reach 127.0.0.2:{0} \u2014 connection refused or network unreachable; "
                   "127.0.0.3:{0}: Cannot reach 127.0.0.3:{0} \u2014 connection refused or network unreachable; "
                   "127.0.0.4:{0}: Cannot reach 127.0.0.4:{0} \u2014 connection refused or network unreachable\" }}",
                   port)},
      {"bad first host, good second",
       with_hosts(fmt::format("127.0.0.1:{},{}:{}", port, server.host, *server.port), *server.port), "connected"},
      {"wrong password", wrong_password, "InvalidCredentials"},
      {"unknown database", unknown_database, "DatabaseNotFound { database: \"zdm_no_such_database\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect_error(c.info), c.error) << c.name;

  // A server without TLS cannot satisfy require.
  const std::string tls = connect_error(tls_required);
  EXPECT_TRUE(tls.starts_with("TlsError")) << tls;
}

TEST(MysqlConnect, ASilentHostTimesOutAtTheConnectTimeout) {
  // A MySQL server speaks first, so a client that reaches this peer waits for a greeting that does
  // not come. The time-out must cover that wait, not only the opening of the TCP connection.
  zevrindb::testing::ScriptedPeer silent(
      {zevrindb::testing::python_interpreter(), testing::peer_script("silent_listener.py")});
  auto info = with_hosts("127.0.0.1", silent.port());
  info.advanced_options = core::MysqlAdvancedOptions{.load_balance_hosts = std::nullopt, .connect_timeout_secs = 1};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_error(info),
            fmt::format("ConnectTimeout {{ host: \"127.0.0.1\", port: {}, timeout_secs: 1 }}", silent.port()));
  // Five seconds leaves room for a slow machine, yet is far below the default of 30, so ignoring
  // the configured 1 second would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(MysqlConnect, ReadOnlyDriversAreReadOnlyAtSessionLevel) {
  auto driver = testing::connect(testing::server_info(), true);
  // The value is read back from the server, so this checks the session itself rather than a flag
  // kept in the driver. cells_as_text writes the integer 1 as "int:1".
  auto flag = driver->execute("SELECT @@SESSION.tx_read_only");
  ASSERT_TRUE(flag) << flag.error().message();
  EXPECT_EQ(testing::cells_as_text(*flag).at(0).at(0), "int:1");

  // A server that refuses the read-only setting fails the build with that reason, at once.
  BuildSeams seams;
  // The statement is misspelled on purpose, so the server answers with syntax error 1064. The test
  // calls build directly because that is where the seams can be passed in.
  seams.read_only_statement = "SET SESSION TRANSACTION READ ONLIE";
  const auto started = std::chrono::steady_clock::now();
  auto refused = build(testing::server_info(), true, seams);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "Connection failed: Could not put the session in read-only mode: 1064 (42000): You have an error in your SQL "
      "syntax"))
      << refused.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zevrindb::driver_mysql
