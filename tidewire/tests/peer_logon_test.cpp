// Negotiation and the O5LOGON logon against the scripted peer, which computes
// the server side on its own and reports the password it decrypted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "connection/inner.hpp"
#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"

namespace tidewire {
namespace {

using testing::accepted;
using testing::json;
using testing::OraclePeer;
using testing::PeerOptions;

// Builds the peer's script: the steps of an accepted connect, then one session step with the
// fields a test sets. The session is taken by value because "op" is added to it. The default
// options contain 0x0400, which one test below leaves out to get a server without out-of-band
// data.
PeerOptions logon(json session, int version = 319, int options = 0x0401) {
  json steps = accepted(version, options);
  session["op"] = "session";
  steps.push_back(session);
  return PeerOptions(steps);
}

// Six full logons, three verifiers over both transports. The peer decrypts the password with keys
// it computed itself, so reading "tiger" there proves that both sides derived the same ones.
TEST(TidewireLogonTest, EveryVerifierOverTcpAndTls) {
  for (int verifier : {6949, 45394, 18453}) {
    for (bool tls : {false, true}) {
      PeerOptions options = logon({{"verifier", verifier}, {"password", "tiger"}});
      if (tls) options.tls = "server";
      OraclePeer peer(options);
      Config config = peer.config();
      // The CA file belongs to the running peer, so the client's TLS settings can be filled in
      // only after the peer exists.
      if (tls) {
        TlsConfig t;
        t.ca_file = peer.cert("ca.pem");
        config = std::move(config).tls_config(t);
      }
      auto conn = Connection::connect_with_config(config);
      ASSERT_TRUE(conn) << verifier << (tls ? " TLS: " : ": ") << conn.error();
      const json a2 = peer.event("auth2");
      EXPECT_EQ(a2["password"], "tiger") << verifier;
      EXPECT_EQ(a2["password_ok"], true);
      // Verifier 18453 sends one pair more than the other two. Only there does the peer have a
      // speedy key to check; otherwise it reports null.
      EXPECT_EQ(a2["count"], verifier == 18453 ? 7 : 6);
      EXPECT_EQ(a2["speedy_ok"], verifier == 18453 ? json(true) : json(nullptr));
      EXPECT_EQ(a2["pairs"]["SESSION_CLIENT_CHARSET"], "873");
      EXPECT_EQ(a2["pairs"]["SESSION_CLIENT_DRIVER_NAME"], "tidewire : 0.1.0");
      EXPECT_EQ(a2["pairs"]["SESSION_CLIENT_VERSION"], "54530048");
      // 257 is 0x0100 on top of the mode 1 that phase one sends.
      EXPECT_EQ(a2["mode"], 257);
      EXPECT_EQ(a2["sequence"], 2);
      EXPECT_TRUE(conn->ensure_ready());
      auto& inner = ConnectionAccess::state(*conn).inner;
      EXPECT_EQ(inner.protocol_state, kStateReady);
      EXPECT_TRUE(inner.capabilities.combo_key);
      EXPECT_EQ(inner.capabilities.combo_key->size(), verifier == 18453 ? 32u : 24u);
      // The two logon phases took the sequence numbers 1 and 2. Getting 3 here shows that
      // ensure_ready() used up none in between.
      EXPECT_EQ(inner.next_sequence_number(), 3);
    }
  }
}

TEST(TidewireLogonTest, NegotiationSeenByTheServer) {
  OraclePeer peer(logon({{"verifier", 18453}}));
  ASSERT_TRUE(Connection::connect_with_config(peer.config()));
  const json oob = peer.event("oob");
  EXPECT_EQ(oob["byte"], 0x21);
  // The same eleven bytes that peer_query_test.cpp expects as the client's reset marker.
  EXPECT_EQ(oob["hex"], "0000000b0c000000010002");
  EXPECT_EQ(peer.event("protocol_request")["ok"], true);
  const json types = peer.event("datatypes");
  EXPECT_EQ(types["length"], 2636);
  EXPECT_EQ(types["problems"], json::array());
  const json a1 = peer.event("auth1");
  EXPECT_EQ(a1["function"], 118);
  EXPECT_EQ(a1["sequence"], 1);
  EXPECT_EQ(a1["mode"], 1);
  EXPECT_EQ(a1["user"], "SCOTT");
  EXPECT_EQ(a1["order"], json({"AUTH_TERMINAL", "AUTH_PROGRAM_NM", "AUTH_MACHINE", "AUTH_PID", "AUTH_SID"}));
  // Client and test run in one process, so getpid() gives the number the client has to send.
  EXPECT_EQ(a1["pairs"]["AUTH_PID"], std::to_string(::getpid()));
}

// Three servers that must not get the check, each for its own reason: the version, the options,
// the second flags word. An accepted password in phase two shows that no stray byte entered the
// stream before it.
TEST(TidewireLogonTest, OutOfBandCheckOnlyFrom318) {
  // 317 gets no check: the peer would read its 0x21 byte as a broken header.
  OraclePeer old(logon({{"verifier", 6949}}, 317));
  ASSERT_TRUE(Connection::connect_with_config(old.config()));
  EXPECT_EQ(old.event("auth2")["password_ok"], true);

  // 0x0001 is the default 0x0401 without 0x0400, so the version would allow the check but the
  // server does not offer it.
  OraclePeer without_oob(logon({{"verifier", 6949}}, 319, 0x0001));
  ASSERT_TRUE(Connection::connect_with_config(without_oob.config()));
  EXPECT_EQ(without_oob.event("auth2")["password_ok"], true);

  // Out-of-band data offered, but the second flags word does not ask for the check.
  json steps = json::array({{{"op", "connect"}},
                            {{"op", "accept"}, {"version", 319}, {"flags2", 0}},
                            {{"op", "session"}, {"verifier", 6949}}});
  OraclePeer unasked{PeerOptions(steps)};
  ASSERT_TRUE(Connection::connect_with_config(unasked.config()));
  EXPECT_EQ(unasked.event("auth2")["password_ok"], true);
}

TEST(TidewireLogonTest, FieldVersionFollowsTheServer) {
  for (int version : {17, 20, 30}) {
    OraclePeer peer(logon({{"verifier", 18453}, {"protocol", {{"field_version", version}}}}));
    auto conn = Connection::connect_with_config(peer.config());
    ASSERT_TRUE(conn) << version << ": " << conn.error();
    // The peer checks the compile capabilities and the logon layout for the agreed version.
    EXPECT_EQ(peer.event("datatypes")["problems"], json::array()) << version;
    EXPECT_EQ(peer.event("auth2")["password_ok"], true) << version;
    // The lower of both sides wins: 17 and 20 are taken as they are, while 30 is cut to the
    // client's 24.
    EXPECT_EQ(ConnectionAccess::state(*conn).inner.capabilities.ttc_field_version, std::min(version, 24));
  }
}

// Each case stops the logon at one point, and the whole message is compared, so the text shows
// which check caught it. The session goes to the peer and the password to the client.
TEST(TidewireLogonTest, RefusedLogons) {
  struct Case {
    const char* name;
    json session;
    std::string password;
    std::string message;
  };
  // The count 1000001 is just one above the limit. "4096x" begins with a number but is refused as
  // a whole and reported as missing. Verifier 2048 is printed in hex as 0x800. The client makes
  // its key part as long as the server's, so both lengths in a "short key part" message are equal.
  const Case cases[] = {
      {"wrong password 11g", {{"verifier", 6949}}, "lion", "invalid username or password"},
      {"wrong password 12c", {{"verifier", 18453}}, "lion", "invalid username or password"},
      {"phase one error",
       {{"phase1", "error"}},
       "tiger",
       "authentication failed: Server rejected authentication phase one"},
      {"forged proof 11g",
       {{"verifier", 45394}, {"phase2", "forged"}},
       "tiger",
       "authentication failed: Invalid server response"},
      {"forged proof 12c",
       {{"verifier", 18453}, {"phase2", "forged"}},
       "tiger",
       "authentication failed: Invalid server response"},
      {"marker",
       {{"phase2", "marker"}},
       "tiger",
       "authentication failed: Server sent MARKER - authentication rejected"},
      {"unsupported verifier", {{"verifier", 2048}}, "tiger", "unsupported verifier type: 0x800"},
      {"vgen count not a number",
       {{"verifier", 18453}, {"vgen_count_text", "4096x"}},
       "tiger",
       "authentication failed: Missing AUTH_PBKDF2_VGEN_COUNT"},
      {"absurd vgen count",
       {{"verifier", 18453}, {"vgen_count_text", "4000000000"}},
       "tiger",
       "authentication failed: AUTH_PBKDF2_VGEN_COUNT 4000000000 exceeds the limit of 1000000"},
      {"absurd sder count",
       {{"verifier", 18453}, {"sder_count_text", "1000001"}},
       "tiger",
       "authentication failed: AUTH_PBKDF2_SDER_COUNT 1000001 exceeds the limit of 1000000"},
      {"short 11g key part",
       {{"verifier", 6949}, {"server_key_len", 32}},
       "tiger",
       "protocol error: 11g session key parts must hold at least 40 bytes, got 32 from the server and 32 from the "
       "client"},
      {"short 12c key part",
       {{"verifier", 18453}, {"server_key_len", 16}},
       "tiger",
       "protocol error: 12c session key parts must hold at least 32 bytes, got 16 from the server and 16 from the "
       "client"},
      {"data types marker", {{"datatypes", "marker"}}, "tiger", "protocol error: Data types negotiation failed"},
      {"protocol marker",
       {{"protocol", {{"variant", "marker"}}}},
       "tiger",
       "protocol error: Protocol negotiation failed"},
      {"banner without end",
       {{"protocol", {{"variant", "no_zero"}}}},
       "tiger",
       "buffer underflow: need 1 bytes but only 0 available"},
      {"short protocol answer",
       {{"protocol", {{"variant", "short"}}}},
       "tiger",
       "buffer underflow: need 1 bytes but only 0 available"},
  };
  for (const auto& c : cases) {
    OraclePeer peer(logon(c.session));
    Config config = peer.config();
    config.password = Secret(c.password);
    auto conn = Connection::connect_with_config(config);
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().message(), c.message) << c.name;
    // Nothing of the attempt is left: the peer sees the socket close.
    peer.event("closed");
  }
}

TEST(TidewireLogonTest, AnswerWithoutProofCompletes) {
  OraclePeer peer(logon({{"verifier", 6949}, {"phase2", "no_response"}}));
  auto conn = Connection::connect_with_config(peer.config());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(conn->ensure_ready());
}

// The client's password differs from the peer's and the logon still completes, since in this mode
// the password plays no part in it.
TEST(TidewireLogonTest, ProxyInjectSendsNoPasswordMaterial) {
  PeerOptions options = logon({{"verifier", 18453}, {"password", "unused"}});
  options.tls = "self-signed";
  OraclePeer peer(options);
  Config config = peer.config();
  config.proxy_inject = true;
  config.password = Secret("tiger");
  // A self-signed certificate is its own issuer, so it can serve as the CA file that the client
  // checks against.
  TlsConfig pinned;
  pinned.ca_file = peer.cert("self.pem");
  auto conn = Connection::connect_with_config(std::move(config).tls_config(pinned));
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(peer.event("connect")["cid_user"], "scott");
  const json a2 = peer.event("auth2");
  // Five pairs instead of the seven that verifier 18453 gets in a normal logon. No key pair is
  // among them, which is why combo_key stays empty below.
  EXPECT_EQ(a2["count"], 5);
  EXPECT_EQ(a2["order"], json({"AUTH_PROXY_INJECT", "SESSION_CLIENT_CHARSET", "SESSION_CLIENT_DRIVER_NAME",
                               "SESSION_CLIENT_VERSION", "AUTH_ALTER_SESSION"}));
  EXPECT_EQ(a2["pairs"]["AUTH_PROXY_INJECT"], "1");
  EXPECT_FALSE(ConnectionAccess::state(*conn).inner.capabilities.combo_key);
}

// The variable is set just for the connect and removed before the ASSERT, which returns early on
// failure and would otherwise leave it set for later tests.
TEST(TidewireLogonTest, SessionTimeZoneReachesTheServer) {
  struct Case {
    const char* value;
    bool passed;
  };
  // The quote in the third value would end the quoted literal of the statement too early, so that
  // value must not be passed on.
  for (const Case& c : {Case{"-05:30", true}, Case{"Europe/Vienna", true}, Case{"UTC' x", false}}) {
    ::setenv("ORA_SDTZ", c.value, 1);
    OraclePeer peer(logon({{"verifier", 6949}}));
    auto conn = Connection::connect_with_config(peer.config());
    ::unsetenv("ORA_SDTZ");
    ASSERT_TRUE(conn) << conn.error();
    const json a2 = peer.event("auth2");
    const std::string statement = a2["pairs"]["AUTH_ALTER_SESSION"];
    EXPECT_EQ(a2["flags"]["AUTH_ALTER_SESSION"], 1);
    EXPECT_EQ(statement.back(), '\0');
    // The statement carries a closing zero byte, added through std::string(1, '\0') because the
    // literal "\0" would append nothing. For the refused value a statement is still sent, but it
    // must differ from this text.
    EXPECT_EQ(statement == "ALTER SESSION SET TIME_ZONE='" + std::string(c.value) + "'" + std::string(1, '\0'),
              c.passed)
        << statement;
  }
}

}  // namespace
}  // namespace tidewire
