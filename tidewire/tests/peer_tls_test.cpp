// The TLS leg against the scripted peer, with certificates it makes for each run.
#include <gtest/gtest.h>

#include "connection/inner.hpp"
#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"

namespace tidewire {
namespace {

using testing::accepted;
using testing::json;
using testing::OraclePeer;
using testing::PeerOptions;

// The certificate is chosen by name, such as "server" or "self-signed". By default either TLS
// version will do and no client certificate is demanded.
PeerOptions tls_peer(std::string certificate, std::string version = "any", bool client_cert = false) {
  PeerOptions o{accepted(319)};
  o.tls = std::move(certificate);
  o.tls_version = std::move(version);
  o.require_client_cert = client_cert;
  return o;
}

Config tls_config(const OraclePeer& peer, TlsConfig tls, bool proxy = false) {
  Config c = peer.config();
  // With proxy set, TLS covers the proxy leg and the CONNECT names TCP. Without it TLS runs
  // straight to the server and the CONNECT names TCPS.
  c.proxy_inject = proxy;
  return std::move(c).tls_config(std::move(tls));
}

TlsConfig with_ca(const std::string& path) {
  TlsConfig t;
  // The path is not checked here. A missing or unusable file shows up as an error from
  // open_and_connect, which LoaderFailures depends on.
  t.ca_file = path;
  return t;
}

std::string handshake_error(const Result<Connection>& conn) {
  // A connection that wrongly succeeded yields an empty string, so the searches for an error text
  // fail the test without asking a good result for its error.
  if (conn) return "";
  return conn.error().message();
}

TEST(TidewireTlsTest, VerifiesAgainstTheCaFileInBothVersions) {
  for (const char* version : {"1.2", "1.3"}) {
    // One peer per version serves both hosts in turn, so the events below are read once for each
    // connection.
    OraclePeer peer(tls_peer("server", version));
    for (const char* host : {"127.0.0.1", "localhost"}) {
      Config config = tls_config(peer, with_ca(peer.cert("ca.pem")));
      // With no server_name set, the certificate is checked against this host, so it has to fit
      // both the address and the name.
      config.host = host;
      auto conn = ConnectionAccess::open_and_connect(config);
      ASSERT_TRUE(conn) << version << " " << host << ": " << conn.error();
      // Making one side a std::string compares the text; two char pointers would be compared by
      // address.
      EXPECT_EQ(peer.event("tls")["version"], version == std::string("1.2") ? "TLSv1.2" : "TLSv1.3");
      EXPECT_EQ(peer.event("connect")["protocol"], "TCPS");
    }
  }
}

TEST(TidewireTlsTest, RefusesCertificatesThatDoNotFit) {
  OraclePeer wrong(tls_peer("wrong-name"));
  auto failed = ConnectionAccess::open_and_connect(tls_config(wrong, with_ca(wrong.cert("ca.pem"))));
  ASSERT_FALSE(failed);
  // A failed handshake is reported as Io, whereas unusable TLS settings are reported as Internal.
  EXPECT_TRUE(failed.error().is<errors::Io>());
  EXPECT_NE(handshake_error(failed).find("certificate verify failed"), std::string::npos) << handshake_error(failed);

  // Turning verification off means nothing off the proxy leg.
  OraclePeer self(tls_peer("self-signed"));
  TlsConfig no_verify = with_ca(self.cert("ca.pem"));
  no_verify.verify_server = false;
  auto still_verified = ConnectionAccess::open_and_connect(tls_config(self, no_verify));
  ASSERT_FALSE(still_verified);
  EXPECT_NE(handshake_error(still_verified).find("certificate verify failed"), std::string::npos);

  // Without a CA file or wallet only the built-in public roots are trusted.
  auto public_roots = ConnectionAccess::open_and_connect(tls_config(self, TlsConfig{}));
  ASSERT_FALSE(public_roots);
  EXPECT_NE(handshake_error(public_roots).find("certificate verify failed"), std::string::npos);
}

TEST(TidewireTlsTest, ServerNameMustBeADnsNameOrAddress) {
  OraclePeer peer(tls_peer("server"));
  TlsConfig tls = with_ca(peer.cert("ca.pem"));
  tls.server_name = "bad host";
  auto failed = ConnectionAccess::open_and_connect(tls_config(peer, tls));
  ASSERT_FALSE(failed);
  // The name is refused for its form, before any certificate is judged against it, hence Internal
  // and not Io.
  EXPECT_TRUE(failed.error().is<errors::Internal>());
  EXPECT_EQ(failed.error().message(),
            "internal error: Invalid server name for TLS: \"bad host\" is not a DNS name or IP address: the name holds "
            "the character ' '");
  // The TCP connection was made first, then given up.
  peer.event("accepted");

  TlsConfig named = with_ca(peer.cert("ca.pem"));
  named.server_name = "localhost";  // checked instead of the host 127.0.0.1
  auto conn = ConnectionAccess::open_and_connect(tls_config(peer, named));
  ASSERT_TRUE(conn) << conn.error();
}

TEST(TidewireTlsTest, ProxyLegPinsOrAcceptsAnyCertificate) {
  OraclePeer peer(tls_peer("self-signed"));
  // On the proxy leg the CA file is by default a pinned certificate. The peer shows the very
  // certificate in self.pem, so it is accepted though no authority signed it.
  auto pinned = ConnectionAccess::open_and_connect(tls_config(peer, with_ca(peer.cert("self.pem")), true));
  ASSERT_TRUE(pinned) << pinned.error();
  const json c = peer.event("connect");
  // The descriptor speaks of the connection beyond the proxy, so it says TCP even though this
  // socket carries TLS.
  EXPECT_EQ(c["protocol"], "TCP");
  EXPECT_EQ(c["cid_user"], "scott");

  // server.pem is a valid certificate but not the one this peer shows, so the pin does not match.
  auto other = ConnectionAccess::open_and_connect(tls_config(peer, with_ca(peer.cert("server.pem")), true));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "I/O error: TLS handshake failed: proxy TLS: server certificate does not match the pinned certificate");

  TlsConfig any;
  // Here the switch does take effect, unlike on the direct leg, and no CA file is needed.
  any.verify_server = false;
  auto accepted_any = ConnectionAccess::open_and_connect(tls_config(peer, any, true));
  EXPECT_TRUE(accepted_any) << accepted_any.error();

  // As a chain, the CA file is an ordinary trust anchor list again.
  TlsConfig chain = with_ca(peer.cert("ca.pem"));
  // The flag turns the CA file from a pin into trust anchors. A self-signed certificate is its own
  // issuer and so does not chain to ca.pem.
  chain.proxy_ca_is_chain = true;
  EXPECT_FALSE(ConnectionAccess::open_and_connect(tls_config(peer, chain, true)));
}

TEST(TidewireTlsTest, LoaderFailures) {
  OraclePeer peer(tls_peer("server"));
  // The messages are compared whole, paths included, so a change of wording in the loader must be
  // repeated here.
  struct Case {
    const char* name;
    TlsConfig tls;
    std::string message;
  };
  // The first file opens but holds no certificate, and the second does not exist. The loader
  // reports the two differently.
  TlsConfig key_only = with_ca(peer.cert("keyonly.pem"));
  TlsConfig missing = with_ca(peer.cert("absent.pem"));
  TlsConfig sso;
  sso.wallet_dir = peer.cert("sso");
  TlsConfig empty_wallet;
  empty_wallet.wallet_dir = peer.cert("nowhere");
  const Case cases[] = {
      {"key only", key_only, "internal error: No certificates found in " + peer.cert("keyonly.pem")},
      {"missing", missing,
       "internal error: Failed to open cert file " + peer.cert("absent.pem") + ": No such file or directory"},
      {"auto-login wallet", sso, "feature not supported: Auto-login wallet (cwallet.sso) parsing not yet implemented"},
      {"no wallet", empty_wallet, "internal error: No wallet file found in " + peer.cert("nowhere")},
  };
  for (const auto& c : cases) {
    auto failed = ConnectionAccess::open_and_connect(tls_config(peer, c.tls));
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().message(), c.message) << c.name;
  }
  // With a CA file the auto-login wallet only costs the client certificate.
  TlsConfig sso_with_ca = with_ca(peer.cert("ca.pem"));
  sso_with_ca.wallet_dir = peer.cert("sso");
  // This peer was set up without require_client_cert, so the handshake can finish without one.
  EXPECT_TRUE(ConnectionAccess::open_and_connect(tls_config(peer, sso_with_ca)));
}

TEST(TidewireTlsTest, ClientCertificates) {
  // In TLS 1.2 the server checks the client certificate before the client's handshake completes.
  // In 1.3 the client may finish first and learn of a refusal at a later read.
  OraclePeer peer(tls_peer("server", "1.2", true));

  // No CA file is given, so the wallet has to supply the trust anchors as well as the client
  // certificate and key.
  TlsConfig wallet;
  wallet.wallet_dir = peer.cert("wallet");
  wallet.wallet_password = Secret(testing::kWalletPassword);
  auto with_wallet = ConnectionAccess::open_and_connect(tls_config(peer, wallet));
  ASSERT_TRUE(with_wallet) << with_wallet.error();
  // The name comes from the peer's side, which shows that the certificate was really presented.
  EXPECT_EQ(peer.event("tls")["client_cn"], "tidewire client");

  // The same identity, this time from separate PEM files, with the CA file supplying the trust.
  TlsConfig files = with_ca(peer.cert("ca.pem"));
  files.client_cert_file = peer.cert("client.pem");
  files.client_key_file = peer.cert("client.key");
  auto with_files = ConnectionAccess::open_and_connect(tls_config(peer, files));
  ASSERT_TRUE(with_files) << with_files.error();
  EXPECT_EQ(peer.event("tls")["client_cn"], "tidewire client");

  // Without its password the encrypted wallet key is skipped, and the peer refuses.
  TlsConfig locked;
  locked.wallet_dir = peer.cert("wallet");
  EXPECT_FALSE(ConnectionAccess::open_and_connect(tls_config(peer, locked)));

  TlsConfig bad_key = with_ca(peer.cert("ca.pem"));
  bad_key.client_cert_file = peer.cert("client.pem");
  // ca.pem is readable but holds no private key, so the error must name the key file and not the
  // certificate file.
  bad_key.client_key_file = peer.cert("ca.pem");
  auto no_key = ConnectionAccess::open_and_connect(tls_config(peer, bad_key));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(), "internal error: No private key found in " + peer.cert("ca.pem"));
}

TEST(TidewireTlsTest, ShutdownSendsOneCloseNotify) {
  OraclePeer peer(tls_peer("server"));
  auto conn = ConnectionAccess::open_and_connect(tls_config(peer, with_ca(peer.cert("ca.pem"))));
  ASSERT_TRUE(conn) << conn.error();
  // The reference points into conn, which lives to the end of the test. The close the peer sees
  // therefore comes from shutdown and not from the destructor.
  auto& stream = *ConnectionAccess::state(*conn).inner.stream;
  ASSERT_TRUE(stream.shutdown());
  // The repeated call must succeed too, yet put nothing on the wire; the zero extra_bytes below
  // confirms that.
  ASSERT_TRUE(stream.shutdown());
  const json closed = peer.event("closed");
  EXPECT_EQ(closed["close_notify"], true);
  EXPECT_EQ(closed["extra_bytes"], 0);
}

}  // namespace
}  // namespace tidewire
