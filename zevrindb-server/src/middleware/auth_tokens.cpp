#include "middleware/auth_tokens.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "middleware/auth_responses.hpp"
#include "middleware/host_guard.hpp"
#include "zevrindb/core/session_token.hpp"

namespace zevrindb::server {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::optional<std::string> token_from_cookie(const Headers& headers) {
  const auto cookie = readable_header(headers, "cookie");
  if (!cookie) return std::nullopt;
  std::string_view rest = *cookie;
  while (true) {
    const auto semicolon = rest.find(';');
    const std::string_view piece = trim_white_space(rest.substr(0, semicolon));
    if (piece.starts_with(kSessionCookieName) && piece.substr(kSessionCookieName.size()).starts_with('=')) {
      const auto value = trim_white_space(piece.substr(kSessionCookieName.size() + 1));
      if (!value.empty()) return std::string(value);
    }
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

// The text after "Bearer ", possibly empty; none for another scheme.
std::optional<std::string> token_from_bearer(std::string_view authorization) {
  if (!authorization.starts_with(kBearerPrefix)) return std::nullopt;
  return std::string(authorization.substr(kBearerPrefix.size()));
}

// Header values may not hold control bytes other than tab.
std::expected<std::string, core::ZevrinDbError> header_value(std::string text, std::string_view failure) {
  const bool has_control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  if (has_control) return std::unexpected(core::ZevrinDbError::internal(std::string(failure)));
  return text;
}

}  // namespace

std::optional<std::string_view> readable_header(const Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return value;
}

std::expected<std::string, Response> extract_token_from_req(const Headers& headers) {
  if (auto token = token_from_cookie(headers)) return std::move(*token);
  if (const auto authorization = readable_header(headers, "authorization")) {
    if (auto token = token_from_bearer(*authorization)) return std::move(*token);
  }
  return std::unexpected(auth_failed_response());
}

std::expected<std::string, core::ZevrinDbError> extract_bearer_token(const Request& request) {
  if (const auto* chosen = request.extensions.get<core::SessionToken>()) return chosen->value();
  if (auto token = token_from_cookie(request.headers)) return std::move(*token);
  const auto authorization = readable_header(request.headers, "authorization");
  if (!authorization) return std::unexpected(core::errors::Auth{"Missing session cookie or Authorization header"});
  auto token = token_from_bearer(*authorization);
  if (!token) return std::unexpected(core::errors::Auth{"Authorization header must be Bearer <token>"});
  return std::move(*token);
}

std::optional<std::string> extract_bearer_from_headers(const Headers& headers) {
  if (auto token = token_from_cookie(headers)) return token;
  const auto authorization = readable_header(headers, "authorization");
  return authorization ? token_from_bearer(*authorization) : std::nullopt;
}

bool cookie_secure(const Headers& headers) {
  const auto proto = readable_header(headers, "x-forwarded-proto");
  return proto && proto->size() == 5 && std::equal(proto->begin(), proto->end(), "https", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::expected<std::string, core::ZevrinDbError> session_cookie_header(std::string_view token, bool secure) {
  return header_value(fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000{}", kSessionCookieName,
                                  token, secure ? "; Secure" : ""),
                      "Failed to construct session cookie header");
}

std::expected<std::string, core::ZevrinDbError> clear_cookie_header(bool secure) {
  return header_value(
      fmt::format("{}=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0{}", kSessionCookieName, secure ? "; Secure" : ""),
      "Failed to construct clear-cookie header");
}

}  // namespace zevrindb::server
