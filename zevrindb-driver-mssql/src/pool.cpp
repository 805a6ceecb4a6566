#include "call_options.hpp"
#include "zevrindb/driver_mssql/pool.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tcp_connect.hpp"

namespace zevrindb::driver_mssql {

namespace {

using Clock = zevrindb::pool::Clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

PoolError from_client(tds::Error error, std::string_view stage) {
  if (error.is_malformed_response()) return PoolError::malformed(stage);
  return PoolError::tds(std::move(error));
}

std::string auth_text(const tds::Authentication& auth) {
  if (const auto* sql = std::get_if<tds::SqlLogin>(&auth)) {
    return fmt::format("SqlLogin {{ user: \"{}\", password: [REDACTED] }}", sql->user);
  }
  if (const auto* ntlm = std::get_if<tds::NtlmLogin>(&auth)) {
    return fmt::format("NtlmLogin {{ user: \"{}\", password: [REDACTED] }}", ntlm->user);
  }
  return "AccessToken { token: [REDACTED] }";
}

std::string optional_ms(const std::optional<std::chrono::milliseconds>& value) {
  return value ? detail::short_duration(*value) : std::string("None");
}

}  // namespace

bool PoolError::is_login_refused() const noexcept {
  const tds::Error* e = tds_error();
  return e != nullptr && e->kind() == tds::ErrorKind::Server && e->server_error().number == 18456;
}

std::string PoolError::text() const {
  if (const tds::Error* e = tds_error()) return e->display();
  if (const Io* io = io_error()) return io->text;
  return fmt::format(
      "the server sent a malformed SQL Server (TDS) response during {}; the endpoint may not be a SQL Server, or a "
      "proxy in the path is corrupting the protocol",
      malformed_response()->stage);
}

std::expected<tds::Client, PoolError> connect_once(const tds::Config& config,
                                                   std::optional<Clock::time_point> deadline) {
  auto fd = detail::tcp_connect(config.host, config.port, config.connect_timeout);
  if (!fd) return std::unexpected(PoolError::io(fd.error().kind, std::move(fd.error().text)));
  if (!detail::set_no_delay(*fd)) {
    const int err = errno;
    ::close(*fd);
    return std::unexpected(
        PoolError::io(tds::IoKind::Other, fmt::format("setting TCP no-delay failed: {}", std::strerror(err))));
  }
  tds::Config attempt = config;
  // The pool bounds a whole connect by its check-out deadline, so a server that
  // stops answering mid-handshake cannot hold a pool slot for ever.
  if (deadline) attempt.handshake_timeout = left_until(*deadline);
  auto client = tds::Client::connect_socket(attempt, *fd);
  if (!client) return std::unexpected(from_client(std::move(client.error()), kHandshakeStage));
  return std::move(*client);
}

std::expected<tds::Client, PoolError> ConnectionManager::connect_client(
    const tds::Config& config, std::optional<Clock::time_point> deadline) const {
  auto first = connect_once(config, deadline);
  if (first) return first;
  const tds::Error* e = first.error().tds_error();
  if (e == nullptr || e->kind() != tds::ErrorKind::Routing) return first;
  // A redirect changes where to connect and nothing else: encryption, sign-in
  // and certificate validation (now against the new host's name) stay.
  tds::Config routed = config;
  routed.host = e->routing_host();
  routed.port = e->routing_port();
  return connect_once(routed, deadline);
}

std::expected<tds::Client, PoolError> ConnectionManager::connect(std::optional<Clock::time_point> deadline) const {
  // A call with a deadline of its own does not wait past it for a new connection either.
  if (const auto call = core::CallDeadline::current(); call && (!deadline || *call < *deadline)) deadline = call;
  try {
    return connect_client(config_, deadline);
  } catch (...) {
    return std::unexpected(PoolError::malformed(kHandshakeStage));
  }
}

std::expected<void, PoolError> ConnectionManager::is_valid(tds::Client& client) const {
  try {
    auto stream = client.simple_query("SELECT 1", call_options());
    if (!stream) return std::unexpected(from_client(std::move(stream.error()), kValidationStage));
    auto results = stream->into_results();
    if (!results) return std::unexpected(from_client(std::move(results.error()), kValidationStage));
    return {};
  } catch (...) {
    return std::unexpected(PoolError::malformed(kValidationStage));
  }
}

std::string ConnectionManager::debug() const {
  return fmt::format("ConnectionManager {{ config: {} }}", debug_text(config_));
}

std::string debug_text(const tds::Config& config) {
  return fmt::format(
      "Config {{ host: \"{}\", port: {}, auth: {}, database: \"{}\", encryption: {}, trust_server_certificate: {}, "
      "connect_timeout: {}, handshake_timeout: {} }}",
      config.host, config.port, auth_text(config.auth), config.database,
      config.encryption == tds::Encryption::Required ? "Required" : "None", config.trust_server_certificate,
      optional_ms(config.connect_timeout), optional_ms(config.handshake_timeout));
}

}  // namespace zevrindb::driver_mssql
