#pragma once

#include <cstdint>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/bytes.hpp"
#include "tidewire/constants.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

inline constexpr std::size_t kPacketHeaderSize = 8;

// The 8-byte header of an Oracle Net packet. The small form carries a 16-bit
// length and a packet checksum; the large form, used once the server accepted
// protocol version 315 or higher, a 32-bit length in their place.
struct PacketHeader {
  std::uint32_t length = 0;
  std::uint16_t packet_checksum = 0;
  std::uint16_t header_checksum = 0;
  std::uint8_t flags = 0;
  PacketType packet_type = PacketType::Data;

  static Result<PacketHeader> read(ReadBuffer& buffer, bool large_sdu);
  Status write(WriteBuffer& buffer, bool large_sdu) const;

  bool operator==(const PacketHeader&) const = default;
};

// A received packet split into its header (read in the small form) and payload.
struct Packet {
  PacketHeader header;
  ByteView payload;

  // `bytes` must outlive the packet: the payload points into it.
  static Result<Packet> from_bytes(ByteView bytes);
};

// Frames `payload` as one packet: the header with the total length, then the payload.
Result<Bytes> frame_packet(PacketType type, ByteView payload, bool large_sdu);

// Overwrites the 8 bytes reserved at the start of `packet` with a header of
// the given type and the packet's total length. A packet too long for the
// length field is refused rather than framed with a wrong length.
Status write_header_over(Bytes& packet, PacketType type, bool large_sdu);

// Oracle's smallest session data unit; a smaller announced SDU is taken as this.
inline constexpr std::uint32_t kMinSdu = 512;

// A TTC message (the bytes after the data flags) as DATA packets of at most
// `sdu` bytes each, every one with its own header and zero data flags; the
// server joins their data again. A message that fits goes out as one packet.
Bytes frame_data_request(ByteView message, std::uint32_t sdu, bool large_sdu);

// The 11-byte marker packet: 1, 0 and the marker type after the header.
Bytes marker_packet(std::uint8_t marker_type, bool large_sdu);

inline constexpr std::uint8_t kMarkerBreak = 1;
inline constexpr std::uint8_t kMarkerReset = 2;

}  // namespace tidewire
