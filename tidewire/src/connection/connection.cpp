/*
 * Opens connections and tracks whether they can still be used. open_state checks the descriptor
 * values, connects over TCP, adds TLS when asked and then runs either the full handshake or only
 * its connect packet. The resulting shared state goes into a Connection together with its config.
 * The closed flag is read and set without the mutex, whereas the protocol state is read under it.
 */
#include "tidewire/connection.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include "connection/handshake.hpp"
#include "connection/inner.hpp"
#include "transport/tls_connect.hpp"

namespace tidewire {
namespace {

// Host and service go into the connect descriptor unquoted: "(", ")" or "="
// would add addresses or change the service, so they are refused.
Status check_descriptor_value(std::string_view field, std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters,
    // so UTF-8 names would be refused.
    const auto u = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '=' || u < 0x20 || u == 0x7F) {
      return fail(errors::InvalidConnectionString{
          fmt::format("{} must not contain '(', ')', '=' or control characters", field)});
    }
  }
  return {};
}

bool timed_out(const Error& error) {
  const auto* io = error.get_if<errors::Io>();
  return io != nullptr && io->code == std::make_error_code(std::errc::timed_out);
}

Result<std::shared_ptr<detail::SharedState>> open_state(const Config& config, bool full_handshake) {
  if (auto s = check_descriptor_value("host", config.host); !s) return fail(std::move(s.error()));
  if (auto s = check_descriptor_value(std::holds_alternative<Sid>(config.service) ? "SID" : "service name",
                                      config.service_text());
      !s) {
    return fail(std::move(s.error()));
  }
  // One deadline is set for the whole attempt, not one per step; a connect timeout of 0 leaves it
  // unset.
  OracleStream::Deadline deadline;
  if (config.connect_timeout.count() > 0) {
    deadline =
        OracleStream::Clock::now() + std::chrono::duration_cast<OracleStream::Clock::duration>(config.connect_timeout);
  }
  const auto timeout = config.connect_timeout;
  auto attempt = [&]() -> Result<std::shared_ptr<detail::SharedState>> {
    auto stream = OracleStream::connect_tcp(config.host, config.port, deadline);
    if (!stream) return fail(std::move(stream.error()));
    if (config.use_tls) {
      TlsConfig tls = config.tls ? *config.tls : TlsConfig{};
      // Works on a copy and overwrites the caller's proxy_leg, so proxy_inject alone decides it.
      tls.proxy_leg = config.proxy_inject;
      if (auto s = connect_tls(*stream, tls, config.host); !s) return fail(std::move(s.error()));
    }
    auto state = std::make_shared<detail::SharedState>(config.statement_cache_size);
    // Taken before the stream is moved away, and kept outside inner so that abort can reach it
    // without the mutex.
    state->socket_fd = stream->fd();
    state->inner.stream.emplace(std::move(*stream));
    Status done = full_handshake ? perform_handshake(*state, config) : send_connect_packet(*state, config);
    if (!done) return fail(std::move(done.error()));
    // The connect deadline must not outlive the handshake, or later calls on the open connection
    // would run into it.
    state->inner.stream->set_deadline(std::nullopt);
    if (config.read_timeout.count() > 0) state->inner.io_timeout = config.read_timeout;
    return state;
  };
  auto state = attempt();
  // A timeout in any step of the attempt is reported as ConnectionTimeout; other errors pass
  // through unchanged.
  if (!state && timed_out(state.error())) return fail(errors::ConnectionTimeout{timeout});
  return state;
}

}  // namespace

Connection::Connection(Config config, std::shared_ptr<detail::SharedState> state)
    : config_(std::move(config)), state_(std::move(state)) {}

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::connect_with_config(Config config) {
  auto state = open_state(config, true);
  if (!state) return fail(std::move(state.error()));
  return Connection(std::move(config), std::move(*state));
}

Result<Connection> ConnectionAccess::open_and_connect(Config config) {
  // Stops after the connect packet, where connect_with_config completes the handshake.
  auto state = open_state(config, false);
  if (!state) return fail(std::move(state.error()));
  return Connection(std::move(config), std::move(*state));
}

Status Connection::ensure_ready() const {
  // Also covers a moved-from connection, whose null state must not be dereferenced below.
  if (is_closed()) return fail(errors::ConnectionClosed{});
  std::lock_guard lock(state_->mutex);
  if (state_->inner.protocol_state != kStateReady) return fail(errors::ConnectionNotReady{});
  return {};
}

void Connection::mark_closed() noexcept {
  if (state_) state_->closed.store(true);
}

bool Connection::is_closed() const noexcept { return !state_ || state_->closed.load(); }

// Takes no mutex, so it works while another thread holds it during a blocked read. The shutdown
// wakes that read but leaves the descriptor open, and the flag is set first so that the woken
// thread already finds the connection closed.
void Connection::abort() noexcept {
  if (!state_) return;
  state_->closed.store(true);
  if (state_->socket_fd >= 0) ::shutdown(state_->socket_fd, SHUT_RDWR);
}

}  // namespace tidewire
