#pragma once

// Keeps AI requests away from cloud metadata services and link-local
// addresses, and checks what a user or a request names before an AI provider
// is built or called.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "zevrindb/core/error.hpp"

namespace zevrindb::ai {

// Whether a factory of default_factory serves exactly this id (byte-equal, no
// trimming, no case folding); the empty id never.
bool is_supported_provider_id(std::string_view id);

// The metadata server's names (in any case, with trailing dots, or under more
// labels) and address literals in the blocked classes (core::net).
bool is_blocked_ai_base_url_host(std::string_view host);

// "AI endpoint host is not allowed".
core::ZevrinDbError blocked_endpoint_error();

// A name lookup: the addresses in the resolver's order, or its error text.
using HostLookup =
    std::function<boost::asio::awaitable<std::expected<std::vector<boost::asio::ip::address>, std::string>>(
        std::string host, std::uint16_t port)>;

// The system resolver, run on the blocking pool.
const HostLookup& system_lookup();

// Awaited before every AI request on the exact URL about to be sent. Address
// literals need no lookup; a name is refused when any address it resolves to
// is blocked.
boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> validate_ai_request_url(
    std::string url, HostLookup lookup = system_lookup());
boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> validate_ai_request_host(
    std::string host, std::uint16_t port, HostLookup lookup = system_lookup());

// What the resolver rule answers when nothing may be connected to.
struct ResolveFailure {
  std::error_code code;  // std::errc::permission_denied when only blocked addresses came back
  std::string message;
};

// The AI HTTP client's name resolution: the resolved addresses (port 0)
// without the blocked ones, so the rule holds again at connect time.
class SsrfSafeResolver {
 public:
  explicit SsrfSafeResolver(HostLookup lookup = system_lookup()) : lookup_(std::move(lookup)) {}
  boost::asio::awaitable<std::expected<std::vector<boost::asio::ip::address>, ResolveFailure>> resolve(
      std::string name) const;

 private:
  HostLookup lookup_;
};

// Custom header checks of the AI settings (BadRequest; a value never appears
// in a message).
std::expected<void, core::ZevrinDbError> validate_custom_header_name(std::string_view name);
std::expected<void, core::ZevrinDbError> validate_custom_header_value(std::string_view name, std::string_view value);
// A non-empty HTTP token (RFC 9110 header name characters).
bool is_http_token(std::string_view text) noexcept;
// "host", "cookie", "authorization", "proxy-authorization", trimmed, any case.
bool is_reserved_custom_header_name(std::string_view name);

}  // namespace zevrindb::ai
