/*
 * Turns a connection's host settings into an ordered list of host and port pairs, or a connection
 * error. ConnectionInfo::resolved_hosts picks a fallback port, then either checks the structured
 * host list or hands the host string to parse_hosts. Both routes apply validate_hostname and
 * refuse port 0, and the first bad entry fails the whole call. The order given by the user is
 * kept, and duplicates are not removed.
 */
#include "zevrindb/core/entities/connection/host_order.hpp"

#include <fmt/format.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

namespace {

constexpr std::string_view kJdbcPrefix = "jdbc:";

std::unexpected<ZevrinDbError> failure(std::string message) {
  return std::unexpected(ZevrinDbError::connection(std::move(message)));
}

std::unexpected<ZevrinDbError> port_out_of_range() { return failure("port must be between 1 and 65535"); }

bool is_host_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Digits with one optional leading "+", leading zeros allowed, at most 65535.
std::optional<std::uint32_t> parse_port(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the next step at 655359 or less, so value cannot overflow
    // however long the text is. Zero passes here and is refused by the callers with the range
    // message.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint16_t> default_port(DatabaseType kind) noexcept {
  switch (kind) {
    case DatabaseType::Postgres:
      return 5432;
    case DatabaseType::Mysql:
      return 3306;
    case DatabaseType::Mssql:
      return 1433;
    case DatabaseType::Oracle:
      return 1521;
    case DatabaseType::Redshift:
      return 5439;
    case DatabaseType::MongoDb:
      return 27017;
    // These kinds have no default port, so resolved_hosts fails for them unless the connection
    // sets one.
    case DatabaseType::Sqlite:
    case DatabaseType::DynamoDb:
      return std::nullopt;
  }
  return std::nullopt;
}

// Kinds without an entry return nothing, and with_default_database then leaves their database name
// alone.
std::optional<std::string_view> default_database(DatabaseType kind) noexcept {
  switch (kind) {
    case DatabaseType::Postgres:
      return "postgres";
    case DatabaseType::Redshift:
      return "dev";
    default:
      return std::nullopt;
  }
}

// Checks characters only, not label lengths or dot placement. Colons and brackets are refused, so
// IPv6 literals do not pass.
std::expected<void, ZevrinDbError> validate_hostname(std::string_view host) {
  if (host.empty()) return failure("host must not be empty");
  for (char c : host) {
    if (!is_host_char(c)) return failure(fmt::format("invalid characters in host '{}'", host));
  }
  return {};
}

// With default port 5432, "h1, h2:6000" gives h1:5432 and h2:6000. White space around each piece
// is dropped, but not around the colon, so "h1 :5432" fails on the space left in the host.
std::expected<HostList, ZevrinDbError> parse_hosts(std::string_view text, std::uint16_t default_port) {
  if (default_port == 0) return failure("default_port must not be zero");
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return failure("host must not be empty");
  // Tested before splitting, since the colons in such a URL would otherwise lead to a misleading
  // port or host error. The comparison is case-sensitive.
  if (trimmed.starts_with(kJdbcPrefix)) {
    return failure("JDBC URLs are not supported. Enter hosts as 'h1:5432,h2:5432'.");
  }
  HostList hosts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = trimmed.find(',', start);
    const std::string_view piece =
        trim_white_space(trimmed.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // Catches doubled and trailing commas: "h1," leaves an empty second piece.
    if (piece.empty()) return failure("host must not be empty");
    std::string_view host = piece;
    std::uint16_t port = default_port;
    // Splits at the last colon, so "a:b:1" yields host "a:b", which validate_hostname then
    // refuses. A bare "h1:" fails as an invalid port instead of taking the default.
    if (const std::size_t colon = piece.rfind(':'); colon != std::string_view::npos) {
      host = piece.substr(0, colon);
      const std::string_view port_text = piece.substr(colon + 1);
      const auto parsed = parse_port(port_text);
      if (!parsed) return failure(fmt::format("invalid port '{}' for host '{}'", port_text, host));
      if (*parsed == 0) return port_out_of_range();
      port = static_cast<std::uint16_t>(*parsed);
    }
    if (auto valid = validate_hostname(host); !valid) return std::unexpected(std::move(valid.error()));
    hosts.push_back({std::string(host), port});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return hosts;
}

std::string format_attempted(std::string_view host, std::uint16_t port, const ZevrinDbError& error) {
  return fmt::format("{}:{}: {}", host, port, error.message());
}

// Drops the list for other kinds, so that resolved_hosts falls back to the single host string for
// them.
std::optional<std::vector<HostEntry>> postgres_only_hosts(DatabaseType kind,
                                                          std::optional<std::vector<HostEntry>> hosts) {
  if (kind != DatabaseType::Postgres) return std::nullopt;
  return hosts;
}

std::expected<HostList, ZevrinDbError> ConnectionInfo::resolved_hosts() const {
  // The connection's own port wins over the kind's default. It is required even if each list entry
  // has its own port.
  const std::optional<std::uint16_t> fallback = port ? port : default_port(database_type);
  if (!fallback) {
    return failure(fmt::format("no default port for {} and none specified", debug_name(database_type)));
  }
  // A present list replaces the host string altogether, and an empty list is an error, not a
  // reason to fall back to the string.
  if (!hosts) return parse_hosts(host, *fallback);
  if (hosts->empty()) return failure("hosts list is empty");
  HostList resolved;
  resolved.reserve(hosts->size());
  // Entries are taken literally: no trimming and no "host:port" splitting, so a colon in
  // entry.host is refused.
  for (const HostEntry& entry : *hosts) {
    if (auto valid = validate_hostname(entry.host); !valid) return std::unexpected(std::move(valid.error()));
    // An entry's port beats the fallback. The zero test covers both sources.
    const std::uint16_t chosen = entry.port.value_or(*fallback);
    if (chosen == 0) return port_out_of_range();
    resolved.push_back({entry.host, chosen});
  }
  return resolved;
}

std::expected<HostList, ZevrinDbError> host_attempt_order(const ConnectionInfo& info) { return info.resolved_hosts(); }

}  // namespace zevrindb::core
