#include "messages/connect.hpp"

#include <algorithm>

#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/packet.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {

ConnectMessage ConnectMessage::from_config(const Config& config) {
  ConnectMessage message;
  message.connect_string = config.build_connect_string();
  message.sdu = config.sdu;
  return message;
}

Result<Bytes> ConnectMessage::build_connect(bool with_descriptor) const {
  const auto cap16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); };
  WriteBuffer buf = WriteBuffer::with_capacity(kConnectDataOffset + connect_string.size());
  Status s = buf.write_zeros(kPacketHeaderSize);
  // The connect data length still names the descriptor when it follows separately.
  for (std::uint16_t v :
       {version, lowest_version, service_options, cap16(sdu), cap16(tdu), protocol_characteristics, std::uint16_t{0},
        std::uint16_t{1}, static_cast<std::uint16_t>(connect_string.size()), kConnectDataOffset}) {
    if (s) s = buf.write_u16_be(v);
  }
  if (s) s = buf.write_u32_be(0);  // maximum receivable connect data
  if (s) s = buf.write_u8(connect_flags);
  if (s) s = buf.write_u8(connect_flags);
  if (s) s = buf.write_zeros(24);
  for (std::uint32_t v : {sdu, tdu, connect_flags_1, connect_flags_2}) {
    if (s) s = buf.write_u32_be(v);
  }
  if (s && with_descriptor) s = buf.write_bytes(as_bytes(connect_string));
  if (!s) return fail(std::move(s.error()));
  Bytes packet = std::move(buf).into_bytes();
  if (auto framed = write_header_over(packet, PacketType::Connect, false); !framed) {
    return fail(std::move(framed.error()));
  }
  return packet;
}

Result<Bytes> ConnectMessage::build() const { return build_connect(connect_string.size() <= kMaxInlineDescriptor); }

Result<ConnectMessage::Packets> ConnectMessage::build_with_continuation() const {
  if (connect_string.size() <= kMaxInlineDescriptor) {
    auto packet = build();
    if (!packet) return fail(std::move(packet.error()));
    return Packets{std::move(*packet), std::nullopt};
  }
  auto packet = build_connect(false);
  if (!packet) return fail(std::move(packet.error()));
  Bytes payload = {0, 0};  // data flags
  const ByteView descriptor = as_bytes(connect_string);
  payload.insert(payload.end(), descriptor.begin(), descriptor.end());
  auto continuation = frame_packet(PacketType::Data, payload, false);
  if (!continuation) return fail(std::move(continuation.error()));
  return Packets{std::move(*packet), std::move(*continuation)};
}

}  // namespace tidewire
