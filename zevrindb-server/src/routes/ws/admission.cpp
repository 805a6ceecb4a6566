#include "routes/ws/admission.hpp"

#include <charconv>
#include <cstdlib>

#include "lib/text.hpp"
#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::routes::ws {
namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::ws";
constexpr std::string_view kAllowedOriginVariable = "ZEVRINDB_WS_ALLOWED_ORIGIN";

// A "Host" port as the check reads it: decimal, 16 bits, one optional "+".
std::optional<std::uint16_t> host_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<std::string> allowed_origin_setting() {
  const char* raw = base::raw(kAllowedOriginVariable);
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  const std::string_view value = trim_unicode_space(raw);
  if (value.empty()) return std::nullopt;
  return canonical_origin(value);
}

// Whether a comma-separated header value names `token` (any letter case).
bool lists_token(std::string_view value, std::string_view token) {
  while (true) {
    const auto comma = value.find(',');
    if (ascii_lower(trim_unicode_space(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

Response refusal(unsigned status, std::string_view body) { return Response::text(status, std::string(body)); }

// A socket whose every message counts as the page's activity, as a request
// does: a page that works over its socket alone keeps its session. Control
// frames do not count, so a tab left open does not keep it for ever.
//
// A receive may be called off (an agent turn waits on the socket beside its
// other sources and drops the waits that lost). The inner socket keeps a
// message read under a called-off wait for the next one; so does this one:
// a message it took is held until its lookups are done, and a receive called
// off meanwhile hands it to the next receive instead of dropping it.
class ActiveSessionSocket final : public WebSocket {
 public:
  ActiveSessionSocket(std::shared_ptr<WebSocket> inner, std::shared_ptr<sdk::ZevrinDb> engine,
                      std::vector<std::string> sessions)
      : inner_(std::move(inner)), engine_(std::move(engine)), sessions_(std::move(sessions)) {}

  boost::asio::awaitable<std::expected<WsMessage, WsError>> receive() override {
    if (!held_) {
      auto message = co_await inner_->receive();
      if (!message || !engine_ || (message->kind != WsMessageKind::Text && message->kind != WsMessageKind::Binary)) {
        co_return message;
      }
      held_ = std::move(*message);
    }
    // The lookups restart the idle clock; a session that has gone is told by
    // whatever the message asks of it. A wait called off reads nothing, as
    // the inner socket's do, and the message waits for the next receive.
    try {
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return std::unexpected(WsError::Closed);
      for (const auto& token : sessions_) (void)co_await sdk::service_of<sdk::Teardown>(*engine_).get_session(token);
    } catch (const boost::system::system_error& called_off) {
      if (called_off.code() != boost::asio::error::operation_aborted) throw;
      co_return std::unexpected(WsError::Closed);
    }
    co_return *std::exchange(held_, std::nullopt);
  }
  boost::asio::awaitable<std::expected<void, WsError>> send_text(std::string text) override {
    return inner_->send_text(std::move(text));
  }
  boost::asio::awaitable<void> close(std::uint16_t code) override { return inner_->close(code); }

 private:
  std::shared_ptr<WebSocket> inner_;
  std::shared_ptr<sdk::ZevrinDb> engine_;
  std::vector<std::string> sessions_;
  std::optional<WsMessage> held_;  // taken from the inner socket, not yet handed out
};

}  // namespace

std::optional<std::string> canonical_origin(std::string_view text) {
  auto url = core::net::read_url(text);
  if (!url || url->has_credentials()) return std::nullopt;
  const std::string_view rest = url->rest;
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (!path.empty() && path != "/") return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (!url->host || url->host->empty()) return std::nullopt;
  std::string origin = url->scheme + "://" + ascii_lower(*url->host);
  const std::uint16_t default_port = url->scheme == "https" ? 443 : 80;
  if (url->port && *url->port != default_port) origin += ":" + std::to_string(*url->port);
  return origin;
}

bool ws_origin_allowed(const Headers& headers) {
  const auto origin_header = readable_header(headers, "origin");
  if (!origin_header) return false;
  const auto host_header = readable_header(headers, "host");
  if (!host_header) return false;
  const auto origin = canonical_origin(*origin_header);
  if (!origin) return false;
  if (const auto allowed = allowed_origin_setting(); allowed && *allowed == *origin) return true;

  const std::string scheme = origin->substr(0, origin->find("://"));
  const std::string host = ascii_lower(*host_header);
  const std::uint16_t default_port = scheme == "https" ? 443 : 80;
  std::string expected = scheme + "://" + host;
  if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    if (host_port(std::string_view(host).substr(colon + 1)) == default_port) {
      expected = scheme + "://" + host.substr(0, colon);
    }
  }
  return expected == *origin;
}

void log_ws_origin_rejection(const Headers& headers, std::string_view route) {
  namespace logging = core::logging;
  logging::warn(kTarget,
                "WS upgrade rejected — Origin does not match Host. Set ZEVRINDB_WS_ALLOWED_ORIGIN=<origin> if this "
                "is an expected proxy / cross-origin deployment.",
                {logging::field("route", route),
                 logging::field("origin", readable_header(headers, "origin").value_or("<missing>")),
                 logging::field("host", readable_header(headers, "host").value_or("<missing>"))});
}

std::optional<std::string> extract_token_from_upgrade(const Headers& headers) {
  return extract_bearer_from_headers(headers);
}

std::optional<std::string> connection_id_from_query(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  constexpr std::string_view kKey = "connection_id=";
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with(kKey) && piece.size() > kKey.size()) return std::string(piece.substr(kKey.size()));
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<Response> handshake_refusal(const Request& request) {
  const Headers& headers = request.headers;
  if (request.method != Method::Get) return refusal(405, "Request method must be `GET`");
  if (!lists_token(headers.get("connection").value_or(""), "upgrade")) {
    return refusal(400, "Connection header did not include 'upgrade'");
  }
  if (ascii_lower(headers.get("upgrade").value_or("")).find("websocket") == std::string::npos) {
    return refusal(400, "`Upgrade` header did not include 'websocket'");
  }
  if (headers.get("sec-websocket-version") != std::optional<std::string_view>("13")) {
    return refusal(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!headers.contains("sec-websocket-key")) return refusal(400, "`Sec-WebSocket-Key` header missing");
  // HTTP/1.0 has no protocol switch.
  if (request.version < 11) {
    return refusal(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

boost::asio::awaitable<std::expected<std::string, Response>> admit_upgrade(const AppState& state,
                                                                           const Request& request, WsRoute route) {
  if (auto refused = handshake_refusal(request)) co_return std::unexpected(std::move(*refused));
  if (!ws_origin_allowed(request.headers)) {
    log_ws_origin_rejection(request.headers, route.name);
    co_return std::unexpected(refusal(403, "Forbidden — Origin not allowed for WebSocket upgrade"));
  }
  auto token = extract_token_from_upgrade(request.headers);
  if (!token) co_return std::unexpected(refusal(401, "Unauthorized — missing session cookie"));
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(error_answer(std::move(engine.error())));
  if (!co_await sdk::service_of<sdk::Teardown>(**engine).get_session(*token)) {
    co_return std::unexpected(refusal(401, "Unauthorized — invalid or expired session"));
  }
  const auto connection_id = connection_id_from_query(request.query());
  if (!connection_id) co_return std::move(*token);
  // A connection the handshake names must be the caller's, even where the
  // route keeps the handshake's own session: a socket is never opened on the
  // word of an identifier nobody checked.
  auto chosen = sdk::service_of<sdk::ConnectionGroups>(**engine).resolve_connection(*token, *connection_id);
  if (!chosen) co_return std::unexpected(refusal(401, "Unauthorized — unknown connection"));
  if (!route.chooses_connection || !state.standalone) co_return std::move(*token);
  if (!co_await sdk::service_of<sdk::Teardown>(**engine).get_session(*chosen)) {
    co_return std::unexpected(refusal(401, "Unauthorized — connection not found"));
  }
  co_return std::move(*chosen);
}

boost::asio::awaitable<Response> upgrade_to(const AppState& state, const Request& request, WsRoute route,
                                            SocketTask task) {
  auto admitted = co_await admit_upgrade(state, request, route);
  if (!admitted) co_return std::move(admitted.error());
  // The handshake's session is the page's, whichever connection the socket serves.
  std::vector<std::string> sessions{*extract_token_from_upgrade(request.headers)};
  if (sessions.front() != *admitted) sessions.push_back(*admitted);
  co_return websocket_upgrade(
      [state, task, token = std::move(*admitted), sessions = std::move(sessions)](std::shared_ptr<WebSocket> socket) {
        return task(std::make_shared<ActiveSessionSocket>(std::move(socket), state.engine, sessions), state, token);
      });
}

}  // namespace zevrindb::server::routes::ws
