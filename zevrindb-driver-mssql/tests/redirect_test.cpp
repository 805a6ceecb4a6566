// Servers that send the client elsewhere: one redirect is followed, with the
// same sign-in and encryption and the new host's certificate name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/cluster_connect.hpp"
#include "zevrindb/driver_mssql/factory.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ErrorKind;
using tds_test::Peer;

// Takes the extra flags by value and appends to that copy; host localhost and port 1433 give
// "--route-to", "localhost:1433" after whatever the caller passed.
std::vector<std::string> route_to(const std::string& host, std::uint16_t port, std::vector<std::string> more = {}) {
  more.insert(more.end(), {"--route-to", fmt::format("{}:{}", host, port)});
  return more;
}

// The driver is told only about the first peer; it learns any further address from the routing
// answer.
core::DbResult<std::unique_ptr<MssqlDriver>> connect_to(const Peer& first) {
  return build(mssql_test::sql_info(first), mssql_test::fast_timing(), mssql_test::fast_pool());
}

// The target is built before the router because the router's flags need its port. Both must be
// trusted, since each leg has its own encrypted sign-in.
TEST(MssqlRedirect, PreflightAndPoolFollowOneRedirectAndSignInThere) {
  Peer target;
  Peer router(route_to("localhost", target.port()));
  mssql_test::TrustPeers trust({&router, &target});
  auto driver = connect_to(router);
  ASSERT_TRUE(driver) << driver.error().message();
  // Two sign-ins on each server: the pre-flight's and that of the pool's first client, each of
  // which goes to the router first and then to the target.
  EXPECT_EQ(router.count("logins"), 2);
  EXPECT_EQ(target.count("logins"), 2);
  EXPECT_EQ(target.line_starting("LOGIN "), "LOGIN method=sql user=sa database=sales encrypted=yes ok=yes app=-");
  EXPECT_TRUE((*driver)->test_connection());
  EXPECT_TRUE(mssql_test::eventually([&] { return router.count("open") == 0; }))
      << "the routing answer ends the first connection";

  // Repeats the check on the connection manager directly, without the pre-flight. The driver above
  // is still alive and may sign in on its own, so the count is only required to grow.
  const ConnectionManager manager(
      cluster_connect::build_single_host_config(mssql_test::sql_info(router), "localhost", router.port()));
  const int before = target.count("logins");
  auto client = manager.connect();
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_GT(target.count("logins"), before);
}

// The chain is first, middle, last, built from its end. The client may go from first to middle,
// but the second routing answer has to be refused.
TEST(MssqlRedirect, ASecondRedirectFails) {
  Peer last;
  Peer middle(route_to("localhost", last.port()));
  Peer first(route_to("localhost", middle.port()));
  mssql_test::TrustPeers trust({&first, &middle, &last});
  auto driver = connect_to(first);
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(),
            fmt::format("Connection failed: SQL Server requested redirect to localhost:{} but the connection could "
                        "not be established",
                        last.port()));
  // The last server must not even be dialled: the redirect is turned down when it is read, not
  // after a failed attempt. The message still names that server, as the address that was asked
  // for.
  EXPECT_EQ(last.count("accepted"), 0);

  const ConnectionManager manager(
      cluster_connect::build_single_host_config(mssql_test::sql_info(first), "localhost", first.port()));
  auto client = manager.connect();
  ASSERT_FALSE(client);
  ASSERT_TRUE(client.error().tds_error());
  // At this level the error still carries the client's own routing kind, which the driver's
  // message above no longer shows.
  EXPECT_EQ(client.error().tds_error()->kind(), tds::ErrorKind::Routing);
}

TEST(MssqlRedirect, ARedirectToAClosedPortGivesTheRedirectText) {
  const std::uint16_t closed = mssql_test::closed_port();
  Peer router(route_to("127.0.0.1", closed));
  mssql_test::TrustPeers trust({&router});
  auto driver = connect_to(router);
  ASSERT_FALSE(driver);
  // Only the beginning is compared, because the system's reason for the failed connect follows it.
  // The positional {0} puts the same port in both places.
  EXPECT_THAT(driver.error().message(),
              ::testing::StartsWith(fmt::format(
                  "Connection failed: SQL Server redirect to 127.0.0.1:{0} failed: TCP connect to 127.0.0.1:{0} "
                  "failed: ",
                  closed)));
}

TEST(MssqlRedirect, TheRedirectHostsCertificateNameIsChecked) {
  // The first server's certificate names localhost; the redirect goes to 127.0.0.1.
  Peer named_for_ip({"--cert-host", "127.0.0.1"});
  Peer named_for_localhost;
  for (const Peer* target : {&named_for_ip, &named_for_localhost}) {
    Peer router(route_to("127.0.0.1", target->port()));
    mssql_test::TrustPeers trust({&router, target});
    auto driver = connect_to(router);
    // Compares addresses to tell which of the two peers this round uses.
    if (target == &named_for_ip) {
      EXPECT_TRUE(driver) << driver.error().message();
      EXPECT_EQ(named_for_ip.line_starting("LOGIN "),
                "LOGIN method=sql user=sa database=sales encrypted=yes ok=yes app=-");
    } else {
      ASSERT_FALSE(driver);
      EXPECT_EQ(driver.error().kind(), ErrorKind::TlsError);
      EXPECT_THAT(driver.error().message(),
                  ::testing::HasSubstr(fmt::format("TLS handshake against 127.0.0.1:{} failed", target->port())));
    }
  }
}

}  // namespace
}  // namespace zevrindb::driver_mssql
