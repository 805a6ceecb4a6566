#include "tidewire/packet.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tidewire {

Result<PacketHeader> PacketHeader::read(ReadBuffer& buffer, bool large_sdu) {
  PacketHeader header;
  if (large_sdu) {
    auto length = buffer.read_u32_be();
    if (!length) return fail(std::move(length.error()));
    header.length = *length;
  } else {
    auto length = buffer.read_u16_be();
    if (!length) return fail(std::move(length.error()));
    header.length = *length;
    if (auto skipped = buffer.skip_raw_bytes(2); !skipped) return fail(std::move(skipped.error()));
  }
  auto type_byte = buffer.read_u8();
  if (!type_byte) return fail(std::move(type_byte.error()));
  auto type = packet_type_from_u8(*type_byte);
  if (!type) return fail(std::move(type.error()));
  header.packet_type = *type;
  auto flags = buffer.read_u8();
  if (!flags) return fail(std::move(flags.error()));
  header.flags = *flags;
  auto checksum = buffer.read_u16_be();
  if (!checksum) return fail(std::move(checksum.error()));
  header.header_checksum = *checksum;
  return header;
}

Status PacketHeader::write(WriteBuffer& buffer, bool large_sdu) const {
  if (large_sdu) {
    if (auto s = buffer.write_u32_be(length); !s) return s;
  } else {
    if (auto s = buffer.write_u16_be(static_cast<std::uint16_t>(length)); !s) return s;
    if (auto s = buffer.write_u16_be(packet_checksum); !s) return s;
  }
  if (auto s = buffer.write_u8(static_cast<std::uint8_t>(packet_type)); !s) return s;
  if (auto s = buffer.write_u8(flags); !s) return s;
  return buffer.write_u16_be(header_checksum);
}

Result<Packet> Packet::from_bytes(ByteView bytes) {
  if (bytes.size() < kPacketHeaderSize) return fail(errors::PacketTooShort{kPacketHeaderSize, bytes.size()});
  ReadBuffer header_bytes = ReadBuffer::from_slice(bytes.first(kPacketHeaderSize));
  auto header = PacketHeader::read(header_bytes, false);
  if (!header) return fail(std::move(header.error()));
  return Packet{*header, bytes.subspan(kPacketHeaderSize)};
}

Status write_header_over(Bytes& packet, PacketType type, bool large_sdu) {
  const std::size_t limit = large_sdu ? 0xFFFF'FFFFu : 0xFFFFu;
  if (packet.size() > limit) {
    return fail(Error::protocol(
        fmt::format("packet of {} bytes does not fit a length field of at most {}", packet.size(), limit)));
  }
  PacketHeader header;
  header.length = static_cast<std::uint32_t>(packet.size());
  header.packet_type = type;
  WriteBuffer encoded = WriteBuffer::with_capacity(kPacketHeaderSize);
  // A buffer without a size limit cannot refuse a write.
  (void)header.write(encoded, large_sdu);
  std::copy(encoded.bytes().begin(), encoded.bytes().end(), packet.begin());
  return {};
}

Result<Bytes> frame_packet(PacketType type, ByteView payload, bool large_sdu) {
  Bytes packet(kPacketHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + kPacketHeaderSize);
  if (auto framed = write_header_over(packet, type, large_sdu); !framed) return fail(std::move(framed.error()));
  return packet;
}

Bytes frame_data_request(ByteView message, std::uint32_t sdu, bool large_sdu) {
  constexpr std::size_t kDataFlags = 2;
  const std::uint32_t length_limit = large_sdu ? 0xFFFF'FFFFu : 0xFFFFu;
  const std::size_t packet_limit = std::clamp(sdu, kMinSdu, length_limit);
  const std::size_t chunk = packet_limit - kPacketHeaderSize - kDataFlags;
  const std::size_t count = message.empty() ? 1 : (message.size() + chunk - 1) / chunk;
  Bytes out;
  out.reserve(message.size() + count * (kPacketHeaderSize + kDataFlags));
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t take = std::min(chunk, message.size() - offset);
    PacketHeader header;
    header.length = static_cast<std::uint32_t>(kPacketHeaderSize + kDataFlags + take);
    header.packet_type = PacketType::Data;
    WriteBuffer encoded = WriteBuffer::with_capacity(kPacketHeaderSize);
    // A buffer without a size limit cannot refuse a write, and the length fits by construction.
    (void)header.write(encoded, large_sdu);
    out.insert(out.end(), encoded.bytes().begin(), encoded.bytes().end());
    out.insert(out.end(), kDataFlags, 0);
    out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
               message.begin() + static_cast<std::ptrdiff_t>(offset + take));
    offset += take;
  }
  return out;
}

Bytes marker_packet(std::uint8_t marker_type, bool large_sdu) {
  const std::uint8_t payload[3] = {1, 0, marker_type};
  return *frame_packet(PacketType::Marker, payload, large_sdu);  // 11 bytes always fit
}

}  // namespace tidewire
