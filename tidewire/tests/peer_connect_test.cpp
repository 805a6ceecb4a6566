// The connect exchange against the scripted Oracle peer.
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

// Goes through ConnectionAccess so that a test can stop after the connect exchange, with a script
// that ends at the accept, and then inspect the connection's state.
Result<Connection> connect_only(const Config& config) { return ConnectionAccess::open_and_connect(config); }

TEST(TidewirePeerConnectTest, SendsTheConnectPacketTheListenerExpects) {
  OraclePeer peer(PeerOptions{accepted(319)});
  auto conn = connect_only(peer.config());
  ASSERT_TRUE(conn) << conn.error();
  // The peer reports the fields it parsed from the packet, so the checks below cover what was
  // really sent and not what the client meant to send.
  const json c = peer.event("connect");
  EXPECT_EQ(c["version"], 319);
  EXPECT_EQ(c["lowest_version"], 300);
  EXPECT_EQ(c["service_options"], 0x0401);
  EXPECT_EQ(c["sdu16"], 8192);
  EXPECT_EQ(c["sdu32"], 8192);
  EXPECT_EQ(c["tdu32"], 65535);
  EXPECT_EQ(c["cd_offset"], 74);
  EXPECT_EQ(c["flags0"], 0x84);
  EXPECT_EQ(c["flags1"], 0x84);
  EXPECT_EQ(c["zeros_ok"], true);
  EXPECT_EQ(c["service_name"], "FREEPDB1");
  EXPECT_EQ(c["protocol"], "TCP");
  EXPECT_TRUE(c["cid"].is_null());

  // A reference into the connection, valid only while conn lives.
  auto& inner = ConnectionAccess::state(*conn).inner;
  EXPECT_EQ(inner.protocol_state, kStateAccepted);
  EXPECT_EQ(inner.server_info.protocol_version, 319);
  EXPECT_TRUE(inner.server_info.supports_oob);
  EXPECT_TRUE(inner.large_sdu);
  EXPECT_EQ(inner.capabilities.sdu, 8192u);
}

// The client offers 8192, so a server answer of 2048 lowers the unit and one of 65536 must not
// raise it.
TEST(TidewirePeerConnectTest, KeepsTheSmallerSessionDataUnit) {
  for (int server_sdu : {2048, 65536}) {
    json steps = json::array({{{"op", "connect"}}, {{"op", "accept"}, {"version", 319}, {"sdu", server_sdu}}});
    OraclePeer peer(PeerOptions{steps});
    auto conn = connect_only(peer.config());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(ConnectionAccess::state(*conn).inner.capabilities.sdu, server_sdu < 8192 ? 2048u : 8192u);
  }
}

TEST(TidewirePeerConnectTest, LongDescriptorAndProxyIdentification) {
  OraclePeer peer(PeerOptions{accepted(319)});
  Config config = peer.config();
  // A SID of 200 characters makes the descriptor too long to travel inside the connect packet.
  config.service = Sid{std::string(200, 'S')};
  config.proxy_inject = true;
  config.username = "ops(admin)=x";
  ASSERT_TRUE(connect_only(config));
  const json c = peer.event("connect");
  // 74 is also the descriptor offset seen in the first test: the packet ends where the text would
  // begin, and the text follows as a continuation.
  EXPECT_EQ(c["length"], 74);
  EXPECT_FALSE(c["continuation"].is_null());
  EXPECT_EQ(c["sid"], std::string(200, 'S'));
  // The parentheses and the equals sign of "ops(admin)=x" are dropped from the user name, since
  // they would change the structure of the descriptor.
  EXPECT_EQ(c["cid"], "(CID=(PROGRAM=zevrindb)(HOST=zevrindb)(USER=opsadminx))");
}

TEST(TidewirePeerConnectTest, AnswersThreeResendsAndFailsOnTheFourth) {
  json three = json::array();
  for (int i = 0; i < 3; ++i) three.push_back({{"op", "connect"}}), three.push_back({{"op", "resend"}});
  // The copy has to be taken before the accept is appended below, because both scripts share only
  // the three connect and resend pairs.
  json four = three;
  four.push_back({{"op", "connect"}});
  four.push_back({{"op", "resend"}});
  three.push_back({{"op", "connect"}});
  three.push_back({{"op", "accept"}});

  OraclePeer ok(PeerOptions{three});
  ASSERT_TRUE(connect_only(ok.config()));
  // Four connects are due, the first one and one for each resend, and each must carry the full
  // descriptor again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok.event("connect")["service_name"], "FREEPDB1");

  OraclePeer too_many(PeerOptions{four});
  auto failed = connect_only(too_many.config());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "protocol error: Server requested too many resends during connect");
}

// Each case gets one connect and one final answer, and expects the exact message. Payload lengths
// are shortened on purpose to show that a truncated packet is reported as an underflow and not
// read beyond its end.
TEST(TidewirePeerConnectTest, ListenerAnswersThatEndTheConnect) {
  struct Case {
    const char* name;
    json answer;
    std::string message;
  };
  const Case cases[] = {
      {"version 314", {{"op", "accept"}, {"version", 314}}, "server protocol version 314 not supported (minimum: 315)"},
      {"encryption required",
       {{"op", "accept"}, {"flags", 0x10}},
       "native network encryption and data integrity is required but not supported"},
      {"short 318 payload",
       {{"op", "accept"}, {"version", 318}, {"payload_len", 36}},
       "buffer underflow: need 4 bytes but only 3 available"},
      {"refuse", {{"op", "refuse"}}, "connection refused: Connection refused by server"},
      {"one-byte refuse",
       {{"op", "refuse"}, {"payload_len", 1}},
       "buffer underflow: need 2 bytes but only 1 available"},
      {"redirect", {{"op", "redirect"}}, "connection redirected to: redirect not implemented"},
      {"marker", {{"op", "marker"}, {"kind", 1}}, "protocol error: Unexpected packet type during connect: 12"},
      {"data", {{"op", "data"}, {"payload", "0000"}}, "protocol error: Unexpected packet type during connect: 6"},
  };
  for (const auto& c : cases) {
    // A fresh peer for each case keeps the event log free of earlier connections.
    OraclePeer peer(PeerOptions{json::array({{{"op", "connect"}}, c.answer})});
    // Uses the public entry point, so the cleanup after a failed connect is covered too.
    auto conn = Connection::connect_with_config(peer.config());
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().message(), c.message) << c.name;
    // The half-built connection is gone: the peer sees the socket close.
    EXPECT_FALSE(peer.event("closed").is_null()) << c.name;
  }
}

// Counterpart of the 36-byte case above, where a four-byte field found only 3 bytes left. One byte
// more completes it, so 37 is the shortest payload that parses.
TEST(TidewirePeerConnectTest, Version318AcceptWith37BytesParses) {
  OraclePeer peer(
      PeerOptions{json::array({{{"op", "connect"}}, {{"op", "accept"}, {"version", 318}, {"payload_len", 37}}})});
  auto conn = connect_only(peer.config());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(ConnectionAccess::state(*conn).inner.server_info.protocol_version, 318);
}

// Host, service name and SID are refused outright when they hold descriptor syntax, unlike the
// user name, which is stripped.
TEST(TidewirePeerConnectTest, DescriptorBreakingHostOrServiceIsRefusedBeforeSending) {
  OraclePeer peer(PeerOptions{accepted(319)});
  struct Case {
    std::string host;
    ServiceId service;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1)(HOST=evil", ServiceName{"FREEPDB1"},
       "invalid connection string: host must not contain '(', ')', '=' or control characters"},
      {"127.0.0.1", ServiceName{"X)(SERVICE_NAME=OTHER"},
       "invalid connection string: service name must not contain '(', ')', '=' or control characters"},
      {"127.0.0.1", Sid{"ORCL\n"},
       "invalid connection string: SID must not contain '(', ')', '=' or control characters"},
  };
  for (const auto& c : cases) {
    // Starting from the peer's own settings keeps the port right, so a service name that slipped
    // through would reach the peer and be counted there.
    Config config = peer.config();
    config.host = c.host;
    config.service = c.service;
    auto conn = Connection::connect_with_config(config);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message(), c.message);
  }
  // The refused attempts never reached the peer: its first connection is this one.
  ASSERT_TRUE(connect_only(peer.config()));
  const json first = peer.event("connect");
  // The number 1 shows that no earlier attempt opened a socket to the peer.
  EXPECT_EQ(first["conn"], 1);
  EXPECT_EQ(first["service_name"], "FREEPDB1");
}

TEST(TidewirePeerConnectTest, NameResolution) {
  Config nowhere;
  // The .invalid domain is reserved and never resolves, so the lookup fails with or without a
  // network.
  nowhere.host = "no-such-host.invalid";
  nowhere.service = ServiceName{"X"};
  auto failed = Connection::connect_with_config(nowhere);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<errors::Io>());
  // Only part of the message is compared, together with the error type.
  EXPECT_NE(failed.error().message().find("could not resolve to any address"), std::string::npos);

  // "localhost" may name ::1 first, where the peer does not listen; the next address serves.
  OraclePeer peer(PeerOptions{accepted(319)});
  Config config = peer.config();
  config.host = "localhost";
  auto conn = connect_only(config);
  ASSERT_TRUE(conn) << conn.error();
}

TEST(TidewirePeerConnectTest, ConnectTimeoutBoundsASilentListener) {
  // The peer accepts the socket and reads the connect packet, then stays silent for 30 seconds.
  // Opening the socket therefore succeeds, and the limit has to cover the wait for the answer.
  OraclePeer peer(PeerOptions{json::array({{{"op", "connect"}}, {{"op", "sleep"}, {"seconds", 30}}})});
  Config config = peer.config();
  config.connect_timeout = std::chrono::milliseconds(300);
  auto conn = Connection::connect_with_config(config);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "connection timeout after 300ms");
}

}  // namespace
}  // namespace tidewire
