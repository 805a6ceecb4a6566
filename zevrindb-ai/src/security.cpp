/*
 * Decides which hosts AI requests may reach and which custom headers may be added to them.
 * validate_ai_request_url takes the host out of a URL and passes it to validate_ai_request_host,
 * which tests the name itself, then any literal address, then what the lookup returns.
 * SsrfSafeResolver applies the same address test to its own lookup, so an answer that differs from
 * the earlier one is tested too. The header checks are separate and work on trimmed text.
 */
#include "zevrindb/ai/security.hpp"

#include <algorithm>
#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zevrindb/ai/factory.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/net/blocked_address.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;

constexpr std::string_view kSecurityLogTarget = "zevrindb_ai::security";
constexpr std::string_view kMetadataHost = "metadata.google.internal";
constexpr std::string_view kMetadataLabel = "metadata";
constexpr std::string_view kCheckBaseUrl = "Check the provider Base URL in AI settings";

core::ZevrinDbError service_error(std::string reason, std::string_view action) {
  return core::errors::AIServiceError{std::move(reason), std::string(action)};
}

// "[::1]" becomes "::1", since make_address does not accept the brackets of a URL host. The size
// test keeps front() and back() off an empty view.
std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The error_code overload makes an ordinary host name yield nullopt instead of an exception.
std::optional<asio::ip::address> address_literal(std::string_view host) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(without_brackets(host)), ec);
  if (ec) return std::nullopt;
  return address;
}

// Views of different length compare unequal. Only A to Z are folded, so the result does not depend
// on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Spaces, colons, control characters and non-ASCII bytes all fall outside this set.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// The match is exact and case-sensitive against the first element of each entry from the default
// factory.
bool is_supported_provider_id(std::string_view id) {
  if (id.empty()) return false;
  const auto supported = default_factory().supported_providers();
  return std::ranges::any_of(supported, [id](const auto& entry) { return entry.first == id; });
}

// Needs no lookup: it judges the text of the host alone. Trailing dots go first, because
// "metadata.google.internal." names the same host as the form without the dot.
bool is_blocked_ai_base_url_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string lowered(host);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lowered == kMetadataHost || lowered == kMetadataLabel) return true;
  // Subdomains match only at a label border. For "a.metadata.google.internal" the length is 26 and
  // the suffix 24, so index 1 is tested and holds a dot; "xmetadata.google.internal" has 'x' at
  // index 0 and does not match. The strict size test keeps the index from wrapping below zero.
  if (lowered.size() > kMetadataHost.size() && lowered.ends_with(kMetadataHost) &&
      lowered[lowered.size() - kMetadataHost.size() - 1] == '.') {
    return true;
  }
  // Mapped IPv6 forms are tested as the IPv4 address they reach.
  const auto address = address_literal(host);
  // A host that is no address literal gives false here; its addresses are tested once they have
  // been looked up.
  return address && core::net::in_blocked_address_class(*address);
}

core::ZevrinDbError blocked_endpoint_error() {
  return service_error("AI endpoint host is not allowed",
                       "Update the provider Base URL in AI settings \u2014 cloud metadata and link-local addresses are "
                       "blocked");
}

// resolve() blocks, so it runs on the blocking pool while the calling coroutine is suspended. The
// job owns its host string and its own io_context, and a failed lookup comes back as the message
// text, not as an exception.
const HostLookup& system_lookup() {
  static const HostLookup lookup =
      [](std::string host,
         std::uint16_t port) -> asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> {
    // Named before it is awaited: GCC 12 destroys a closure built inside a
    // co_await expression twice.
    auto resolving = core::run_blocking(
        [host = std::move(host), port]() -> std::expected<std::vector<asio::ip::address>, std::string> {
          asio::io_context io;
          asio::ip::tcp::resolver resolver(io);
          boost::system::error_code ec;
          const auto results = resolver.resolve(host, std::to_string(port), ec);
          if (ec) return std::unexpected(ec.message());
          std::vector<asio::ip::address> addresses;
          // Only the address is kept; the port just completes the query.
          for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
          return addresses;
        });
    co_return co_await std::move(resolving);
  };
  return lookup;
}

asio::awaitable<std::expected<void, core::ZevrinDbError>> validate_ai_request_url(std::string url, HostLookup lookup) {
  const auto parsed = core::net::read_url(url);
  if (!parsed) co_return std::unexpected(service_error("Invalid AI request URL", kCheckBaseUrl));
  if (!parsed->host) co_return std::unexpected(service_error("AI request URL is missing a host", kCheckBaseUrl));
  auto checking = validate_ai_request_host(*parsed->host, parsed->port_or_default(), std::move(lookup));
  co_return co_await std::move(checking);
}

// The order matters: a blocked name is refused before any lookup is started, and the lookup runs
// only for real names. host is copied into the lookup because the log entry below still needs it.
asio::awaitable<std::expected<void, core::ZevrinDbError>> validate_ai_request_host(std::string host, std::uint16_t port,
                                                                                   HostLookup lookup) {
  if (is_blocked_ai_base_url_host(host)) co_return std::unexpected(blocked_endpoint_error());
  // The call above has already tested a literal's address, so there is nothing left to resolve.
  if (address_literal(host)) co_return std::expected<void, core::ZevrinDbError>();
  auto looking = lookup(host, port);
  auto answer = co_await std::move(looking);
  if (!answer) {
    co_return std::unexpected(service_error("Could not resolve AI endpoint host: " + answer.error(),
                                            "Check the provider Base URL and network connectivity"));
  }
  if (answer->empty()) {
    co_return std::unexpected(service_error("AI endpoint host did not resolve to any address", kCheckBaseUrl));
  }
  // One blocked address refuses the whole host, even when the other addresses would pass.
  for (const asio::ip::address& address : *answer) {
    if (core::net::in_blocked_address_class(address)) {
      logging::warn(kSecurityLogTarget, "Blocked AI request to resolved metadata/link-local address",
                    {logging::field("host", host), logging::field("resolved", address.to_string())});
      co_return std::unexpected(blocked_endpoint_error());
    }
  }
  co_return std::expected<void, core::ZevrinDbError>();
}

asio::awaitable<std::expected<std::vector<asio::ip::address>, ResolveFailure>> SsrfSafeResolver::resolve(
    std::string name) const {
  // The copy in the coroutine frame keeps the callable alive across the await, independent of the
  // resolver object.
  const HostLookup lookup = lookup_;
  // Port 0 will do, as the answer carries addresses without ports.
  auto looking = lookup(std::move(name), 0);
  auto answer = co_await std::move(looking);
  if (!answer)
    co_return std::unexpected(ResolveFailure{std::make_error_code(std::errc::host_unreachable), answer.error()});
  std::vector<asio::ip::address> kept;
  // Unlike validate_ai_request_host, a mixed answer is filtered, not refused: of three addresses
  // with one blocked, the other two are returned in their order.
  for (const asio::ip::address& address : *answer) {
    if (!core::net::in_blocked_address_class(address)) kept.push_back(address);
  }
  if (kept.empty()) {
    co_return std::unexpected(ResolveFailure{std::make_error_code(std::errc::permission_denied),
                                             "AI endpoint resolved only to blocked addresses"});
  }
  co_return kept;
}

// all_of is true for empty text, hence the separate test.
bool is_http_token(std::string_view text) noexcept { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// The result is only a verdict: a name with blanks around it can pass, and the trimmed form is not
// handed back.
std::expected<void, core::ZevrinDbError> validate_custom_header_name(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(core::ZevrinDbError::bad_request("Custom header name cannot be empty"));
  if (!std::ranges::all_of(trimmed, is_token_char)) {
    return std::unexpected(core::ZevrinDbError::bad_request("Custom header name '" + std::string(trimmed) +
                                                            "' is not a valid HTTP header name"));
  }
  if (is_reserved_custom_header_name(trimmed)) {
    return std::unexpected(
        core::ZevrinDbError::bad_request("Custom header name '" + std::string(trimmed) +
                                         "' is reserved \u2014 use the API Key field for Authorization"));
  }
  return {};
}

// Tab (0x09) is allowed inside a value, as are bytes from 0x80 up. The error names the header but
// leaves out the value.
std::expected<void, core::ZevrinDbError> validate_custom_header_value(std::string_view name, std::string_view value) {
  const std::string_view trimmed = core::trim_white_space(value);
  const bool control = std::ranges::any_of(trimmed, [](char c) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass as a control character
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return (byte <= 0x1F && byte != 0x09) || byte == 0x7F;
  });
  if (control) {
    return std::unexpected(
        core::ZevrinDbError::bad_request("Invalid custom header value for '" + std::string(name) + "'"));
  }
  return {};
}

// Whole names are compared regardless of case: "Cookie" is reserved, "X-Cookie" is not. It trims
// for itself, so direct callers may pass raw input.
bool is_reserved_custom_header_name(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  return std::ranges::any_of(std::array<std::string_view, 4>{"host", "cookie", "authorization", "proxy-authorization"},
                             [&](std::string_view reserved) { return ascii_iequals(trimmed, reserved); });
}

}  // namespace zevrindb::ai
