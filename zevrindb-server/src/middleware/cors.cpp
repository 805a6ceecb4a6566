#include "middleware/cors.hpp"

#include <algorithm>

namespace zevrindb::server {
namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

CorsSettings CorsSettings::from_env_value(const std::optional<std::string>& value) {
  if (!value || *value == "*") {
    return {std::nullopt, false, "GET,POST,PUT,DELETE", "authorization,content-type"};
  }
  std::string origin = has_control_character(*value) ? std::string(kDevelopmentOrigin) : *value;
  return {std::move(origin), true, "GET,POST,PUT,DELETE,OPTIONS", "authorization,content-type,x-connection-id"};
}

void CorsLayer::add_common_headers(Response& response) const {
  if (settings_.allowed_origin) response.headers.set("access-control-allow-origin", *settings_.allowed_origin);
  if (settings_.allow_credentials) response.headers.set("access-control-allow-credentials", "true");
  response.headers.add("vary", "origin, access-control-request-method, access-control-request-headers");
}

boost::asio::awaitable<Response> CorsLayer::handle(Request& request, Next next) const {
  if (request.method == Method::Options) {
    Response preflight = Response::empty(200);
    add_common_headers(preflight);
    preflight.headers.set("access-control-allow-methods", settings_.allowed_methods);
    preflight.headers.set("access-control-allow-headers", settings_.allowed_headers);
    co_return preflight;
  }
  Response response = co_await next(request);
  add_common_headers(response);
  co_return response;
}

}  // namespace zevrindb::server
