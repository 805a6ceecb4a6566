#include "connection/handshake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <openssl/crypto.h>

#include "messages/accept.hpp"
#include "messages/auth.hpp"
#include "messages/data_types.hpp"
#include "messages/connect.hpp"
#include "messages/protocol.hpp"

namespace tidewire {
namespace {

constexpr int kMaxResends = 3;
constexpr std::uint8_t kTtcErrorMessage = 4;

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
        inner.server_info = ServerInfo{accept->version, accept->supports_oob, accept->asks_oob_check};
        inner.large_sdu = accept->version >= 315;
        // Requests are split to fit the smaller of the two units.
        inner.capabilities.sdu = accept->sdu == 0 ? config.sdu : std::min(config.sdu, accept->sdu);
        inner.protocol_state = kStateAccepted;
        return {};
      }
      default:
        return fail(Error::protocol(fmt::format("Unexpected packet type during connect: {}", packet[4])));
    }
  }
}

namespace {

Status send_oob_check(detail::SharedState& state) {
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  if (inner.server_info.protocol_version < 318 || !inner.server_info.supports_oob ||
      !inner.server_info.asks_oob_check) {
    return {};
  }
  // The out-of-band byte travels as ordinary stream data, then a reset marker.
  const std::uint8_t probe = 0x21;
  if (auto s = inner.send(ByteView(&probe, 1)); !s) return s;
  if (auto s = inner.send_marker(kMarkerReset); !s) return s;
  auto answer = inner.receive();  // whatever it is, it only completes the check
  if (!answer) return fail(std::move(answer.error()));
  return {};
}

bool is_data_packet(const Bytes& packet) {
  return packet.size() > 4 && packet[4] == static_cast<std::uint8_t>(PacketType::Data);
}

Status negotiate_protocol(detail::SharedState& state) {
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  auto request = ProtocolMessage::build_request(inner.large_sdu);
  if (!request) return fail(std::move(request.error()));
  if (auto s = inner.send(*request); !s) return s;
  auto answer = inner.receive();
  if (!answer) return fail(std::move(answer.error()));
  if (!is_data_packet(**answer)) return fail(Error::protocol("Protocol negotiation failed"));
  ProtocolMessage message;
  if (auto s = message.parse_response(ByteView(**answer).subspan(kPacketHeaderSize), inner.capabilities); !s) return s;
  inner.protocol_state = kStateProtocolNegotiated;
  return {};
}

Status negotiate_data_types(detail::SharedState& state) {
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  auto request = DataTypesMessage::build_request(inner.capabilities, inner.large_sdu);
  if (!request) return fail(std::move(request.error()));
  if (auto s = inner.send(*request); !s) return s;
  auto answer = inner.receive();
  if (!answer) return fail(std::move(answer.error()));
  if (!is_data_packet(**answer)) return fail(Error::protocol("Data types negotiation failed"));
  inner.protocol_state = kStateDataTypesNegotiated;
  return {};
}

bool is_error_message(const Bytes& packet) { return packet.size() > 10 && packet[10] == kTtcErrorMessage; }

// One logon phase under one holding of the lock: the request out, its answer
// back. Answers of 8 bytes or fewer are `empty_text`.
Result<SharedBytes> logon_exchange(detail::SharedState& state, const AuthMessage& auth, const char* empty_text) {
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  auto request = auth.build_request(inner.capabilities, inner.large_sdu);
  if (!request) return fail(std::move(request.error()));
  Status sent = inner.send(*request);
  OPENSSL_cleanse(request->data(), request->size());
  if (!sent) return fail(std::move(sent.error()));
  auto answer = inner.receive();
  if (!answer) return answer;
  if ((*answer)->size() <= kPacketHeaderSize) return fail(Error::protocol(empty_text));
  return answer;
}

Status authenticate(detail::SharedState& state, const Config& config) {
  AuthMessage auth(config.username, config.password.expose());
  auth.proxy_inject = config.proxy_inject;

  auto first = logon_exchange(state, auth, "Empty auth response");
  if (!first) return fail(std::move(first.error()));
  if (is_error_message(**first)) {
    return fail(errors::AuthenticationFailed{"Server rejected authentication phase one"});
  }
  if (auto s = auth.parse_response(ByteView(**first).subspan(kPacketHeaderSize)); !s) return s;

  if (auth.phase == 1) {
    auto second = logon_exchange(state, auth, "Empty auth phase two response");
    if (!second) return fail(std::move(second.error()));
    if ((**second)[4] == static_cast<std::uint8_t>(PacketType::Marker)) {
      return fail(errors::AuthenticationFailed{"Server sent MARKER - authentication rejected"});
    }
    if (is_error_message(**second)) return fail(errors::InvalidCredentials{});
    if (auto s = auth.parse_response(ByteView(**second).subspan(kPacketHeaderSize)); !s) return s;
  }
  if (auth.phase != 2) return fail(errors::AuthenticationFailed{"Authentication did not complete"});

  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  if (auth.combo_key) inner.capabilities.combo_key = std::move(*auth.combo_key);
  inner.protocol_state = kStateReady;
  inner.sequence_number = 2;  // the first call after the logon uses 3
  return {};
}

}  // namespace

Status perform_handshake(detail::SharedState& state, const Config& config) {
  if (auto s = send_connect_packet(state, config); !s) return s;
  if (auto s = send_oob_check(state); !s) return s;
  if (auto s = negotiate_protocol(state); !s) return s;
  if (auto s = negotiate_data_types(state); !s) return s;
  return authenticate(state, config);
}

}  // namespace tidewire
