#include "messages/accept.hpp"

namespace tidewire {
namespace {

std::uint16_t be16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// Fails unless `payload` holds `needed` bytes from `offset`.
Status require(ByteView payload, std::size_t offset, std::size_t needed) {
  const std::size_t available = payload.size() > offset ? payload.size() - offset : 0;
  if (available < needed) return fail(Error::buffer_underflow(needed, available));
  return {};
}

}  // namespace

Result<AcceptMessage> AcceptMessage::parse(const Packet& packet) {
  if (packet.header.packet_type != PacketType::Accept) {
    return fail(errors::UnexpectedPacketType{PacketType::Accept, packet.header.packet_type});
  }
  const ByteView p = packet.payload;
  AcceptMessage message;
  if (auto s = require(p, 0, 2); !s) return fail(std::move(s.error()));
  message.version = be16(p, 0);
  if (message.version < kMinimumVersion) {
    return fail(errors::UnsupportedProtocolVersion{message.version, kMinimumVersion});
  }
  if (p.size() < 10) return fail(Error::buffer_underflow(2, p.size() - 2));
  message.service_options = be16(p, 2);
  message.supports_oob = (message.service_options & kOutOfBandOption) != 0;
  // Accept data length and offset (10, 12) and the flags byte (14); the
  // accept data itself is not used.
  if (p.size() < 16) return fail(Error::buffer_underflow(1, 0));
  if ((p[14] & kNativeEncryptionFlag) != 0) return fail(errors::NativeEncryptionRequired{});
  if (auto s = require(p, 16, 8); !s) return fail(std::move(s.error()));
  if (auto s = require(p, 24, 4); !s) return fail(std::move(s.error()));  // SDU, 32-bit
  message.sdu = (std::uint32_t{p[24]} << 24) | (std::uint32_t{p[25]} << 16) | (std::uint32_t{p[26]} << 8) | p[27];
  if (message.version >= 318) {
    if (auto s = require(p, 28, 5); !s) return fail(std::move(s.error()));
    if (auto s = require(p, 33, 4); !s) return fail(std::move(s.error()));  // second flags word
    const std::uint32_t flags2 =
        (std::uint32_t{p[33]} << 24) | (std::uint32_t{p[34]} << 16) | (std::uint32_t{p[35]} << 8) | p[36];
    message.asks_oob_check = (flags2 & kCheckOutOfBandFlag) != 0;
  }
  return message;
}

}  // namespace tidewire
