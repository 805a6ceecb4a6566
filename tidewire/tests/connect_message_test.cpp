/*
 * Tests what is exchanged before logon: the connect descriptor built from a Config, the connect
 * packet, packet headers and markers, and the server's accept answer. The expected bytes are
 * written out as hex, so a moved field shows up as a difference at its offset. Packet lengths have
 * two forms, two bytes or four, chosen by a bool that reader and writer must share. message_with
 * and accept_payload build inputs of a chosen size, which lets the tests sit right at a limit and
 * one byte beyond it.
 */
#include <gtest/gtest.h>

#include "messages/accept.hpp"
#include "messages/connect.hpp"
#include "peer_fixture.hpp"
#include "tidewire/config.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {
namespace {

using testing::hex;
using testing::unhex;

Config dbhost_config() {
  Config c;
  c.host = "dbhost";
  c.port = 1521;
  c.service = ServiceName{"ORCLPDB1"};
  c.username = "app(x)=1";
  return c;
}

// Proxy injection adds the CID part and keeps the protocol at TCP even when TLS is on. Parentheses
// and equals signs have a meaning in the descriptor, so they are dropped from the user name:
// app(x)=1 becomes appx1, and ()= leaves an empty value that is still written.
TEST(TidewireConfigTest, ConnectDescriptors) {
  struct Case {
    const char* name;
    bool use_tls;
    bool proxy;
    ServiceId service;
    std::string user;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", false, false, ServiceName{"ORCLPDB1"}, "scott",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=dbhost)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCLPDB1)))"},
      {"proxy over TLS names TCP", true, true, ServiceName{"ORCLPDB1"}, "app(x)=1",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=dbhost)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCLPDB1)"
       "(CID=(PROGRAM=zevrindb)(HOST=zevrindb)(USER=appx1))))"},
      {"TLS", true, false, Sid{"ORCL"}, "scott",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=dbhost)(PORT=1521))(CONNECT_DATA=(SID=ORCL)))"},
      {"empty CID user", false, true, ServiceName{"S"}, "()=",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=dbhost)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=S)"
       "(CID=(PROGRAM=zevrindb)(HOST=zevrindb)(USER=))))"},
  };
  for (const auto& c : cases) {
    Config config = dbhost_config();
    config.use_tls = c.use_tls;
    config.proxy_inject = c.proxy;
    config.service = c.service;
    config.username = c.user;
    EXPECT_EQ(config.build_connect_string(), c.expected) << c.name;
  }
  EXPECT_EQ(dbhost_config().socket_addr(), "dbhost:1521");
  // Only the special characters go. The spaces around the equals sign both stay, which leaves two
  // in a row, and the non-ASCII letter is untouched.
  EXPECT_EQ(sanitize_descriptor_value("Zoë (ops) = x"), "Zoë ops  x");
}

TEST(TidewireConfigTest, TlsConfigReplacesAndTurnsTlsOn) {
  TlsConfig first;
  first.ca_file = "a.pem";
  TlsConfig second;
  second.ca_file = "b.pem";
  // The second call replaces the first settings as a whole; nothing is merged.
  Config config = dbhost_config().tls_config(first).tls_config(second);
  EXPECT_TRUE(config.use_tls);
  EXPECT_EQ(config.tls->ca_file, "b.pem");
}

TEST(TidewireConfigTest, PasswordNeverPrints) {
  Config config = dbhost_config();
  config.password = Secret("hunter2");
  std::ostringstream out;
  out << config.password;
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos);
  // The print has to come before this move, which empties the source and hands the text to the new
  // Secret.
  Secret moved(std::move(config.password));
  EXPECT_TRUE(config.password.empty());
  EXPECT_EQ(moved.expose(), "hunter2");
}

// The descriptor is only filler, since these tests look at lengths and offsets and not at its
// content.
ConnectMessage message_with(std::size_t descriptor_length, std::uint32_t sdu = 8192) {
  ConnectMessage m;
  m.connect_string = std::string(descriptor_length, 'd');
  m.sdu = sdu;
  return m;
}

TEST(TidewireConnectMessageTest, MatchesTheReferencePacket) {
  auto packet = message_with(100).build();
  ASSERT_TRUE(packet);
  // 74 fixed bytes and 100 of descriptor, which is also the 00ae at the start of the packet.
  ASSERT_EQ(packet->size(), 174u);
  // Byte 24 holds the descriptor length 0064 and byte 26 its offset 004a, which is 74. The SDU of
  // 8192 appears twice, as 2000 at byte 14 and as 00002000 at byte 58.
  const std::string fixed =
      "00ae000001000000013f012c04012000ffff4f98000000010064004a0000000084"
      "84" +
      std::string(48, '0') +
      "00002000"
      "0000ffff"
      "00000000"
      "00000001";
  EXPECT_EQ(hex(ByteView(*packet).first(74)), fixed);
  EXPECT_EQ(std::string(packet->begin() + 74, packet->end()), std::string(100, 'd'));
}

TEST(TidewireConnectMessageTest, LongDescriptorsFollowInADataPacket) {
  // 230 is the longest descriptor that still travels inside the connect packet: 74 + 230 = 304
  // bytes.
  auto at_limit = message_with(230).build_with_continuation();
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->connect.size(), 304u);
  EXPECT_FALSE(at_limit->continuation);

  auto over = message_with(231).build_with_continuation();
  ASSERT_TRUE(over);
  ASSERT_EQ(over->connect.size(), 74u);
  EXPECT_EQ(hex(ByteView(over->connect).first(2)), "004a");
  EXPECT_EQ(hex(ByteView(over->connect).subspan(24, 2)), "00e7");  // still names 231 bytes
  ASSERT_TRUE(over->continuation);
  // 8 header bytes, 2 bytes of data flags and the 231 of the descriptor.
  ASSERT_EQ(over->continuation->size(), 241u);
  EXPECT_EQ(hex(ByteView(*over->continuation).first(10)), "00f10000060000000000");
}

TEST(TidewireConnectMessageTest, LargeSduIsCappedOnlyInTheShortField) {
  // 70000 does not fit 16 bits, so the short field shows ffff while the four-byte field keeps
  // 00011170.
  auto packet = message_with(10, 70000).build();
  ASSERT_TRUE(packet);
  EXPECT_EQ(hex(ByteView(*packet).subspan(14, 2)), "ffff");
  EXPECT_EQ(hex(ByteView(*packet).subspan(58, 4)), "00011170");
}

// The small form has a two-byte length and two zero bytes, the large form uses all four for the
// length. Type 8 is refused, and a header of fewer than eight bytes is an underflow.
TEST(TidewirePacketTest, HeaderForms) {
  ReadBuffer small(
      unhex("00200000"
            "0e00"
            "0000"));
  auto control = PacketHeader::read(small, false);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->length, 32u);
  EXPECT_EQ(control->packet_type, PacketType::Control);

  ReadBuffer large(
      unhex("00011170"
            "0600"
            "0000"));
  auto data = PacketHeader::read(large, true);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length, 70000u);

  ReadBuffer bad(
      unhex("000b0000"
            "0800"
            "0000"));
  EXPECT_EQ(PacketHeader::read(bad, false).error(), Error(errors::InvalidPacketType{8}));

  ReadBuffer short_header(
      unhex("000b0000"
            "06"));
  EXPECT_TRUE(PacketHeader::read(short_header, false).error().is<errors::BufferUnderflow>());

  // A marker is 11 bytes in both forms, header and three payload bytes; only the place of the
  // length differs.
  EXPECT_EQ(hex(marker_packet(kMarkerReset, false)),
            "000b00000c00000001000"
            "2");
  EXPECT_EQ(hex(marker_packet(kMarkerReset, true)),
            "0000000b0c00000001000"
            "2");

  // Seven bytes cannot hold a header, while eight are a complete packet with an empty payload.
  EXPECT_EQ(Packet::from_bytes(unhex("00080000060000")).error(), Error(errors::PacketTooShort{8, 7}));
  auto empty = Packet::from_bytes(unhex("0008000006000000"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
}

TEST(TidewirePacketTest, SmallFormRefusesWhatItsLengthCannotHold) {
  // The length includes the header, so the large form reads 70008, or 00011178, and the small form
  // stops at 65535.
  const Bytes payload(70000, 0);
  EXPECT_TRUE(frame_packet(PacketType::Data, payload, false).error().is<errors::Protocol>());
  auto large = frame_packet(PacketType::Data, payload, true);
  ASSERT_TRUE(large);
  EXPECT_EQ(hex(ByteView(*large).first(4)), "00011178");
}

// Fields are filled in only where the length allows, so short payloads can be built too. Bytes 2
// and 3 hold the options that make supports_oob true, and byte 14 holds the flags.
Bytes accept_payload(std::uint16_t version, std::size_t length, std::uint8_t flags = 0) {
  Bytes p(length, 0);
  if (length >= 2) p[0] = static_cast<std::uint8_t>(version >> 8), p[1] = static_cast<std::uint8_t>(version);
  if (length >= 4) p[2] = 0x04, p[3] = 0x01;
  if (length > 14) p[14] = flags;
  return p;
}

TEST(TidewireAcceptMessageTest, ParsesByVersionAndLength) {
  struct Case {
    const char* name;
    std::uint16_t version;
    std::size_t length;
    std::uint8_t flags;
    std::optional<Error> expected;
  };
  // From version 318 on the parser reads a four-byte field that ends at byte 37, for 315 to 317
  // one that ends at byte 28. One byte less leaves three of the four, hence the underflow of 4 and
  // 3. Versions below 315 are refused even when the payload is long enough.
  const Case cases[] = {
      {"318 with 37 bytes", 318, 37, 0, std::nullopt},
      {"318 with 36 bytes", 318, 36, 0, Error(errors::BufferUnderflow{4, 3})},
      {"317 with 28 bytes", 317, 28, 0, std::nullopt},
      {"315 with 27 bytes", 315, 27, 0, Error(errors::BufferUnderflow{4, 3})},
      {"314", 314, 37, 0, Error(errors::UnsupportedProtocolVersion{314, 315})},
      {"encryption required", 319, 37, 0x10, Error(errors::NativeEncryptionRequired{})},
      {"one byte", 319, 1, 0, Error(errors::BufferUnderflow{2, 1})},
  };
  for (const auto& c : cases) {
    Bytes packet = frame_packet(PacketType::Accept, accept_payload(c.version, c.length, c.flags), false).value();
    auto parsed = AcceptMessage::parse(Packet::from_bytes(packet).value());
    if (c.expected) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), *c.expected) << c.name << ": " << parsed.error();
    } else {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->version, c.version);
      EXPECT_TRUE(parsed->supports_oob);
    }
  }
  // The payload would parse; only the packet type is wrong.
  Bytes refuse = frame_packet(PacketType::Refuse, accept_payload(319, 37), false).value();
  EXPECT_EQ(AcceptMessage::parse(Packet::from_bytes(refuse).value()).error(),
            Error(errors::UnexpectedPacketType{PacketType::Accept, PacketType::Refuse}));
}

}  // namespace
}  // namespace tidewire
