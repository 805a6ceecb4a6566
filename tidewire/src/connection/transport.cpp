#include <fmt/format.h>

#include "connection/inner.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {
namespace {

constexpr const char* kClosedAfterReset =
    "Query failed - Oracle closed the connection without providing error details. This typically indicates "
    "insufficient privileges or the object doesn't exist.";

bool is_marker_packet(const Bytes& packet) {
  return packet.size() > 4 && packet[4] == static_cast<std::uint8_t>(PacketType::Marker);
}

}  // namespace

ConnectionInner::ConnectionInner(std::size_t statement_cache_size) : statement_cache(statement_cache_size) {}

void ConnectionInner::arm_deadline() {
  if (stream && io_timeout) {
    stream->set_deadline(OracleStream::Clock::now() +
                         std::chrono::duration_cast<OracleStream::Clock::duration>(*io_timeout));
  }
}

Status ConnectionInner::send(ByteView bytes) {
  if (!stream) return fail(errors::ConnectionClosed{});
  arm_deadline();
  if (auto written = stream->write_all(bytes); !written) return written;
  return stream->flush();
}

Result<SharedBytes> ConnectionInner::receive() {
  if (!stream) return fail(errors::ConnectionClosed{});
  arm_deadline();
  Bytes packet(kPacketHeaderSize);
  if (auto header = stream->read_exact(packet); !header) return fail(std::move(header.error()));
  const std::uint32_t length = large_sdu ? (std::uint32_t{packet[0]} << 24) | (std::uint32_t{packet[1]} << 16) |
                                               (std::uint32_t{packet[2]} << 8) | packet[3]
                                         : (std::uint32_t{packet[0]} << 8) | packet[1];
  if (length > kMaxPacketLength) {
    return fail(
        Error::protocol(fmt::format("packet length {} exceeds the limit of {} bytes", length, kMaxPacketLength)));
  }
  const std::size_t payload = length > kPacketHeaderSize ? length - kPacketHeaderSize : 0;
  packet.resize(kPacketHeaderSize + payload);
  if (payload > 0) {
    if (auto body = stream->read_exact(std::span(packet).subspan(kPacketHeaderSize)); !body) {
      return fail(std::move(body.error()));
    }
  }
  return std::make_shared<const Bytes>(std::move(packet));
}

Status ConnectionInner::send_marker(std::uint8_t marker_type) { return send(marker_packet(marker_type, large_sdu)); }

Result<SharedBytes> ConnectionInner::handle_marker_reset() {
  if (auto sent = send_marker(kMarkerReset); !sent) return fail(std::move(sent.error()));
  for (;;) {
    auto packet = receive();
    if (!packet) return packet;
    if (!is_marker_packet(**packet)) return packet;  // answered without a reset
    if ((*packet)->size() > 10 && (**packet)[10] == kMarkerReset) break;
  }
  for (;;) {
    auto packet = receive();
    // The server closing here is how it reports a call it will not explain.
    if (!packet) return fail(errors::Message{kClosedAfterReset});
    if (!is_marker_packet(**packet)) return packet;
  }
}

std::uint8_t ConnectionInner::next_sequence_number() {
  sequence_number = sequence_number >= 1 && sequence_number <= 254 ? static_cast<std::uint8_t>(sequence_number + 1) : 1;
  return sequence_number;
}

}  // namespace tidewire
