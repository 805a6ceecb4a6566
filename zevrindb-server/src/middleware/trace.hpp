#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/cancellation_state.hpp>

#include "lib/layer.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {

// Whether the connection loop cancelled the running request because its
// client closed the connection (`co_await this_coro::cancellation_state`;
// once cancelled, awaiting anything else throws).
bool client_went_away(const boost::asio::cancellation_state& state) noexcept;

// The status nginx logs for a request whose client closed the connection
// first; never sent, as nobody is left to read it.
inline constexpr unsigned kClientClosedRequest = 499;

inline constexpr std::string_view kTraceTarget = "zevrindb_server::middleware::trace";

// The query with the values of sensitive keys replaced by "[REDACTED]". A key
// is sensitive when, percent-decoded and lower-cased, it contains "token",
// "key", "secret", "password" or "credential", or is "code" or "handoff".
// The pieces between "&" are kept as they are otherwise, empty ones included.
std::string redact_query(std::string_view query);

// The path with a pairing id ("/api/mcp/pair/{id}...") replaced by
// "[REDACTED]": whoever holds the id can collect the approved token.
std::string loggable_path(std::string_view path);

// ZEVRINDB_LOG_RAW_URI, read once on first use; on means URIs are recorded
// without redaction, and a warning says so at that moment.
class RawUriSwitch {
 public:
  using EnvReader = std::function<std::optional<std::string>()>;
  explicit RawUriSwitch(EnvReader read_env);
  bool enabled();

 private:
  EnvReader read_env_;
  std::once_flag once_;
  bool enabled_ = false;
};

// The process-wide switch.
bool raw_uri_enabled();

// The URI as the request span records it.
std::string recorded_uri(const Request& request, bool raw);

// The request span: "request", level debug, fields method, uri and version.
core::logging::SpanRef make_request_span(const Request& request, bool raw);

// Runs the rest of the chain inside the request span.
class TraceLayer final : public Layer {
 public:
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;
};

}  // namespace zevrindb::server
