/*
 * Sends HTTP requests to the desktop program and turns whatever comes back into either JSON or an
 * McpFailure. The awaitable methods copy their arguments into a work item for the blocking pool,
 * where the exchange itself runs in exchange_blocking. That method returns the raw body, which is
 * then decoded by one of two JSON parsers, depending on which result type the caller asked for.
 * Answers outside the 2xx range go through map_error, which turns status and error code into the
 * kinds of failure that the pairing code acts on.
 */
#include "zevrindb/mcp/client.hpp"

#include <nlohmann/json.hpp>

#include "http_exchange.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::mcp {
namespace {

constexpr std::string_view kClientLogTarget = "zevrindb_mcp::client";

// The text of `error.<name>` in the desktop program's error body, or empty.
std::string error_member(const nlohmann::json& body, const char* name) {
  // Each level is checked for its type before it is entered, so a body of null, a list or an
  // "error" that is plain text gives an empty result instead of an exception.
  if (!body.is_object()) return {};
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return {};
  const auto value = error->find(name);
  if (value == error->end() || !value->is_string()) return {};
  return value->get<std::string>();
}

}  // namespace

ZevrinClient::ZevrinClient(std::string base_url) : base_url_(std::move(base_url)) {}

// Blocks its thread until the exchange ends or times out, so it belongs on the blocking pool and
// not on a coroutine's thread. `path` is appended to the base URL as it stands: it must begin with
// a slash, and its variable parts must already be encoded. Just the query is encoded here.
std::expected<std::string, McpFailure> ZevrinClient::exchange_blocking(
    const std::string& method, const std::string& path, const QueryPairs& query,
    const std::optional<core::SecretString>& bearer, const std::optional<nlohmann::json>& body,
    const std::shared_ptr<detail::AbortSignal>& abort, const std::vector<std::string>& headers) const {
  detail::HttpExchange exchange;
  exchange.abort = abort;
  exchange.headers = headers;
  exchange.method = method;
  exchange.url = base_url_ + path;
  // The pairs (limit, 5) and (page, 2) become "?limit=5&page=2"; an empty query adds nothing, not
  // even the question mark.
  for (std::size_t i = 0; i < query.size(); ++i) {
    exchange.url += i == 0 ? '?' : '&';
    exchange.url += detail::form_encode(query[i].first) + "=" + detail::form_encode(query[i].second);
  }
  if (bearer) exchange.headers.push_back("Authorization: Bearer " + std::string(bearer->expose_secret()));
  if (body) {
    exchange.headers.emplace_back("Content-Type: application/json");
    exchange.body = body->dump();
    exchange.has_body = true;
  }
  exchange.connect_timeout_ms = kConnectTimeoutMs;
  exchange.total_timeout_ms = kTotalTimeoutMs;
  auto answer = detail::http_exchange(exchange);
  // The header holds the token: wipe it before the exchange goes out of scope.
  for (auto& header : exchange.headers) std::fill(header.begin(), header.end(), '\0');
  // An aborted exchange has no answer either, so this must come before the general case. Otherwise
  // a call the client cancelled would be reported as the desktop program not running.
  if (!answer && abort && abort->aborted())
    return std::unexpected(McpFailure::error(std::string(detail::kAbortedText)));
  // No HTTP answer at all, whether refused or timed out, is reported as one kind; the transport's
  // own text goes to the log alone.
  if (!answer) {
    core::logging::debug(kClientLogTarget, "ZevrinDB request failed at transport level",
                         {core::logging::field("error", answer.error()), core::logging::field("path", path)});
    return std::unexpected(McpFailure(FailureKind::ZevrinDbNotRunning));
  }
  // The body is handed over as text so that the callers can choose their parser. It is moved out
  // to spare a copy of a large result.
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  // An error body need not be JSON. Parsed without exceptions, a bad one becomes null, in which
  // map_error finds no code and no message and so falls back on the status.
  nlohmann::json decoded = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) decoded = nullptr;
  return std::unexpected(map_error(static_cast<std::uint16_t>(answer->status), decoded));
}

// A successful answer that is not JSON becomes null rather than a failure, and it is left to the
// caller to miss what it needs: a null answer to a pairing request has no status and ends as
// "unrecognized pair response".
std::expected<nlohmann::json, McpFailure> ZevrinClient::decoded(std::expected<std::string, McpFailure> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  nlohmann::json json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) json = nullptr;
  return json;
}

// Passes no abort signal, so requests made this way run to their end or to the timeout.
std::expected<nlohmann::json, McpFailure> ZevrinClient::request_blocking(
    const std::string& method, const std::string& path, const QueryPairs& query,
    const std::optional<core::SecretString>& bearer, const std::optional<nlohmann::json>& body) const {
  return decoded(exchange_blocking(method, path, query, bearer, body, nullptr));
}

// Takes no bearer token: it polls for an approval before there is one, and the signed proof
// travels in `headers`. Like request_blocking it has no abort signal, so a cancelled pairing stops
// between two polls, not within one.
boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> ZevrinClient::get_with_headers(
    std::string path, std::vector<std::string> headers) const {
  auto work = [client = *this, path = std::move(path), headers = std::move(headers)] {
    return decoded(client.exchange_blocking("GET", path, {}, std::nullopt, std::nullopt, nullptr, headers));
  };
  auto call = core::run_blocking(std::move(work));
  co_return co_await std::move(call);
}

// The counterpart of request_blocking for tool results: it uses the program's own JSON reader and
// can be aborted.
std::expected<core::json::JsonValue, McpFailure> ZevrinClient::request_exact_blocking(
    const std::string& method, const std::string& path, const QueryPairs& query,
    const std::optional<core::SecretString>& bearer, const std::optional<nlohmann::json>& body,
    const std::shared_ptr<detail::AbortSignal>& abort) const {
  auto text = exchange_blocking(method, path, query, bearer, body, abort);
  if (!text) return std::unexpected(std::move(text.error()));
  auto decoded = core::json::parse(*text);
  // As in decoded(), text that cannot be parsed gives a default value and not an error, because
  // the status already said that the request succeeded.
  if (!decoded) return core::json::JsonValue();
  return std::move(*decoded);
}

boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> ZevrinClient::request(
    std::string method, std::string path, std::optional<core::SecretString> bearer,
    std::optional<nlohmann::json> body) const {
  auto call = request_with_query(std::move(method), std::move(path), {}, std::move(bearer), std::move(body));
  co_return co_await std::move(call);
}

namespace {

// A pointer to a blocking method with this exact parameter list, so that off_run_time can be
// written once for any result type.
template <typename Value>
using Blocking = std::expected<Value, McpFailure> (ZevrinClient::*)(const std::string&, const std::string&,
                                                                    const QueryPairs&,
                                                                    const std::optional<core::SecretString>&,
                                                                    const std::optional<nlohmann::json>&) const;

// One exchange on the blocking pool. The work owns copies of everything: a
// waiter may go away before it ends.
template <typename Value>
boost::asio::awaitable<std::expected<Value, McpFailure>> off_run_time(ZevrinClient client, Blocking<Value> exchange,
                                                                      std::string method, std::string path,
                                                                      QueryPairs query,
                                                                      std::optional<core::SecretString> bearer,
                                                                      std::optional<nlohmann::json> body) {
  auto work = [client = std::move(client), exchange, method = std::move(method), path = std::move(path),
               query = std::move(query), bearer = std::move(bearer),
               body = std::move(body)] { return (client.*exchange)(method, path, query, bearer, body); };
  auto call = core::run_blocking(std::move(work));
  co_return co_await std::move(call);
}

}  // namespace

boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> ZevrinClient::request_with_query(
    std::string method, std::string path, QueryPairs query, std::optional<core::SecretString> bearer,
    std::optional<nlohmann::json> body) const {
  return off_run_time<nlohmann::json>(*this, &ZevrinClient::request_blocking, std::move(method), std::move(path),
                                      std::move(query), std::move(bearer), std::move(body));
}

// Does not go through off_run_time, whose method type has no place for the abort signal. The work
// shares ownership of the signal with the caller, so it stays valid for as long as either needs
// it.
boost::asio::awaitable<std::expected<core::json::JsonValue, McpFailure>> ZevrinClient::request_exact(
    std::string method, std::string path, QueryPairs query, std::optional<core::SecretString> bearer,
    std::optional<nlohmann::json> body, std::shared_ptr<detail::AbortSignal> abort) const {
  auto work = [client = *this, method = std::move(method), path = std::move(path), query = std::move(query),
               bearer = std::move(bearer), body = std::move(body), abort = std::move(abort)] {
    return client.request_exact_blocking(method, path, query, bearer, body, abort);
  };
  auto call = core::run_blocking(std::move(work));
  co_return co_await std::move(call);
}

// The status decides first, and the code in the body refines it where one status has several
// causes. A code that is not listed leaves the switch and ends in the general text below, so a new
// code still gives a usable message.
McpFailure map_error(std::uint16_t status, const nlohmann::json& body) {
  const std::string code = error_member(body, "code");
  const std::string explanation = error_member(body, "message");
  switch (status) {
    // Holds for any 401, whatever the body says.
    case 401:
      return McpFailure(FailureKind::TokenExpiredOrRevoked);
    case 403:
      if (code == "CLIENT_REVOKED") return McpFailure(FailureKind::ClientRevoked);
      if (code == "READ_ONLY_MODE") return McpFailure::read_only_mode(explanation);
      if (code == "MCP_NO_SESSION") return McpFailure(FailureKind::NoSession);
      if (code == "MCP_NOT_AUTHORIZED") return McpFailure::not_authorized(explanation);
      if (code == "MCP_ACTIVITY_LOG_FULL") return McpFailure(FailureKind::ActivityLogFull);
      break;
    case 404:
      // Pairing depends on this kind: a poll that gets a 404 leads pair() to start a new request,
      // so changing it here would break that restart.
      return McpFailure(FailureKind::McpDisabledOrUnavailable);
    case 409:
      if (code == "CONFIRMATION_REQUIRED") return McpFailure(FailureKind::WriteNotPermittedV1);
      break;
    case 423:
      return McpFailure(FailureKind::ZevrinDbLocked);
    case 502:
      if (code == "CONNECTION_FAILED") return McpFailure::database_unreachable(explanation);
      break;
    default:
      break;
  }
  // With status 500 and the message "disk full" the text is "HTTP 500: disk full"; without a
  // message it is "ZevrinDB returned HTTP 500".
  if (!explanation.empty()) return McpFailure::error("HTTP " + std::to_string(status) + ": " + explanation);
  return McpFailure::error("ZevrinDB returned HTTP " + std::to_string(status));
}

}  // namespace zevrindb::mcp
