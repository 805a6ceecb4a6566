#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"
#include "tidewire/transport/tls.hpp"

namespace tidewire {

// The transport under a connection: a TCP socket, optionally carrying TLS.
// Calls block until done, until the deadline passes (an `Io` error of kind
// timed_out) or until another thread shuts the socket down.
class OracleStream {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  // Resolves `host` on the calling thread and connects to the first address
  // that answers; no-delay is turned on.
  static Result<OracleStream> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline);

  OracleStream(OracleStream&& other) noexcept;
  OracleStream& operator=(OracleStream&& other) noexcept;
  OracleStream(const OracleStream&) = delete;
  OracleStream& operator=(const OracleStream&) = delete;
  ~OracleStream();

  // Runs the TLS handshake; from then on every byte is encrypted.
  Status start_tls(TlsClientConfig config, const std::string& server_name);

  Status read_exact(std::span<std::uint8_t> out);
  Status write_all(ByteView data);
  // Writes go out whole before `write_all` returns, so there is nothing to push.
  Status flush() { return {}; }
  // TLS: sends close_notify once; then shuts the socket's write side.
  Status shutdown();

  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  int fd() const noexcept { return fd_; }
  bool is_tls() const noexcept { return ssl_ != nullptr; }

 private:
  explicit OracleStream(int fd) : fd_(fd) {}
  void release() noexcept;

  Status wait(short events);
  Status send_raw(ByteView data);
  // Bytes received from the socket, or 0 at its end.
  Result<std::size_t> recv_raw(std::span<std::uint8_t> out);
  // Drives one TLS call to completion, moving records between the engine and the socket.
  template <typename Op>
  Result<int> tls_call(Op op, const char* what);
  Status push_tls_output();
  Result<std::size_t> read_some(std::span<std::uint8_t> out);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BIO* network_in_ = nullptr;   // owned by ssl_
  BIO* network_out_ = nullptr;  // owned by ssl_
  TlsClientConfig tls_config_;  // keeps the verifier alive while ssl_ uses it
  bool read_closed_ = false;
  bool write_closed_ = false;
  Deadline deadline_;
};

}  // namespace tidewire
