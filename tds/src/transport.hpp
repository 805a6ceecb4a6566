#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interrupt.hpp"
#include "tds/config.hpp"

namespace tds::detail {

// Opens a TCP connection to host:port, trying every address, within `timeout`.
// Returns the connected non-blocking socket or fails with an I/O error.
int open_tcp(const std::string& host, std::uint16_t port, std::optional<std::chrono::milliseconds> timeout);

// A socket with an optional TLS session driven through memory BIOs, so that the
// handshake can travel inside TDS packets. Every wait honours the deadline and
// the interrupter.
class Transport {
 public:
  Transport(int fd, std::shared_ptr<Interrupter::State> interrupt);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

  // Session I/O: through TLS once `enable_tls_session` was called.
  void write(std::span<const std::uint8_t> data);
  std::size_t read(std::span<std::uint8_t> buffer);  // at least one byte

  // Bytes handed to the socket since the transport was made.
  std::uint64_t bytes_written() const noexcept { return bytes_written_; }

  // TLS client set-up; the handshake bytes are moved by the caller.
  void begin_tls(const Config& config);
  bool tls_handshake_step();  // true when the handshake is complete
  std::vector<std::uint8_t> take_tls_output();
  void feed_tls_input(std::span<const std::uint8_t> data);
  void enable_tls_session() { tls_session_ = true; }
  bool encrypted() const noexcept { return tls_session_; }

 private:
  void write_raw(std::span<const std::uint8_t> data);
  std::size_t read_raw(std::span<std::uint8_t> buffer);
  void wait(short events);
  [[noreturn]] void fail_tls(const char* what);

  int fd_;
  std::shared_ptr<Interrupter::State> interrupt_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::uint64_t bytes_written_ = 0;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_bio_ = nullptr;   // network -> TLS
  BIO* out_bio_ = nullptr;  // TLS -> network
  bool tls_session_ = false;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace tds::detail
