#pragma once

#include <optional>
#include <string>

#include "lib/layer.hpp"

namespace zevrindb::server {

// Cross-origin rules chosen by ZEVRINDB_CORS_ORIGIN.
struct CorsSettings {
  std::optional<std::string> allowed_origin;  // none: no origin is ever allowed
  bool allow_credentials = false;
  std::string allowed_methods;  // "GET,POST,PUT,DELETE"
  std::string allowed_headers;  // "authorization,content-type"

  // `value`: the variable, absent when unset or not UTF-8.
  static CorsSettings from_env_value(const std::optional<std::string>& value);
};

// The origin of the local development front-end, used when the configured
// origin cannot be a header value.
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:3000";

// Answers every OPTIONS request itself (a preflight that reaches nothing
// inside) and adds its headers to every other answer.
class CorsLayer final : public Layer {
 public:
  explicit CorsLayer(CorsSettings settings) : settings_(std::move(settings)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  void add_common_headers(Response& response) const;

  CorsSettings settings_;
};

}  // namespace zevrindb::server
