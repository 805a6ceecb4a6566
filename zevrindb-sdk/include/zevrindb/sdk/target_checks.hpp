#pragma once

// Text-only checks that a connection can lead only to a database server: no
// Unix-domain socket, no cloud instance-metadata endpoint, no SQLite file on a
// network share or inside an operating-system directory. They read no file,
// resolve no name and make no network call; every refusal is a `Connection`
// error with a fixed message and changes nothing.
//
// Two families share one implementation: the checks of a connection typed in
// (connect routes, database switching) and the checks of a stored target
// before a saved connection is reconnected. They differ only in a few texts
// and in what the stored target may carry.
//
// Text alone cannot catch every way to the metadata services: "2852039166",
// "0xa9fea9fe" or a name can reach them too. So after its text checks each
// caller also resolves the hosts (`validate_resolved_hosts`) and refuses any
// that answer with a metadata address.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::sdk {

using CheckResult = std::expected<void, core::ZevrinDbError>;

// ---- Connections typed in ----

// The whole connection: options against the kind, every host, the SQLite
// paths (host and database) and the DynamoDB endpoint.
CheckResult validate_connect_info(const core::ConnectionInfo& info);
// One host; SQLite hosts are file paths and always pass.
CheckResult validate_connect_host(core::DatabaseType kind, std::string_view host);
// One SQLite file path.
CheckResult validate_sqlite_path(std::string_view path);

// ---- Saved connections before a reconnect ----

// `database_type` is the stored kind text; a text that does not parse is
// checked as a network host list.
CheckResult validate_saved_connection_host(std::string_view database_type, std::string_view host,
                                           const core::AdvancedOptions* options);
CheckResult validate_single_host_no_smuggling(std::string_view host);
CheckResult validate_sqlite_path_inline(std::string_view path);

// ---- Addresses the hosts resolve to ----

// Answers a host name or address text with the addresses it reaches, the way
// the drivers' own lookups would; empty when it does not resolve. Blocking.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual std::vector<boost::asio::ip::address> resolve(const std::string& host) const = 0;
};

// The system resolver (getaddrinfo), which also reads the numeric IPv4 forms
// such as "2852039166", "0xa9fea9fe" and "0251.0376.0251.0376".
std::shared_ptr<const HostResolver> system_host_resolver();

// A blocked address class (link-local, the EC2 IPv6 block) or one of the
// metadata addresses 100.100.100.200 and 192.0.0.192, IPv4-mapped forms
// included.
bool is_metadata_address(const boost::asio::ip::address& address) noexcept;

// The hosts the driver reaches by name or address: the structured host list
// when present, else the host text's entries; the SQL Server failover
// partner; the host of a DynamoDB endpoint URL (a DynamoDB host is its
// region); the hosts an Oracle connect-string override names instead (none
// for a bare alias). None for SQLite. Hosts that do not parse are left to the
// driver's refusal.
std::vector<std::string> network_hosts(const core::ConnectionInfo& info);

// Run after the text checks. Each host passes the host text check, then all
// are resolved on the blocking pool; any answer for which
// is_metadata_address holds refuses the connection with the metadata
// message. A name that does not resolve passes: the driver reports it. A null
// resolver is the system's.
boost::asio::awaitable<CheckResult> validate_resolved_host_list(std::vector<std::string> hosts,
                                                                std::shared_ptr<const HostResolver> resolver);
inline boost::asio::awaitable<CheckResult> validate_resolved_hosts(
    const core::ConnectionInfo& info, std::shared_ptr<const HostResolver> resolver = nullptr) {
  return validate_resolved_host_list(network_hosts(info), std::move(resolver));
}

}  // namespace zevrindb::sdk
