// create against scripted TDS peers: sign-in methods, host failover and the
// classified failures.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/factory.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ConnectionInfo;
using core::ErrorKind;
using mssql_test::mssql_options;
using tds_test::Peer;
using ::testing::HasSubstr;

// Goes through build rather than the factory's create, so the tests can pass the timing and pool
// settings of the test support. The last test is the one that uses MssqlDriverFactory itself.
core::DbResult<std::unique_ptr<MssqlDriver>> connect(const ConnectionInfo& info) {
  return build(info, mssql_test::fast_timing(), mssql_test::fast_pool());
}

TEST(MssqlConnect, SignInMethodDatabaseAndEncryptionReachTheServer) {
  struct Case {
    const char* name;
    // Edits the ready-made sql_info, so a case states just what differs from a plain SQL login;
    // the empty lambda is that plain login.
    std::function<void(ConnectionInfo&)> set;
    const char* login;
  };
  // The login texts are compared whole, so a change in method, user, database or encryption fails
  // the case. With the database cleared, the sign-in is expected to land in master rather than to
  // fail.
  const Case cases[] = {
      {"sql login", [](ConnectionInfo&) {}, "LOGIN method=sql user=sa database=sales encrypted=yes ok=yes app=-"},
      {"windows",
       [](ConnectionInfo& i) {
         // The domain form of the user name is what selects Windows sign-in: auth_mode is left
         // alone here, yet the peer must see method=ntlm.
         i.username = "CORP\\alice";
         i.password = core::SecretString("Wonder#2");
       },
       "LOGIN method=ntlm user=CORP\\alice database=sales encrypted=yes ok=yes app=-"},
      {"token",
       [](ConnectionInfo& i) {
         // The token travels in the password field, and auth_mode says how to read it. The user
         // name in the info is left as it was, and the peer reports the user as token.
         i.password = core::SecretString(mssql_test::kToken);
         mssql_options(i).auth_mode = core::MssqlAuthMode::aad_token;
       },
       "LOGIN method=token user=token database=sales encrypted=yes ok=yes app=-"},
      {"no database", [](ConnectionInfo& i) { i.database.clear(); },
       "LOGIN method=sql user=sa database=master encrypted=yes ok=yes app=-"},
  };
  for (const auto& c : cases) {
    Peer peer;  // its own, so background clients of another case add no lines
    // Must be in place before connect, since the TLS handshake checks the peer's certificate.
    // Declared after the peer it points to, so it is destroyed first.
    mssql_test::TrustPeers trust({&peer});
    ConnectionInfo info = mssql_test::sql_info(peer);
    c.set(info);
    auto driver = connect(info);
    // ASSERT leaves the test, which keeps the lines below from dereferencing a failed result. The
    // streamed text is evaluated on failure alone, so error() is not called on a success.
    ASSERT_TRUE(driver) << c.name << ": " << driver.error().message();
    // A create signs in twice, first to probe the host and then to fill the pool. The same call is
    // made twice to read the two LOGIN lines in turn, and both must carry the same settings.
    EXPECT_EQ(peer.line_starting("LOGIN "), c.login) << c.name << " (pre-flight)";
    EXPECT_EQ(peer.line_starting("LOGIN "), c.login) << c.name << " (the pool's first client)";
    EXPECT_TRUE((*driver)->test_connection()) << c.name;
  }
}

TEST(MssqlConnect, EncryptionOptOutSignsInInPlaintext) {
  Peer peer;
  ConnectionInfo info = mssql_test::sql_info(peer);
  // No TrustPeers is needed in this test: without encryption there is no certificate to check, and
  // the login line must say encrypted=no.
  mssql_options(info).encrypt = false;
  auto driver = connect(info);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ(peer.line_starting("LOGIN "), "LOGIN method=sql user=sa database=sales encrypted=no ok=yes app=-");
}

TEST(MssqlConnect, UntrustedCertificateIsRefused) {
  Peer peer;  // its CA is not trusted here
  auto driver = connect(mssql_test::sql_info(peer));
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().kind(), ErrorKind::TlsError);
  // Just this part of the text is pinned; what may stand around it is left open.
  EXPECT_THAT(driver.error().message(),
              HasSubstr(fmt::format("TLS handshake against localhost:{} failed", peer.port())));
}

TEST(MssqlConnect, OneHostKeepsItsPreciseError) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  // With a single host the error keeps its own kind and text. The failover tests below expect the
  // same sort of failure wrapped in the cluster text.
  ConnectionInfo wrong = mssql_test::sql_info(peer);
  wrong.password = core::SecretString("not the password");
  auto refused = connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidCredentials);

  auto missing = connect(mssql_test::sql_info(peer, "nodb"));
  ASSERT_FALSE(missing);
  // Compared whole, so a cluster prefix around the message would fail here.
  EXPECT_EQ(missing.error().message(), "Database 'nodb' does not exist");
}

TEST(MssqlConnect, FailingPrimaryAndPartnerGiveTheClusterTextInOrder) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  ConnectionInfo info = mssql_test::sql_info(peer, "nodb");
  // The primary is given by address and the partner by name. Both are tried on the same port, so
  // this is what tells the two entries apart in the message.
  info.host = "127.0.0.1";
  mssql_options(info).trust_server_certificate = true;
  const std::uint16_t closed = mssql_test::closed_port();
  // The partner is named without a port and takes the connection's port, so closing this one port
  // makes both attempts fail. Neither gets as far as a login, so the database name plays no part.
  info.port = closed;
  mssql_options(info).failover_partner = "localhost";
  auto driver = connect(info);
  ASSERT_FALSE(driver);
  // Hosts are listed in the order tried, primary first, separated by semicolons, with the number
  // of attempts in front.
  EXPECT_EQ(driver.error().message(),
            fmt::format("Connection failed: Could not connect to any host in cluster (2 attempted): "
                        "127.0.0.1:{0}: Cannot reach 127.0.0.1:{0} — connection refused or network unreachable; "
                        "localhost:{0}: Cannot reach localhost:{0} — connection refused or network unreachable",
                        closed));
}

TEST(MssqlConnect, RefusedPrimaryFallsOverToAWorkingPartner) {
  Peer partner;
  mssql_test::TrustPeers trust({&partner});
  ConnectionInfo info = mssql_test::sql_info(partner);
  // The primary and its closed port come from hosts, while info.port stays the partner's port.
  info.hosts = std::vector<core::HostEntry>{{"127.0.0.1", mssql_test::closed_port()}};
  mssql_options(info).failover_partner = "localhost";  // with the connection's port: the partner's
  // Started before connect, because the warning is logged while the driver is being created.
  core::logging::LogCapture capture;
  mssql_options(info).multi_subnet_failover = true;
  auto driver = connect(info);
  ASSERT_TRUE(driver) << driver.error().message();
  // The pre-flight and the pool's first client; counted before the check-out
  // below, which may wake the pool to open a spare client.
  EXPECT_EQ(partner.count("logins"), 2);
  EXPECT_TRUE((*driver)->test_connection());
  const auto warnings = capture.events("zevrindb_driver_mssql::factory");
  // Two hosts are tried but one warning is expected: the ignored option is reported once per
  // create, not once per host.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, core::logging::Level::Warn);
  EXPECT_EQ(warnings[0].message,
            "advanced_options.multi_subnet_failover=true is currently ignored (ZevrinDB does not implement "
            "MultiSubnetFailover yet)");
}

TEST(MssqlConnect, APoolWhoseFirstClientFailsFailsItsHostAndTheNextIsTried) {
  Peer primary;
  Peer partner;
  mssql_test::TrustPeers trust({&primary, &partner});
  ASSERT_EQ(primary.control("DROP_FROM 2"), "OK");  // the pre-flight passes; the pool's connects are cut
  ConnectionInfo info = mssql_test::sql_info(primary, "sales", 1);
  // The two entries differ in port alone, so the counts below show which peer was reached.
  info.hosts = std::vector<core::HostEntry>{{"localhost", primary.port()}, {"localhost", partner.port()}};
  auto driver = connect(info);
  ASSERT_TRUE(driver) << driver.error().message();
  // The one login is the primary's pre-flight. The partner then gets two, its own pre-flight and
  // its pool's first client, so a pre-flight passed on one host does not count for the next.
  EXPECT_EQ(primary.count("logins"), 1);
  EXPECT_EQ(partner.count("logins"), 2);

  info.hosts = std::vector<core::HostEntry>{{"localhost", primary.port()}};
  ASSERT_EQ(primary.control("DROP_FROM 1"), "OK");
  auto alone = connect(info);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind(), ErrorKind::Connection) << "now the pre-flight itself is cut";
}

TEST(MssqlConnect, PoolFailureTextNamesWhatTheServerDid) {
  Peer primary;
  Peer partner;
  mssql_test::TrustPeers trust({&primary, &partner});
  ASSERT_EQ(primary.control("DROP_FROM 2"), "OK");
  ConnectionInfo info = mssql_test::sql_info(primary, "sales", 1);
  // The second host is a closed port, so the primary's pool failure is not hidden by a successful
  // failover and its text reaches the final error.
  info.hosts = std::vector<core::HostEntry>{{"localhost", primary.port()}, {"127.0.0.1", mssql_test::closed_port()}};
  // Measured once the peers exist and before connect, so the difference is what the failed create
  // leaves behind.
  const std::size_t threads = mssql_test::thread_count();
  auto driver = connect(info);
  ASSERT_FALSE(driver);
  // Eventually: a joined thread can still be listed in /proc for a moment.
  EXPECT_TRUE(mssql_test::eventually([&] { return mssql_test::thread_count() == threads; }))
      << "a failed create leaves no pool thread";
  EXPECT_TRUE(mssql_test::eventually([&] { return primary.count("open") == 0; })) << "nor a client";
  // The pool's text, whichever way the cut reached the client first (end of file or reset).
  EXPECT_THAT(driver.error().message(),
              ::testing::MatchesRegex(fmt::format(".*\\(2 attempted\\): localhost:{}: Connection failed: I/O error: "
                                                  "[^;]+; 127\\.0\\.0\\.1:.*",
                                                  primary.port())));
}

// Each case replaces the host and port of the same base info. The peer in silent mode accepts the
// connection but never answers, which is how a time-out differs from a refused port.
TEST(MssqlConnect, TcpFailuresAreClassified) {
  Peer silent({"--mode", "silent"});
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    ErrorKind kind;
    std::string message;
  };
  const std::uint16_t closed = mssql_test::closed_port();
  // Names under .invalid are reserved and never resolve, so the name lookup fails on any machine.
  // The ports are known at run time, which is why these messages are built with fmt.
  const Case cases[] = {
      {"closed port", "127.0.0.1", closed, ErrorKind::HostUnreachable,
       fmt::format("Cannot reach 127.0.0.1:{} — connection refused or network unreachable", closed)},
      {"unknown name", "no-such-host.invalid", 1433, ErrorKind::HostNotFound,
       "Host 'no-such-host.invalid' could not be resolved"},
      {"silent listener", "127.0.0.1", silent.port(), ErrorKind::ConnectTimeout,
       fmt::format("Connection to 127.0.0.1:{} timed out after 1s", silent.port())},
  };
  for (const auto& c : cases) {
    // The last argument is the connect time-out in seconds; the 1 given here is the 1s in the
    // silent listener's message.
    ConnectionInfo info = mssql_test::sql_info(silent, "sales", 1);
    info.host = c.host;
    info.port = c.port;
    auto driver = connect(info);
    ASSERT_FALSE(driver) << c.name;
    EXPECT_EQ(driver.error().kind(), c.kind) << c.name << ": " << driver.error().message();
    EXPECT_EQ(driver.error().message(), c.message) << c.name;
  }
}

TEST(MssqlConnect, ZeroConnectTimeOutTimesOutAtOnce) {
  Peer peer;
  // Zero means no time at all, not no limit: the peer is listening and would answer, yet the
  // attempt must time out.
  auto driver = connect(mssql_test::sql_info(peer, "sales", 0));
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(), fmt::format("Connection to localhost:{} timed out after 0s", peer.port()));
}

TEST(MssqlConnect, GarbageAfterPreloginIsAMalformedResponseAndTheProcessCarriesOn) {
  Peer peer({"--mode", "garbage-after-prelogin"});
  // The second round shows that the process survives the first malformed reply and gives the same
  // error again.
  for (int i = 0; i < 2; ++i) {
    auto driver = connect(mssql_test::sql_info(peer));
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().message(),
              fmt::format("Connection failed: localhost:{} sent a malformed SQL Server (TDS) response during the "
                          "connection handshake — the endpoint may not be a SQL Server, or a proxy in the path is "
                          "corrupting the protocol",
                          peer.port()));
  }
}

// A real SQL Server named by ZEVRINDB_TEST_MSSQL_HOST (with _PORT, _USER,
// _PASSWORD, _TRUST_CERT=1, as the tds live test reads them) when there is one,
// else the scripted peer.
TEST(MssqlConnect, SignsInToTheNamedServerOrThePeer) {
  // Both stay null when a live server is used. They are declared before the driver, so when the
  // peer is used it outlives the driver's clients.
  std::unique_ptr<Peer> peer;
  std::unique_ptr<mssql_test::TrustPeers> trust;
  ConnectionInfo info;
  if (auto live = mssql_test::live_server_info()) {
    info = std::move(*live);
  } else {
    peer = std::make_unique<Peer>();
    trust = std::make_unique<mssql_test::TrustPeers>(std::vector<const Peer*>{peer.get()});
    info = mssql_test::sql_info(*peer, "");
  }
  auto driver = MssqlDriverFactory().create(info);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_TRUE((*driver)->test_connection());
  // create returns the general driver type, and get_conn is reached through MssqlDriver. A cast to
  // a reference throws if the type is another one.
  auto& mssql = dynamic_cast<MssqlDriver&>(**driver);
  // Declared before the stream made from it, so the client goes back to the pool after the stream
  // is gone.
  auto lease = mssql.get_conn();
  ASSERT_TRUE(lease) << lease.error().message();
  auto stream = (*lease)->simple_query("SELECT 1");
  ASSERT_TRUE(stream) << stream.error().display();
  auto results = stream->into_results();
  ASSERT_TRUE(results) << results.error().display();
  // at() throws on a missing result set or row, so an empty answer fails the test instead of
  // reading out of range.
  EXPECT_EQ(results->result_sets.at(0).rows.at(0).get_i32(0).value(), 1);
}

}  // namespace
}  // namespace zevrindb::driver_mssql
