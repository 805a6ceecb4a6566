/*
 * Decides whether an AI base URL may be used and, if not, returns a bad-request error that says
 * why. Checks run in a fixed order: URL structure, blocked hosts, scheme and loopback, then the
 * host lists, and the first verdict ends the run. The extra allowlist is read from its setting on
 * each call that gets that far, so nothing is cached here. A separate comparison decides whether a
 * saved key belongs to the endpoint now being requested.
 */
#include "zevrindb/ai/base_url_policy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "zevrindb/ai/security.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::ai {

namespace {

// An empty part fails, which is what rejects a label with a doubled dash such as "us--1".
bool all_of_range(std::string_view part, char first, char last) {
  return !part.empty() && std::ranges::all_of(part, [&](char c) { return c >= first && c <= last; });
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Matched through under(), so subdomains count too: "myres.openai.azure.com" passes by way of
// "openai.azure.com".
constexpr std::array<std::string_view, 7> kKnownAiHosts = {
    "api.openai.com",
    "api.anthropic.com",
    "generativelanguage.googleapis.com",
    "openai.azure.com",
    "bedrock-runtime.us-east-1.amazonaws.com",
    "bedrock-runtime.us-west-2.amazonaws.com",
    "bedrock-runtime.eu-central-1.amazonaws.com",
};
constexpr std::string_view kVertexDomain = "aiplatform.googleapis.com";

// The host itself or any subdomain of it.
bool under(std::string_view host, std::string_view domain) {
  // The character before the suffix must be a dot, so "eu.api.openai.com" is under
  // "api.openai.com" but "xapi.openai.com" is not.
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

// Regional hosts join the region with a dash, as in "us-central1-aiplatform.googleapis.com", which
// under() would not match. The bare domain does not count, and the size test also keeps the index
// below in range.
bool is_vertex_host(std::string_view host) {
  if (host.size() <= kVertexDomain.size() || !host.ends_with(kVertexDomain)) return false;
  const char before = host[host.size() - kVertexDomain.size() - 1];
  return before == '-' || before == '.';
}

// Accepts exactly four labels, such as "bedrock-runtime.us-east-1.amazonaws.com". A fifth label
// returns false before the array is written, so labels cannot overflow; fewer than four fail the
// final count test.
bool is_bedrock_host(std::string_view host) {
  std::array<std::string_view, 4> labels;
  std::size_t count = 0, start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    if (count == labels.size()) return false;
    labels[count++] = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return count == 4 && (labels[0] == "bedrock" || labels[0] == "bedrock-runtime") && is_aws_region_label(labels[1]) &&
         labels[2] == "amazonaws" && labels[3] == "com";
}

bool is_loopback(std::string_view host) {
  std::string_view inner = host;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(inner), ec);
  if (ec) return host == "localhost";
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

// Reads a comma-separated list in which each entry also admits its subdomains. Entries are trimmed
// and lowered, so " AI.Example.net" matches "ai.example.net". Empty entries are skipped, and a
// list that is not valid UTF-8 is ignored as a whole.
bool allow_listed(std::string_view host) {
  const char* raw = base::raw("ZEVRINDB_AI_BASE_URL_ALLOWLIST");
  if (raw == nullptr || !core::is_valid_utf8(raw)) return false;
  const std::string_view list(raw);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    std::string entry(
        core::trim_white_space(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start)));
    std::ranges::transform(entry, entry.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!entry.empty() && under(host, entry)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

std::unexpected<core::ZevrinDbError> refuse(std::string message) {
  return std::unexpected(core::ZevrinDbError::bad_request(std::move(message)));
}

}  // namespace

std::expected<void, core::ZevrinDbError> validate_ai_base_url(std::string_view base_url, std::string_view provider_id) {
  // An empty URL means no override was given, so there is nothing to check.
  if (base_url.empty()) return {};
  const auto url = core::net::read_url(base_url);
  if (!url) return refuse("AI base_url is not a valid URL");
  if (url->has_credentials()) return refuse("AI base_url must not embed credentials");
  if (!url->host) return refuse("AI base_url must include a host");
  // A trailing dot names the same host in DNS, so "api.openai.com." is reduced to "api.openai.com"
  // before any host test sees it.
  std::string host = *url->host;
  while (host.ends_with('.')) host.pop_back();
  // Must stay ahead of the loopback, "custom" and allowlist returns below, so that none of them
  // can admit a blocked host.
  if (is_blocked_ai_base_url_host(host)) {
    return refuse("AI base_url host is not permitted (cloud metadata and link-local addresses are blocked)");
  }
  const bool loopback = is_loopback(host);
  if (url->scheme == "http") {
    if (loopback) return {};
    return refuse("AI base_url must use https (http only permitted for loopback)");
  }
  if (url->scheme != "https") return refuse("AI base_url scheme must be https");
  // With https, the "custom" provider may name any host that got this far; other providers must
  // match one of the lists below.
  if (loopback || provider_id == "custom") return {};
  if (std::ranges::any_of(kKnownAiHosts, [&](std::string_view known) { return under(host, known); })) return {};
  if (is_vertex_host(host) || is_bedrock_host(host) || allow_listed(host)) return {};
  return refuse("AI base_url host '" + host +
                "' is not in the vendor allowlist (set ZEVRINDB_AI_BASE_URL_ALLOWLIST to permit additional hosts)");
}

// Three or four dash-separated parts: lower-case letters, then digits in the last one. "us-east-1"
// and "us-gov-west-1" pass; "us-1" has too few parts and "us-east-1a" ends in a letter.
bool is_aws_region_label(std::string_view label) noexcept {
  std::size_t parts = 1;
  for (char c : label) parts += c == '-' ? 1 : 0;
  if (parts < 3 || parts > 4) return false;
  std::size_t start = 0;
  for (std::size_t index = 1; index <= parts; ++index) {
    const std::size_t end = index == parts ? label.size() : label.find('-', start);
    const std::string_view part = label.substr(start, end - start);
    if (!(index == parts ? all_of_range(part, '0', '9') : all_of_range(part, 'a', 'z'))) return false;
    start = end + 1;
  }
  return true;
}

bool saved_key_endpoint_matches(std::optional<std::string_view> saved,
                                std::optional<std::string_view> requested) noexcept {
  if (!requested) return true;
  const std::string_view wanted = core::trim_white_space(*requested);
  if (wanted.empty()) return true;
  if (!saved) return false;
  return without_trailing_slashes(*saved) == without_trailing_slashes(wanted);
}

}  // namespace zevrindb::ai
