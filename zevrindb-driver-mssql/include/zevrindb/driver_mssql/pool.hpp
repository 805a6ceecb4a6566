#pragma once

// How the driver opens, checks and describes its pooled tds clients.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "tds/client.hpp"
#include "tds/config.hpp"
#include "tds/error.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::driver_mssql {

inline constexpr std::string_view kHandshakeStage = "the connection handshake";
inline constexpr std::string_view kValidationStage = "connection validation";

// Why the pool could not open or keep a client.
class PoolError {
 public:
  struct Io {
    tds::IoKind kind = tds::IoKind::Other;
    std::string text;
  };
  struct MalformedResponse {
    std::string_view stage;  // kHandshakeStage or kValidationStage
  };

  static PoolError tds(tds::Error error) { return PoolError(std::move(error)); }
  static PoolError io(tds::IoKind kind, std::string text) { return PoolError(Io{kind, std::move(text)}); }
  static PoolError malformed(std::string_view stage) { return PoolError(MalformedResponse{stage}); }

  const tds::Error* tds_error() const noexcept { return std::get_if<tds::Error>(&value_); }
  const Io* io_error() const noexcept { return std::get_if<Io>(&value_); }
  const MalformedResponse* malformed_response() const noexcept { return std::get_if<MalformedResponse>(&value_); }
  // A sign-in the server refused (error 18456).
  bool is_login_refused() const noexcept;

  // The tds client's text, the I/O text, or "the server sent a malformed SQL
  // Server (TDS) response during {stage}; ...".
  std::string text() const;

 private:
  // Only the alternatives: left open, asking whether an expected converts to
  // a PoolError would ask it again of itself, which clang rejects.
  template <typename T>
    requires std::same_as<T, tds::Error> || std::same_as<T, Io> || std::same_as<T, MalformedResponse>
  explicit PoolError(T value) : value_(std::move(value)) {}
  std::variant<tds::Error, Io, MalformedResponse> value_;
};

// Sizes and clocks of a driver's pool. Tests shorten the clocks.
struct PoolSettings {
  std::size_t max_clients = 5;
  std::size_t min_idle_clients = 1;
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(3600);
  std::chrono::milliseconds sweep_interval = std::chrono::seconds(30);
  // Between retries of a failed connect.
  std::chrono::milliseconds retry_pause = std::chrono::seconds(1);
};

// One TCP connect and sign-in. A TCP connect past the configuration's connect
// time-out fails as "TCP connect to {host}:{port} timed out after {30s}". The
// sign-in gives up at `deadline` when one is given.
std::expected<tds::Client, PoolError> connect_once(const tds::Config& config,
                                                   std::optional<zevrindb::pool::Clock::time_point> deadline = {});

// Opens and checks the clients of one host, from clones of its configuration.
class ConnectionManager {
 public:
  explicit ConnectionManager(tds::Config config) : config_(std::move(config)) {}

  // connect_client under a fault guard: an escaping fault of the client is
  // MalformedResponse of the handshake.
  std::expected<tds::Client, PoolError> connect(std::optional<zevrindb::pool::Clock::time_point> deadline = {}) const;
  // connect_once, following one redirect.
  std::expected<tds::Client, PoolError> connect_client(
      const tds::Config& config, std::optional<zevrindb::pool::Clock::time_point> deadline = {}) const;
  // "SELECT 1" read to its end, under a fault guard.
  std::expected<void, PoolError> is_valid(tds::Client& client) const;

  const tds::Config& config() const noexcept { return config_; }
  // For logs: the configuration without its secret.
  std::string debug() const;

 private:
  tds::Config config_;
};

// The configuration as a log may show it: the password or token as [REDACTED].
std::string debug_text(const tds::Config& config);

}  // namespace zevrindb::driver_mssql
