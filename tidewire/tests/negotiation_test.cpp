#include <gtest/gtest.h>

#include "messages/data_types.hpp"
#include "messages/protocol.hpp"
#include "peer_fixture.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

using testing::hex;

TEST(TidewireCapabilitiesTest, ServerCompileCapabilities) {
  struct Case {
    const char* name;
    Bytes server;
    std::uint8_t field_version;
    bool boundaries;
  };
  Bytes v20(41, 0);
  v20[7] = 20;
  v20[40] = 0x40;
  Bytes v30(53, 0);
  v30[7] = 30;
  Bytes forty(40, 0xFF);
  forty[7] = 24;
  const Case cases[] = {
      {"7 bytes", Bytes(7, 1), 24, false},
      {"version 20, boundaries", v20, 20, true},
      {"version 30", v30, 24, false},
      {"40 bytes never set boundaries", forty, 24, false},
  };
  for (const auto& c : cases) {
    Capabilities caps;
    caps.adjust_for_server_compile_caps(c.server);
    EXPECT_EQ(caps.ttc_field_version, c.field_version) << c.name;
    EXPECT_EQ(caps.compile_caps[7], c.field_version) << c.name;
    EXPECT_EQ(caps.supports_request_boundaries, c.boundaries) << c.name;
  }
}

TEST(TidewireNegotiationTest, RequestLayouts) {
  auto protocol = ProtocolMessage::build_request(true);
  ASSERT_TRUE(protocol);
  EXPECT_EQ(hex(*protocol),
            "0000001e06000000"
            "0000010600" +
                hex(as_bytes("tidewire : 0.1.0")) + "00");

  Capabilities caps;
  auto types = DataTypesMessage::build_request(caps, false);
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2636u);
  EXPECT_EQ(hex(ByteView(*types).first(16)),
            "0a4c000006000000"
            "0000"
            "02"
            "69036903"
            "03");
  EXPECT_EQ(hex(ByteView(*types).last(2)), "0000");
}

// A protocol answer (from the packet's byte 8) with `count` elements, the
// given block and capability runs.
Bytes protocol_answer(std::uint16_t count, Bytes block, Bytes compile, Bytes runtime) {
  Bytes p = {0, 0, 1, 6, 0};
  for (char c : std::string_view("Oracle")) p.push_back(static_cast<std::uint8_t>(c));
  p.push_back(0);
  p.insert(p.end(), {0x1F, 0x00, 0x01, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
  for (std::size_t i = 0; i < 5u * count; ++i) p.push_back(0xEE);
  p.push_back(static_cast<std::uint8_t>(block.size() >> 8));
  p.push_back(static_cast<std::uint8_t>(block.size()));
  p.insert(p.end(), block.begin(), block.end());
  p.push_back(static_cast<std::uint8_t>(compile.size()));
  p.insert(p.end(), compile.begin(), compile.end());
  p.push_back(static_cast<std::uint8_t>(runtime.size()));
  p.insert(p.end(), runtime.begin(), runtime.end());
  return p;
}

TEST(TidewireNegotiationTest, ProtocolAnswers) {
  const Bytes block = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0x07, 0xD1};  // national set 2001 at 6 + 1 + 1 + 3
  Bytes runtime(11, 0);
  runtime[6] = 0x04 | 0x10;
  Bytes compile(41, 0);
  compile[7] = 20;
  compile[40] = 0x40;

  Capabilities caps;
  ProtocolMessage message;
  ASSERT_TRUE(message.parse_response(protocol_answer(2, block, compile, runtime), caps));
  EXPECT_EQ(message.server_banner, "Oracle");
  EXPECT_EQ(caps.charset_id, 0x1F);
  EXPECT_EQ(caps.ncharset_id, 2001);
  EXPECT_EQ(caps.ttc_field_version, 20);
  EXPECT_EQ(caps.max_string_size, 32767u);
  EXPECT_TRUE(caps.supports_request_boundaries);

  // Runtime bit 0x10 clear takes request boundaries back; 6 bytes leave the string size.
  Bytes no_boundaries = runtime;
  no_boundaries[6] = 0x04;
  Capabilities cleared;
  ASSERT_TRUE(ProtocolMessage().parse_response(protocol_answer(0, block, compile, no_boundaries), cleared));
  EXPECT_FALSE(cleared.supports_request_boundaries);
  Capabilities short_runtime;
  ASSERT_TRUE(ProtocolMessage().parse_response(protocol_answer(0, block, compile, Bytes(6, 0xFF)), short_runtime));
  EXPECT_EQ(short_runtime.max_string_size, 4000u);

  Capabilities short_block;
  ASSERT_TRUE(ProtocolMessage().parse_response(
      protocol_answer(0, Bytes(block.begin(), block.end() - 1), compile, runtime), short_block));
  EXPECT_EQ(short_block.ncharset_id, 2000);

  Bytes no_zero = {0, 0, 1, 6, 0, 'O', 'r', 'a'};
  EXPECT_EQ(ProtocolMessage().parse_response(no_zero, caps).error(), Error(errors::BufferUnderflow{1, 0}));
  EXPECT_EQ(ProtocolMessage().parse_response(Bytes{0}, caps).error(), Error(errors::BufferUnderflow{2, 1}));
  EXPECT_EQ(ProtocolMessage().parse_response(Bytes{0, 0}, caps).error(), Error(errors::BufferUnderflow{1, 0}));
  Bytes cut = protocol_answer(2, block, compile, runtime);
  cut.resize(20);  // three bytes into the elements
  EXPECT_EQ(ProtocolMessage().parse_response(cut, caps).error(), Error(errors::BufferUnderflow{10, 3}));
}

}  // namespace
}  // namespace tidewire
