/*
 * Turns connection settings into an Oracle connect string and puts connect time-outs into it.
 * build_connect_string yields either the user's override or an address made from the resolved
 * hosts. append_connect_timeouts extends a string in URL form, and try_inject_override_timeouts
 * first finds out which form an override has, reporting whether a time-out is in place afterwards.
 */
#include "zevrindb/driver_oracle/cluster_connect.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::driver_oracle {

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of `needle` (upper case) in `text` at or after `from`, ignoring ASCII case.
std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > text.size()) return kNotFound;
  // Adding on the left avoids a subtraction that could wrap around in unsigned arithmetic.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) match = ascii_upper(text[i + j]) == needle[j];
    if (match) return i;
  }
  return kNotFound;
}

// CONNECT_TIMEOUT that is not the tail of TRANSPORT_CONNECT_TIMEOUT.
bool names_connect_timeout(std::string_view text) {
  constexpr std::string_view kPrefix = "TRANSPORT_";
  // In TRANSPORT_CONNECT_TIMEOUT=5 the hit is at 10 and the ten characters before it are the
  // prefix, so the search goes on from 11. A hit nearer the start than the prefix is long counts
  // at once, which also keeps the subtraction below from wrapping.
  for (std::size_t at = find_nocase(text, "CONNECT_TIMEOUT"); at != kNotFound;
       at = find_nocase(text, "CONNECT_TIMEOUT", at + 1)) {
    if (at < kPrefix.size() || find_nocase(text.substr(at - kPrefix.size(), kPrefix.size()), kPrefix) != 0) {
      return true;
    }
  }
  return false;
}

bool is_leading_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::expected<std::string, core::ZevrinDbError> build_connect_string(const core::ConnectionInfo& info) {
  const auto* options = info.advanced_options ? info.advanced_options->get_if<core::OracleAdvancedOptions>() : nullptr;
  // An override wins over hosts, TLS mode and load balancing; one of white space alone is an error
  // and does not fall back to the hosts.
  if (options != nullptr && options->connection_string_override) {
    const std::string_view trimmed = core::trim_white_space(*options->connection_string_override);
    if (trimmed.empty()) return std::unexpected(core::ZevrinDbError::connection("connection_string_override is empty"));
    return std::string(trimmed);
  }
  auto hosts = info.resolved_hosts();
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  // Every mode except disable asks for TLS here, "prefer" included.
  const bool tls = info.ssl_mode != core::SslMode::disable;
  if (hosts->size() == 1) {
    const core::HostPort& only = hosts->front();
    return fmt::format("{}//{}:{}/{}", tls ? "tcps:" : "", only.host, only.port, info.database);
  }
  std::string addresses;
  for (const core::HostPort& entry : *hosts) {
    if (!addresses.empty()) addresses += ',';
    addresses += fmt::format("{}:{}", entry.host, entry.port);
  }
  const bool load_balance = options != nullptr && options->load_balance.value_or(false);
  return fmt::format("{}://{}/{}{}", tls ? "tcps" : "tcp", addresses, info.database,
                     load_balance ? "?load_balance=on" : "");
}

void append_connect_timeouts(std::string& connect_string, std::uint32_t secs) {
  // A string that already has a query part, such as ?load_balance=on, is continued with an
  // ampersand, since a second question mark would not start a new parameter.
  const char separator = connect_string.find('?') == std::string::npos ? '?' : '&';
  connect_string += fmt::format("{}transport_connect_timeout={}&connect_timeout={}", separator, secs, secs);
}

// True also when the text already names a connect time-out, which is then left as it is. False
// means the string is unchanged and carries none, as for a bare alias without a slash.
bool try_inject_override_timeouts(std::string& connect_string, std::uint32_t secs) {
  if (names_connect_timeout(connect_string)) return true;
  const auto start = std::find_if_not(connect_string.begin(), connect_string.end(), is_leading_space);
  if (start == connect_string.end()) return false;
  const std::string_view text = connect_string;
  if (*start == '(') {
    const std::size_t description = find_nocase(text, "(DESCRIPTION");
    if (description == kNotFound) return false;
    const std::size_t equals = text.find('=', description);
    if (equals == kNotFound) return false;
    const std::size_t open = text.find('(', equals);
    if (open == kNotFound) return false;
    // For (DESCRIPTION=(ADDRESS=...)) the time-outs go in just before (ADDRESS. The insertion may
    // move the buffer, so neither the view nor the iterator may be used after it.
    connect_string.insert(open, fmt::format("(TRANSPORT_CONNECT_TIMEOUT={0})(CONNECT_TIMEOUT={0})", secs));
    return true;
  }
  if (text.find('/', static_cast<std::size_t>(start - connect_string.begin())) != kNotFound) {
    append_connect_timeouts(connect_string, secs);
    return true;
  }
  return false;
}

}  // namespace zevrindb::driver_oracle
