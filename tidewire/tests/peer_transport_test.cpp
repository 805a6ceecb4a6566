// Packet transport, markers and the break/reset exchange against the scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connection/inner.hpp"
#include "peer_fixture.hpp"
#include "tidewire/connection.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace tidewire {
namespace {

using testing::accepted;
using testing::hex;
using testing::json;
using testing::OraclePeer;
using testing::PeerOptions;

// The steps are taken by value, so the caller's script stays as it was, and the additions run
// after the accept steps in the order given.
json then(json steps, std::initializer_list<json> more) {
  for (const auto& s : more) steps.push_back(s);
  return steps;
}

// The peer is declared before the connection, so it is running before the connect and is destroyed
// after the connection has gone.
struct Opened {
  explicit Opened(json scenario) : peer(PeerOptions{std::move(scenario)}) {
    auto c = ConnectionAccess::open_and_connect(peer.config());
    // Throwing stands in for ASSERT_*, which a constructor cannot use; GoogleTest reports the
    // exception as a failure of the test.
    if (!c) throw std::runtime_error(c.error().message());
    conn.emplace(std::move(*c));
  }
  // This goes straight to the inner state without taking the connection's mutex.
  ConnectionInner& inner() { return ConnectionAccess::state(*conn).inner; }

  OraclePeer peer;
  std::optional<Connection> conn;
};

TEST(TidewireTransportTest, LargeFormCarriesPacketsOfAnySize) {
  // 70000 is more than a two-byte length can hold (65535). The write then puts two packets into
  // one 20-byte burst: a bare 8-byte header and a 12-byte packet.
  Opened o(then(accepted(315), {{{"op", "data"}, {"size", 70000}},
                                {{"op", "write"}, {"hex", "00000004060000000000000c0600000000000102"}}}));
  auto big = o.inner().receive();
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ((*big)->size(), 70000u);
  // 70000 is 0x00011170, the first four bytes; type 06 follows.
  EXPECT_EQ(hex(ByteView(**big).first(10)), "00011170060000000000");
  // Payload byte i is i * 7 + 3, cut to eight bits. Ten bytes precede the payload, so index 69999
  // is payload byte 69989, with the value 198.
  EXPECT_EQ((**big)[69999], static_cast<std::uint8_t>((69989 * 7 + 3) & 0xFF));
  // A length of 8 or less is an empty packet; the next one starts right after it.
  auto tiny = o.inner().receive();
  ASSERT_TRUE(tiny);
  // The stated length, 4, is shorter than the header itself, yet all eight header bytes are
  // consumed and returned.
  EXPECT_EQ(hex(**tiny), "0000000406000000");
  auto next = o.inner().receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(hex(**next), "0000000c0600000000000102");
}

TEST(TidewireTransportTest, OversizedOrCutHeadersFail) {
  // No more than these eight bytes are sent, so the refusal must come from the header alone,
  // without waiting for a body.
  Opened huge(then(accepted(319), {{{"op", "write"}, {"hex", "ffffffff06000000"}}}));
  auto refused = huge.inner().receive();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "protocol error: packet length 4294967295 exceeds the limit of 8388608 bytes");

  // The peer closes after four of the eight header bytes, and that end of file is an Io error, not
  // an empty packet.
  Opened cut(then(accepted(319), {{{"op", "write"}, {"hex", "00000010"}}, {{"op", "close"}}}));
  auto eof = cut.inner().receive();
  ASSERT_FALSE(eof);
  EXPECT_TRUE(eof.error().is<errors::Io>()) << eof.error();
}

TEST(TidewireTransportTest, BreakResetExchange) {
  const std::string data = "0000000e06000000000004010203";
  struct Case {
    const char* name;
    json server;
    // An empty optional means that the case must fail with the error text below; otherwise that
    // text is unused.
    std::optional<std::string> packet;
    std::string error;
  };
  // Kind 1 is a break and kind 2 a reset. Repeated markers are passed over, and data ends the
  // exchange even with no reset before it. A close is reported differently once a reset has been
  // seen.
  const Case cases[] = {
      {"break, break, reset, data",
       {{{"op", "marker"}, {"kind", 1}},
        {{"op", "marker"}, {"kind", 1}},
        {{"op", "marker"}, {"kind", 2}},
        {{"op", "write"}, {"hex", data}}},
       data,
       ""},
      {"reset, reset, data",
       {{{"op", "marker"}, {"kind", 2}}, {{"op", "marker"}, {"kind", 2}}, {{"op", "write"}, {"hex", data}}},
       data,
       ""},
      {"immediate data", {{{"op", "write"}, {"hex", data}}}, data, ""},
      {"close after reset",
       {{{"op", "marker"}, {"kind", 2}}, {{"op", "close"}}},
       std::nullopt,
       "Query failed - Oracle closed the connection without providing error details. This typically indicates "
       "insufficient privileges or the object doesn't exist."},
      {"close before reset",
       {{{"op", "marker"}, {"kind", 1}}, {{"op", "close"}}},
       std::nullopt,
       "I/O error: unexpected end of file: the server closed the connection"},
  };
  for (const auto& c : cases) {
    // The recv step makes the peer take the client's marker before it sends its own side of the
    // exchange.
    json scenario = then(accepted(319), {{{"op", "recv"}}});
    for (const auto& s : c.server) scenario.push_back(s);
    Opened o(scenario);
    auto answer = o.inner().handle_marker_reset();
    // The client's reset is 11 bytes (0x0b) of type 0c, and its last byte is kind 2. It is
    // expected whatever the server answers.
    EXPECT_EQ(o.peer.event("packet")["hex"], "0000000b0c000000010002") << c.name;
    if (c.packet) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(hex(**answer), *c.packet) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message(), c.error) << c.name;
    }
  }
}

TEST(TidewireTransportTest, ReadinessAndClosedFlag) {
  Opened o(accepted(319));
  // The peer accepted the connection but no session was set up, so it is open yet not ready.
  EXPECT_EQ(o.conn->ensure_ready().error(), Error(errors::ConnectionNotReady{}));
  EXPECT_FALSE(o.conn->is_closed());
  o.conn->mark_closed();
  EXPECT_TRUE(o.conn->is_closed());
  // A closed connection answers without waiting for the lock.
  std::lock_guard held(ConnectionAccess::state(*o.conn).mutex);
  // This connection gave ConnectionNotReady before, so the closed flag has to be tested ahead of
  // readiness.
  EXPECT_EQ(o.conn->ensure_ready().error(), Error(errors::ConnectionClosed{}));
}

TEST(TidewireTransportTest, AbortFromAnotherThreadEndsABlockedCall) {
  // The sleeping peer keeps the socket open and silent, so nothing but the abort should end the
  // receive soon.
  Opened o(then(accepted(319), {{{"op", "sleep"}, {"seconds", 30}}}));
  // The id is taken here because this thread does the receiving; inside the lambda it would be the
  // aborter's.
  const pid_t receiver = zevrindb::testing::current_thread_id();
  std::thread aborter([&] {
    // Waiting for the block makes the abort hit a call in progress. EXPECT lets the abort run even
    // if the wait fails, where ASSERT would leave the lambda first.
    EXPECT_TRUE(zevrindb::testing::wait_until_blocked_on_io(receiver)) << "the receive never blocked";
    o.conn->abort();
  });
  auto blocked = o.inner().receive();
  // The join must precede the assertions: an early return would destroy a joinable thread and
  // terminate the program.
  aborter.join();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<errors::Io>());
  EXPECT_TRUE(o.conn->is_closed());
}

TEST(TidewireTransportTest, SequenceNumbersSkipZero) {
  ConnectionInner inner(0);
  inner.sequence_number = 2;
  EXPECT_EQ(inner.next_sequence_number(), 3);
  inner.sequence_number = 254;
  EXPECT_EQ(inner.next_sequence_number(), 255);
  // After 255 the one-byte count would return to 0, which is passed over in favour of 1.
  EXPECT_EQ(inner.next_sequence_number(), 1);
  inner.sequence_number = 0;
  EXPECT_EQ(inner.next_sequence_number(), 1);
}

}  // namespace
}  // namespace tidewire
