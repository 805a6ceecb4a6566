#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "tidewire/bytes.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/connection.hpp"
#include "tidewire/error.hpp"
#include "tidewire/statement_cache.hpp"
#include "transport/oracle_stream.hpp"

namespace tidewire {

// What the ACCEPT told about the server.
struct ServerInfo {
  std::uint16_t protocol_version = 0;
  bool supports_oob = false;
  // Only a server that asks for the check reads its byte; any other would
  // take it for the start of the next packet.
  bool asks_oob_check = false;
};

// Protocol states of a session; they only move forward.
enum ProtocolState : std::uint8_t {
  kStateNew = 0,
  kStateAccepted = 1,
  kStateProtocolNegotiated = 2,
  kStateDataTypesNegotiated = 3,
  kStateReady = 4,
  kStateClosed = 5,
};

// A received header may announce up to 4 GiB; nothing a server negotiates
// (its SDU is at most 2 MiB) comes near this, so a larger length is refused
// before any of it is allocated.
inline constexpr std::uint32_t kMaxPacketLength = 8u << 20;

// The state behind a connection's lock.
struct ConnectionInner {
  std::optional<OracleStream> stream;
  Capabilities capabilities;
  ServerInfo server_info;
  // 4-byte packet lengths, once the server accepted version 315 or higher.
  bool large_sdu = false;
  std::uint8_t protocol_state = kStateNew;
  std::uint8_t sequence_number = 0;
  // Capacity 0 caches nothing but still collects the cursors to close.
  StatementCache statement_cache;
  // Once connected, each send and receive must finish within this.
  std::optional<std::chrono::nanoseconds> io_timeout;

  explicit ConnectionInner(std::size_t statement_cache_size);

  // Writes one framed packet (or any bytes) whole.
  Status send(ByteView bytes);
  // Reads one packet whole, header included.
  Result<SharedBytes> receive();
  // The break/reset exchange after the server interrupted a call: the first
  // packet after the server's reset that is not a marker.
  Result<SharedBytes> handle_marker_reset();
  Status send_marker(std::uint8_t marker_type);
  // Starts the time-out of the next send or receive.
  void arm_deadline();
  // The next call sequence number: 1 to 255, never 0.
  std::uint8_t next_sequence_number();
};

namespace detail {

struct SharedState {
  explicit SharedState(std::size_t statement_cache_size) : inner(statement_cache_size) {}

  std::mutex mutex;  // held for a request and its response
  ConnectionInner inner;
  std::atomic<bool> closed{false};
  // The socket, for `abort` from threads that do not hold the lock. It is
  // set before the state is shared and stays open as long as the state.
  int socket_fd = -1;
};

}  // namespace detail

// The connection's internals for the handshake steps and for tests.
struct ConnectionAccess {
  static detail::SharedState& state(const Connection& c) { return *c.state_; }
  // TCP (and TLS) and the connect exchange only: no negotiation or logon.
  static Result<Connection> open_and_connect(Config config);
};

}  // namespace tidewire
