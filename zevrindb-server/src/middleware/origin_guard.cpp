#include "middleware/origin_guard.hpp"

#include "lib/text.hpp"
#include "middleware/cors.hpp"
#include "middleware/host_guard.hpp"
#include "middleware/trace.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

constexpr std::string_view kTarget = "zevrindb_server::middleware::origin_guard";

bool is_safe_method(Method method) {
  return method == Method::Get || method == Method::Head || method == Method::Options;
}

}  // namespace

bool is_own_origin(std::string_view origin, std::string_view host, const std::optional<std::string>& configured) {
  if (origin == kDevelopmentOrigin) return true;
  if (configured && origin == *configured) return true;
  if (host.empty()) return false;
  const std::string lower = ascii_lower(origin);
  const std::string lower_host = ascii_lower(host);
  return lower == "http://" + lower_host || lower == "https://" + lower_host;
}

boost::asio::awaitable<Response> OriginGuardLayer::handle(Request& request, Next next) const {
  if (is_safe_method(request.method) || request.headers.count("origin") == 0) co_return co_await next(request);
  const std::string_view origin = request.headers.get("origin").value_or("");
  const std::string_view host = request.headers.get("host").value_or("");
  if (request.headers.count("origin") == 1 && is_visible_ascii(origin) && is_own_origin(origin, host, configured_)) {
    co_return co_await next(request);
  }
  namespace logging = core::logging;
  logging::warn(kTarget, "blocked write from a foreign origin",
                {logging::quoted_field("origin", is_visible_ascii(origin) ? origin : std::string_view("<invalid>")),
                 logging::quoted_field("path", loggable_path(request.path()))});
  Response refused = Response::text(403, "Forbidden: Origin not allowed");
  co_return refused;
}

}  // namespace zevrindb::server
