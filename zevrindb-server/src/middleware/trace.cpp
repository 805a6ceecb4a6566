#include "middleware/trace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>

#include "lib/query_string.hpp"
#include "lib/text.hpp"
#include <boost/asio/this_coro.hpp>

#include "zevrindb/core/logging_asio.hpp"
#include "zevrindb/server/env_switches.hpp"

namespace zevrindb::server {
namespace {

namespace logging = core::logging;

bool sensitive_key(std::string_view raw_key) {
  const std::string key = ascii_lower(decode_percent_lenient(raw_key));
  static constexpr std::array<std::string_view, 5> kContained = {"token", "key", "secret", "password", "credential"};
  if (std::any_of(kContained.begin(), kContained.end(),
                  [&](std::string_view word) { return key.find(word) != std::string::npos; })) {
    return true;
  }
  return key == "code" || key == "handoff";
}

boost::asio::awaitable<Response> traced(Request& request, Next next) {
  const auto start = std::chrono::steady_clock::now();
  logging::debug(kTraceTarget, "started processing request");
  Response response;
  std::exception_ptr failure;
  try {
    response = co_await next(request);
  } catch (...) {
    failure = std::current_exception();
  }
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto latency_text = std::to_string(latency) + " ms";
  if (client_went_away(co_await boost::asio::this_coro::cancellation_state)) {
    // Whatever the handler made of its cancellation, nothing failed here and
    // nobody reads the answer.
    logging::debug(kTraceTarget, "request cancelled by the client",
                   {logging::field("latency", latency_text), logging::field("status", kClientClosedRequest)});
    co_return Response::empty(kClientClosedRequest);
  }
  if (failure) std::rethrow_exception(failure);
  logging::debug(kTraceTarget, "finished processing request",
                 {logging::field("latency", latency_text), logging::field("status", response.status)});
  if (response.status >= 500 && response.status <= 599) {
    logging::error(kTraceTarget, "response failed",
                   {logging::field("classification", "Status code: " + std::to_string(response.status)),
                    logging::field("latency", latency_text)});
  }
  co_return response;
}

}  // namespace

bool client_went_away(const boost::asio::cancellation_state& state) noexcept {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

std::string redact_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    const auto key = piece.substr(0, piece.find('='));
    if (sensitive_key(key)) {
      out.append(key).append("=[REDACTED]");
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
  return out;
}

RawUriSwitch::RawUriSwitch(EnvReader read_env) : read_env_(std::move(read_env)) {}

bool RawUriSwitch::enabled() {
  std::call_once(once_, [this] {
    const auto value = read_env_();
    static constexpr std::array<std::string_view, 5> kOn = {"1", "true", "TRUE", "yes", "YES"};
    enabled_ = value && std::find(kOn.begin(), kOn.end(), *value) != kOn.end();
    if (enabled_) {
      logging::warn(kTraceTarget,
                    "ZEVRINDB_LOG_RAW_URI is set \u2014 request URIs will be logged WITHOUT redaction. Sensitive "
                    "query parameters (credentials, tokens, secrets) will appear in logs. DO NOT use this in "
                    "production.");
    }
  });
  return enabled_;
}

bool raw_uri_enabled() {
  static RawUriSwitch process_switch([] { return env_var("ZEVRINDB_LOG_RAW_URI"); });
  return process_switch.enabled();
}

std::string loggable_path(std::string_view path) {
  constexpr std::string_view kPairing = "/api/mcp/pair/";
  if (!path.starts_with(kPairing)) return std::string(path);
  const std::string_view rest = path.substr(kPairing.size());
  const auto end = rest.find('/');
  const std::string_view segment = rest.substr(0, end);
  if (segment.empty() || segment == "verify") return std::string(path);
  std::string out(kPairing);
  out += "[REDACTED]";
  if (end != std::string_view::npos) out += rest.substr(end);
  return out;
}

std::string recorded_uri(const Request& request, bool raw) {
  if (raw) return request.target;
  std::string uri = loggable_path(request.path());
  if (const auto query = request.query()) uri.append("?").append(redact_query(*query));
  return uri;
}

logging::SpanRef make_request_span(const Request& request, bool raw) {
  return logging::make_span(
      "request", std::string(kTraceTarget), logging::Level::Debug,
      {logging::field("method", request.method_text), logging::field("uri", recorded_uri(request, raw)),
       logging::field("version", request.version_text())});
}

boost::asio::awaitable<Response> TraceLayer::handle(Request& request, Next next) const {
  auto span = make_request_span(request, raw_uri_enabled());
  co_return co_await logging::run_in_span(std::move(span), traced(request, next));
}

}  // namespace zevrindb::server
