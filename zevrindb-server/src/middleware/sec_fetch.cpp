#include "middleware/sec_fetch.hpp"

#include "lib/query_string.hpp"
#include "middleware/host_guard.hpp"
#include "middleware/trace.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

constexpr std::string_view kSecFetchLogTarget = "zevrindb_server::middleware::sec_fetch";

std::optional<std::string_view> visible_header(const Request& request, std::string_view name) {
  auto value = request.headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return value;
}

bool is_callback_navigation(const Request& request) {
  return (request.method == Method::Get || request.method == Method::Head) &&
         request.headers.get("sec-fetch-mode") == "navigate" && request.headers.get("sec-fetch-dest") == "document" &&
         request.path() == "/" && is_oauth_callback_query(request.query());
}

}  // namespace

std::optional<std::string> fetch_guard_origin(const std::optional<std::string>& env_value) {
  if (!env_value || env_value->empty() || *env_value == "*") return std::nullopt;
  return env_value;
}

bool is_oauth_callback_query(std::optional<std::string_view> query) {
  if (!query) return false;
  bool has_result = false;
  bool has_state = false;
  bool has_forbidden = false;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    std::string key(piece.substr(0, piece.find('=')));
    for (char& c : key) {
      if (c == '+') c = ' ';
    }
    key = decode_percent_lenient(key);
    has_result = has_result || key == "code" || key == "error" || key == "error_description";
    has_state = has_state || key == "state";
    has_forbidden = has_forbidden || key == "handoff" || key == "credentials";
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return has_result && has_state && !has_forbidden;
}

boost::asio::awaitable<Response> SecFetchLayer::handle(Request& request, Next next) const {
  const auto site = visible_header(request, "sec-fetch-site");
  if (!site || (*site != "same-site" && *site != "cross-site")) co_return co_await next(request);

  if (*site == "cross-site" && is_callback_navigation(request)) {
    core::logging::info(kSecFetchLogTarget, "served OAuth callback document to cross-site navigation");
    Response page = Response::empty(200);
    page.headers.set("content-type", "text/html; charset=utf-8");
    page.headers.set("cache-control", "no-store");
    page.body = std::string(kOAuthCallbackPage);
    co_return page;
  }
  if (origin_) {
    if (auto origin = visible_header(request, "origin"); origin && *origin == *origin_) {
      co_return co_await next(request);
    }
  }
  namespace logging = core::logging;
  logging::warn(
      kSecFetchLogTarget, "blocked cross-origin request (Sec-Fetch-Site)",
      {logging::quoted_field("sec_fetch_site", *site), logging::quoted_field("path", loggable_path(request.path()))});
  co_return Response::empty(403);
}

}  // namespace zevrindb::server
