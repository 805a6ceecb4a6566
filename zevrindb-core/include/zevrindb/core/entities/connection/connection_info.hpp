#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/host_entry.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/entities/connection/ssl_mode.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core {

class WithDefaultDatabase;

// Everything a driver needs to open or test one connection. The engine
// builds it from a saved connection or a connect request and checks it;
// drivers only read it. A copy holds its own copy of the password.
struct ConnectionInfo {
  std::string host;       // one host or a host list (host_order.hpp); other kinds read it their own way
  std::string username;   // for SQL Server its form can select Windows sign-in
  SecretString password;  // or the access token of SQL Server's aad_token mode
  std::string database;
  // When present, replaces `host` as the source of the hosts to try.
  std::optional<std::vector<HostEntry>> hosts;
  std::optional<AdvancedOptions> advanced_options;
  std::optional<std::uint16_t> port;  // of every host without one; absent: the kind's default
  SslMode ssl_mode = SslMode::prefer;
  DatabaseType database_type = DatabaseType::Postgres;

  // The (host, port) pairs to try, in order, duplicates kept. Fails when the
  // kind has no default port and none is set, when `hosts` is present but
  // empty, or on the first bad host or port.
  std::expected<HostList, ZevrinDbError> resolved_hosts() const;

  // PostgreSQL and Redshift with a blank database get "postgres" / "dev".
  WithDefaultDatabase with_default_database() const&;
  WithDefaultDatabase with_default_database() const&& = delete;  // would borrow a temporary

  // The SQL Server sign-in really used: an explicit mode from the SQL Server
  // options, except that sql_server (or none) with a user name holding "\"
  // or "@" on a SQL Server connection means windows.
  MssqlAuthMode mssql_auth_mode() const;

  // Checks, before any connect, that user name, secret and encryption fit
  // that mode; reports the first rule that fails. Passes for other kinds.
  std::expected<void, ZevrinDbError> validate_mssql_auth() const;

  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// The record itself, or an owned copy with the default database filled in;
// read both through * and ->.
class WithDefaultDatabase {
 public:
  static WithDefaultDatabase borrowed(const ConnectionInfo& info) { return WithDefaultDatabase(&info, std::nullopt); }
  static WithDefaultDatabase owned(ConnectionInfo info) { return WithDefaultDatabase(nullptr, std::move(info)); }

  const ConnectionInfo& operator*() const noexcept { return owned_ ? *owned_ : *borrowed_; }
  const ConnectionInfo* operator->() const noexcept { return &**this; }
  bool is_copy() const noexcept { return owned_.has_value(); }

 private:
  WithDefaultDatabase(const ConnectionInfo* borrowed, std::optional<ConnectionInfo> owned)
      : borrowed_(borrowed), owned_(std::move(owned)) {}

  const ConnectionInfo* borrowed_;
  std::optional<ConnectionInfo> owned_;
};

// The structured form for logs; the password shows as [REDACTED].
std::ostream& operator<<(std::ostream& os, const ConnectionInfo& info);

}  // namespace zevrindb::core
