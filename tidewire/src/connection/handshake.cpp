#include "connection/handshake.hpp"

#include <fmt/format.h>

#include "messages/accept.hpp"
#include "messages/connect.hpp"

namespace tidewire {
namespace {

constexpr int kMaxResends = 3;

}  // namespace

Status send_connect_packet(detail::SharedState& state, const Config& config) {
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  auto packets = ConnectMessage::from_config(config).build_with_continuation();
  if (!packets) return fail(std::move(packets.error()));
  auto send_all = [&]() -> Status {
    if (auto s = inner.send(packets->connect); !s) return s;
    if (packets->continuation) return inner.send(*packets->continuation);
    return {};
  };
  if (auto s = send_all(); !s) return s;
  int resends = 0;
  for (;;) {
    auto received = inner.receive();
    if (!received) return fail(std::move(received.error()));
    const Bytes& packet = **received;
    switch (packet[4]) {
      case static_cast<std::uint8_t>(PacketType::Resend):
        if (++resends > kMaxResends) return fail(Error::protocol("Server requested too many resends during connect"));
        if (auto s = send_all(); !s) return s;
        continue;
      case static_cast<std::uint8_t>(PacketType::Redirect):
        return fail(errors::Redirected{"redirect not implemented"});
      case static_cast<std::uint8_t>(PacketType::Refuse):
        if (packet.size() < kPacketHeaderSize + 2) {
          return fail(Error::buffer_underflow(2, packet.size() - kPacketHeaderSize));
        }
        return fail(errors::ConnectionRefused{std::nullopt, "Connection refused by server"});
      case static_cast<std::uint8_t>(PacketType::Accept): {
        auto split = Packet::from_bytes(packet);
        if (!split) return fail(std::move(split.error()));
        auto accept = AcceptMessage::parse(*split);
        if (!accept) return fail(std::move(accept.error()));
        inner.server_info = ServerInfo{accept->version, accept->supports_oob};
        inner.large_sdu = accept->version >= 315;
        inner.protocol_state = kStateAccepted;
        return {};
      }
      default:
        return fail(Error::protocol(fmt::format("Unexpected packet type during connect: {}", packet[4])));
    }
  }
}

Status perform_handshake(detail::SharedState& state, const Config& config) {
  return send_connect_packet(state, config);
}

}  // namespace tidewire
