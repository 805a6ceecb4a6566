/*
 * Checks how a client connection settles encryption with a scripted server: plaintext, certificate
 * validation, refusal by either side, and a server that answers with junk or not at all. Each test
 * starts its own Peer, with flags where the server must depart from its defaults, and compares the
 * error kind or the outcome of the login. The LOGIN line is printed by the peer itself, so it
 * shows whether the login was encrypted without relying on the client's word.
 */
#include <gtest/gtest.h>

#include "tds_peer_fixture.hpp"

namespace {

using tds_test::Peer;

TEST(PeerTls, PlaintextLoginWhenEncryptionIsNone) {
  Peer peer;
  auto client = tds::Client::connect(tds_test::plain_config(peer));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(peer.line_starting("LOGIN "), "LOGIN method=sql user=sa database=master encrypted=no ok=yes app=-");
  EXPECT_FALSE(client->session().encrypted);
}

TEST(PeerTls, CertificateForAnotherHostFailsUnlessTrusted) {
  Peer peer({"--cert-host", "db.elsewhere.test"});
  // With the CA trusted, only the host name is left to fail: the client asks for localhost and the
  // certificate names db.elsewhere.test. The object must outlive the connect call, because its
  // destructor unsets SSL_CERT_FILE.
  tds_test::TrustPeerCa trust(peer);
  auto refused = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), tds::ErrorKind::Tls);
  EXPECT_NE(refused.error().text().find("certificate verify failed"), std::string::npos) << refused.error().text();

  tds::Config trusting = tds_test::sql_config(peer);
  trusting.trust_server_certificate = true;
  auto client = tds::Client::connect(trusting);
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(peer.line_starting("LOGIN "), "LOGIN method=sql user=sa database=master encrypted=yes ok=yes app=-");
}

TEST(PeerTls, CertificateFromAnUnknownAuthorityFails) {
  Peer peer;  // its CA is not among the default roots
  auto client = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Tls);
}

TEST(PeerTls, ServerThatCannotEncryptRefusesRequiredEncryption) {
  Peer peer({"--encryption", "not-sup"});
  auto client = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Protocol);
  EXPECT_EQ(client.error().text(), tds::kEncryptionNotAllowed);
}

TEST(PeerTls, ServerThatRequiresEncryptionRefusesAPlaintextConnection) {
  Peer peer({"--encryption", "req"});
  auto client = tds::Client::connect(tds_test::plain_config(peer));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Protocol);
}

TEST(PeerTls, GarbageAfterPreloginIsNotATlsHandshake) {
  Peer peer({"--mode", "garbage-after-prelogin"});
  auto client = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Tls);
  EXPECT_NE(client.error().text().find(tds::kExpectedPreloginPacket), std::string::npos);
}

TEST(PeerTls, SilentEndpointHitsTheHandshakeTimeout) {
  Peer peer({"--mode", "silent"});
  tds::Config config = tds_test::sql_config(peer);
  // sql_config allows ten seconds for the handshake and five for connecting. Cutting only the
  // handshake limit keeps the wait short and makes it the limit that expires.
  config.handshake_timeout = std::chrono::milliseconds(300);
  auto client = tds::Client::connect(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), tds::ErrorKind::Io);
  EXPECT_EQ(client.error().io_kind(), tds::IoKind::TimedOut);
}

}  // namespace
