/*
 * Signs in to the scripted peer and checks both ends: the session or error the client reports, and
 * the LOGIN line the peer logs. The fixture starts a peer and trusts its CA before a test connects
 * with the settings from sql_config. The peer chooses its scripted refusals by the database name
 * in the login, so the tests steer it through that name. The tests outside the fixture need an
 * address where no server answers.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "tds_peer_fixture.hpp"

namespace {

using tds_test::Peer;

std::int32_t select_one(tds::Client& client) {
  auto stream = client.simple_query("select 1");
  EXPECT_TRUE(stream) << stream.error().display();
  auto results = stream->into_results();
  EXPECT_TRUE(results) << results.error().display();
  // The first value() unwraps the read itself, the second the optional that would be empty for a
  // null.
  return results->result_sets.at(0).rows.at(0).get_i32(0).value().value();
}

// Every test gets a new peer, so log lines and sign-ins do not carry over from one test to the
// next. trust is built from peer and must stay declared after it; it is also destroyed first.
class PeerLogin : public ::testing::Test {
 protected:
  Peer peer;
  tds_test::TrustPeerCa trust{peer};
};

TEST_F(PeerLogin, EveryMethodSignsInOverTls) {
  struct Case {
    const char* name;
    tds::Authentication auth;
    const char* seen;
  };
  const Case cases[] = {
      {"sql", tds::SqlLogin{"sa", tds::Secret("Secret#1")}, "method=sql user=sa"},
      {"ntlm", tds::NtlmLogin{"CORP\\alice", tds::Secret("Wonder#2")}, "method=ntlm user=CORP\\alice"},
      {"token", tds::AccessToken{tds::Secret("eyJ0eXAiOiJKV1QifQ.valid-token.sig")}, "method=token user=token"},
  };
  for (const auto& c : cases) {
    tds::Config config = tds_test::sql_config(peer, "sales");
    config.auth = c.auth;
    auto client = tds::Client::connect(config);
    ASSERT_TRUE(client) << c.name << ": " << client.error().display();
    // One peer serves all three cases, so each lookup has to find the line of its own sign-in. For
    // ntlm that is "LOGIN method=ntlm user=CORP\alice database=sales encrypted=yes ok=yes app=-".
    EXPECT_EQ(peer.line_starting("LOGIN "),
              std::string("LOGIN ") + c.seen + " database=sales encrypted=yes ok=yes app=-")
        << c.name;
    EXPECT_EQ(client->session().database, "sales");
    EXPECT_TRUE(client->session().encrypted);
    EXPECT_EQ(select_one(*client), 1) << c.name;
  }
}

TEST_F(PeerLogin, RefusedCredentialsSurfaceServerError18456) {
  // The third entry uses the password that works for CORP\alice, so the missing domain alone
  // explains its refusal.
  const tds::Authentication wrong[] = {
      tds::SqlLogin{"sa", tds::Secret("nope")},
      tds::NtlmLogin{"CORP\\alice", tds::Secret("nope")},
      tds::NtlmLogin{"alice", tds::Secret("Wonder#2")},  // no domain: another account
      tds::AccessToken{tds::Secret("expired")},
  };
  for (const auto& auth : wrong) {
    tds::Config config = tds_test::sql_config(peer);
    config.auth = auth;
    auto client = tds::Client::connect(config);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), tds::ErrorKind::Server);
    EXPECT_EQ(client.error().server_error().number, 18456);
    EXPECT_EQ(client.error().server_error().severity, 14);
    EXPECT_EQ(client.error().server_error().server, "PEER");
  }
}

TEST_F(PeerLogin, LoginErrorsKeepTheirNumbers) {
  // 4060 comes before the 18456 that follows it: the first error is the one that says why.
  const std::pair<const char*, std::int32_t> cases[] = {{"nodb", 4060}, {"sleepy", 40613}, {"blocked", 40615}};
  for (const auto& [database, number] : cases) {
    auto client = tds::Client::connect(tds_test::sql_config(peer, database));
    ASSERT_FALSE(client) << database;
    EXPECT_EQ(client.error().kind(), tds::ErrorKind::Server) << database;
    EXPECT_EQ(client.error().server_error().number, number) << database;
  }
}

TEST_F(PeerLogin, RoutingAnswerNamesTheSecondEndpointWhichAcceptsTheLogin) {
  // connect does not follow the route itself: it reports a Routing error with the new host and
  // port, and the caller has to connect again, as done below.
  auto routed = tds::Client::connect(tds_test::sql_config(peer, "routed"));
  ASSERT_FALSE(routed);
  ASSERT_EQ(routed.error().kind(), tds::ErrorKind::Routing);
  EXPECT_EQ(routed.error().routing_host(), "127.0.0.1");
  EXPECT_EQ(routed.error().routing_port(), peer.route_port);

  // The database is still "routed", yet this sign-in succeeds, so the answer depends on the
  // endpoint as well as on the name.
  tds::Config config = tds_test::sql_config(peer, "routed");
  config.host = "localhost";  // the certificate names localhost
  config.port = routed.error().routing_port();
  auto client = tds::Client::connect(config);
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(select_one(*client), 1);
}

TEST_F(PeerLogin, SignsInOverASocketTheCallerOpened) {
  // The caller connects TCP itself (a driver does, to classify TCP failures) and hands the socket over.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  addr.sin_port = htons(peer.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here on the test neither uses nor closes fd; the socket is left to connect_socket.
  auto client = tds::Client::connect_socket(tds_test::sql_config(peer), fd);
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(select_one(*client), 1);
}

TEST(PeerConnect, ClosedPortIsRefused) {
  tds::Config config;
  config.host = "127.0.0.1";
  {
    // Borrowing the port of a peer that has just ended gives a number that was valid and is now
    // free, without fixing one that another program might hold.
    Peer peer;
    config.port = peer.port();
  }  // the peer is gone: nothing listens there now
  config.connect_timeout = std::chrono::seconds(2);
  auto client = tds::Client::connect(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Io);
  EXPECT_EQ(client.error().io_kind(), tds::IoKind::ConnectionRefused);
  // False tells a caller that no request went out, so trying again cannot run a statement twice.
  EXPECT_FALSE(client.error().request_written());
}

TEST(PeerConnect, UnknownHostIsNotFound) {
  tds::Config config;
  // The .invalid domain is reserved and never resolves. The port can stay unset because the lookup
  // fails before it matters.
  config.host = "no-such-host.invalid";
  auto client = tds::Client::connect(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().io_kind(), tds::IoKind::NotFound);
}

}  // namespace
