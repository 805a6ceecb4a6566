// The scripted peer refuses what a strict listener and server refuse, field
// by field, with the field named; the client then finds the socket closed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "messages/connect.hpp"
#include "peer_fixture.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::OraclePeer;
using testing::PeerOptions;

// A plain TCP client that writes whatever bytes a case gives it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor cannot use ASSERT_*, which returns from the function it stands in, so a failed
    // connect is recorded and the object is still built.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
    // After 15 silent seconds recv returns -1, so a peer that never answers fails the test instead
    // of hanging it.
    timeval limit{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(fd_); }

  void send(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Reads one packet in the small length form (the ACCEPT).
  Bytes packet() {
    // The eight header bytes start with a big-endian length that counts the header too: 00 29
    // means 41 bytes in all, so 33 more are read.
    Bytes out(8);
    if (!read_exactly(out.data(), 8)) return {};
    out.resize(static_cast<std::size_t>((out[0] << 8) | out[1]));
    // The size test has to come first, because a length below 8 would make the unsigned
    // subtraction wrap to a huge count.
    if (out.size() < 8 || !read_exactly(out.data() + 8, out.size() - 8)) return {};
    return out;
  }
  // True once the peer has closed its side.
  bool closed_by_peer() {
    std::uint8_t byte = 0;
    // Zero means an orderly close with nothing left unread. A timeout or a reset gives -1 and a
    // stray byte gives 1, and both count as not closed.
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool read_exactly(std::uint8_t* at, std::size_t n) {
    // TCP may hand over fewer bytes than asked for, so reading goes on until n is used up. A close
    // or timeout midway returns false, and n of 0 succeeds without a read.
    while (n > 0) {
      const ssize_t got = ::recv(fd_, at, n, 0);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_;
};

Bytes valid_connect(const OraclePeer& peer) {
  // Taking the packet from the client's own builder and this peer's config leaves the case's edit
  // as the one thing to refuse.
  auto packet = ConnectMessage::from_config(peer.config()).build();
  if (!packet) throw std::runtime_error(packet.error().message());
  return *packet;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  // High byte first: 299 is 0x012B, stored as 01 2B. The caller must keep at + 1 inside the
  // buffer.
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

TEST(TidewirePeerStrictTest, RefusesAMalformedConnectNamingTheField) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"an acknowledgement where CONNECT comes first", [](Bytes& b) { b[4] = 3; }, "packet_type"},
      {"the byte-order value swapped", [](Bytes& b) { put16(b, 22, 0x0100); }, "byte_order"},
      {"a version below the lowest one", [](Bytes& b) { put16(b, 8, 299); }, "connect_version"},
      {"connect data at the wrong offset", [](Bytes& b) { put16(b, 26, 70); }, "connect_data"},
      {"a session data unit of 100 bytes",
       [](Bytes& b) {
         // Bytes 58 to 61 hold one big-endian 32-bit number, which becomes 100 here.
         b[58] = b[59] = b[60] = 0;
         b[61] = 100;
       },
       "connect_sizes"},
      {"a descriptor missing its last parenthesis", [](Bytes& b) { b.back() = ' '; }, "connect_descriptor"},
      {"a descriptor naming no service",
       [](Bytes& b) {
         // The descriptor text begins at byte 74, so a position found in it needs 74 added back.
         // Overwriting one letter keeps the packet's length unchanged.
         const std::string text(b.begin() + 74, b.end());
         const std::size_t at = text.find("SERVICE_NAME");
         b[74 + at] = 'X';
       },
       "connect_descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OraclePeer peer(PeerOptions{testing::accepted()});
    RawClient client(peer.port());
    Bytes packet = valid_connect(peer);
    c.spoil(packet);
    client.send(packet);
    const json rejected = peer.event("rejected");
    EXPECT_EQ(rejected["reason"], c.reason) << rejected["detail"];
    EXPECT_TRUE(client.closed_by_peer());
  }
}

TEST(TidewirePeerStrictTest, RefusesAProtocolRequestOfAnotherMessageType) {
  json steps = testing::accepted(319, 0x0001);  // no out-of-band check
  steps.push_back({{"op", "session"}});
  OraclePeer peer(PeerOptions{steps});
  RawClient client(peer.port());
  Bytes connect = valid_connect(peer);
  client.send(connect);
  // Reading the whole ACCEPT also empties the socket, which the closing check below relies on. An
  // empty packet makes at(4) throw instead of reading past the end.
  ASSERT_EQ(client.packet().at(4), 2) << "no ACCEPT";
  // Large form after an ACCEPT of 319; message type 2 where 1 belongs.
  Bytes request = {0, 0, 0, 18, 6, 0, 0, 0, 0, 0, 2, 6, 0, 'n', 'a', 'm', 'e', 0};
  // The leading length, 18, counts all the bytes including the 8-byte header. The message type
  // sits at offset 10, after two more bytes.
  client.send(request);
  const json rejected = peer.event("rejected");
  EXPECT_EQ(rejected["reason"], "protocol_request");
  EXPECT_TRUE(client.closed_by_peer());
}

}  // namespace
}  // namespace tidewire
