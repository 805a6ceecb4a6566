#pragma once

// Host lists, host names, ports and the order in which a connection's hosts
// are tried. Every failure is a `Connection` error with a fixed message.
//
// Host-list syntax: "h1:5432,h2:5432,h3" -- comma-separated, each piece
// trimmed, split at its last colon, the port digits only (one leading "+"
// and leading zeros allowed). IPv6 addresses cannot be written in it: the
// last colon splits them, and brackets and colons are not host characters.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/host_entry.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::core {

struct ConnectionInfo;

// One host to try and the port to try it on.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

using HostList = std::vector<HostPort>;

// The port used for hosts without one when the connection names none; none
// for SQLite and DynamoDB, which are not reached by host and port.
std::optional<std::uint16_t> default_port(DatabaseType kind) noexcept;

// "postgres" for PostgreSQL, "dev" for Redshift, none for the other kinds.
std::optional<std::string_view> default_database(DatabaseType kind) noexcept;

// The (host, port) pairs of a host text in the order written, duplicates
// kept. The first bad piece fails the whole call.
std::expected<HostList, ZevrinDbError> parse_hosts(std::string_view text, std::uint16_t default_port);

// ASCII letters, digits, "-", "." and "_" only; nothing else is checked.
std::expected<void, ZevrinDbError> validate_hostname(std::string_view host);

// "{host}:{port}: {error's display text}", one line of an all-hosts-failed report.
std::string format_attempted(std::string_view host, std::uint16_t port, const ZevrinDbError& error);

// Only PostgreSQL connections keep a structured host list; every other kind
// reaches several hosts through its host text, so its list is dropped.
std::optional<std::vector<HostEntry>> postgres_only_hosts(DatabaseType kind,
                                                          std::optional<std::vector<HostEntry>> hosts);

// The entry point of the drivers' multi-host connect: the connection's
// resolved hosts (ConnectionInfo::resolved_hosts).
std::expected<HostList, ZevrinDbError> host_attempt_order(const ConnectionInfo& info);

}  // namespace zevrindb::core
