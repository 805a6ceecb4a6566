#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/server/http.hpp"

// Reading the session token of a request and building the session cookie.
// A header value counts only when it is readable (tab or visible ASCII), and
// only the first value of a repeated header is looked at.
namespace zevrindb::server {

inline constexpr std::string_view kSessionCookieName = "zevrindb_session";

// The first value of the header, when it is readable.
std::optional<std::string_view> readable_header(const Headers& headers, std::string_view name);

// The first non-empty "zevrindb_session" cookie value (trimmed), else the text
// after "Bearer " (untrimmed, possibly empty); the gate's 401 answer when
// neither yields a token.
std::expected<std::string, Response> extract_token_from_req(const Headers& headers);

// For handlers: the token the gate chose, else the cookie, else the bearer
// header; an Auth error saying what is missing or malformed otherwise.
std::expected<std::string, core::ZevrinDbError> extract_bearer_token(const Request& request);

// The cookie, then the bearer header; never the gate's choice.
std::optional<std::string> extract_bearer_from_headers(const Headers& headers);

// Whether the client reached the gateway over HTTPS: the first
// "x-forwarded-proto" is "https" in any letter case, nothing more.
bool cookie_secure(const Headers& headers);

// Set-Cookie values; an Internal error when the token holds a control byte.
std::expected<std::string, core::ZevrinDbError> session_cookie_header(std::string_view token, bool secure);
std::expected<std::string, core::ZevrinDbError> clear_cookie_header(bool secure);

}  // namespace zevrindb::server
