#pragma once

#include <memory>

#include "tidewire/config.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

namespace detail {
struct SharedState;
}

// One wire session with an Oracle server. Calls are synchronous: each takes
// the connection's lock for a request and its response, so a connection
// serves one call at a time and may be used from several threads.
class Connection {
 public:
  // Opens TCP (and TLS when `use_tls` is set) and runs the session handshake.
  // The whole attempt is bounded by `connect_timeout`; on any failure the
  // socket is closed and nothing of the attempt survives.
  static Result<Connection> connect_with_config(Config config);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Sends nothing: the socket closes with the last holder of the state.
  ~Connection();

  // `ConnectionClosed` once closed, `ConnectionNotReady` before the logon
  // finished; succeeds on a ready connection without sending anything.
  Status ensure_ready() const;
  void mark_closed() noexcept;
  bool is_closed() const noexcept;
  // Shuts the socket down from any thread: a call blocked on it fails, and
  // the connection stays closed.
  void abort() noexcept;

  const Config& config() const noexcept { return config_; }

 private:
  friend struct ConnectionAccess;
  Connection(Config config, std::shared_ptr<detail::SharedState> state);

  Config config_;
  std::shared_ptr<detail::SharedState> state_;
};

}  // namespace tidewire
