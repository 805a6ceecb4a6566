#pragma once

// A connection the user keeps for reuse. It never holds a password: one is
// kept in the secret store under the record's id, and `has_password` only
// says so.
//
// JSON: the 17 members in declared order; absent optional members are left
// out (never null), `username`, `has_password` and `source` always written.
// Reading takes an object (unknown keys skipped; id, name, database_type,
// host, database, created_at and updated_at required; null only for the
// optional members) or a positional array of 13 to 17 values. The
// advanced options' writer never writes a DynamoDB session token.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/host_entry.hpp"
#include "zevrindb/core/entities/connection/ssl_mode.hpp"
#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/entities/mcp_connections.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

struct McpSettings;

// One server address of a credential target: the host in ASCII lower case.
struct CredentialEndpoint {
  std::string host;
  std::optional<std::uint16_t> port;

  friend auto operator<=>(const CredentialEndpoint&, const CredentialEndpoint&) = default;
};

// The options that decide where and how a password is presented, by kind.
struct AdvancedTarget {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Mssql {
    bool encrypt = true;  // unset counts as true
    // Unset counts as false in every mode, as the driver then validates the
    // certificate: turning trust on must drop a kept password.
    bool trust_server_certificate = false;
    std::optional<std::string> failover_partner;  // ASCII lower case
    friend bool operator==(const Mssql&, const Mssql&) = default;
  };
  struct Oracle {
    OracleDriverMode driver_mode = OracleDriverMode::Auto;
    ProxyTlsVerify proxy_tls_verify = ProxyTlsVerify::None;
    bool has_connection_string_override = false;  // its text never enters
    bool use_proxy_auth = false;
    std::optional<std::string> proxy_tls_ca_path;
    friend bool operator==(const Oracle&, const Oracle&) = default;
  };
  struct MongoDb {
    bool allow_invalid_certificates = false;
    std::optional<std::string> tls_ca_cert;
    friend bool operator==(const MongoDb&, const MongoDb&) = default;
  };
  struct DynamoDb {
    std::optional<std::string> endpoint_url;
    friend bool operator==(const DynamoDb&, const DynamoDb&) = default;
  };

  std::variant<None, Mssql, Oracle, MongoDb, DynamoDb> value;

  friend bool operator==(const AdvancedTarget&, const AdvancedTarget&) = default;
};

// In memory only; never stored or sent.
struct CredentialTarget {
  DatabaseType database_type = DatabaseType::Postgres;
  std::vector<CredentialEndpoint> endpoints;  // sorted, without duplicates
  std::string username;                       // case kept
  MssqlAuthMode auth_mode = MssqlAuthMode::sql_server;
  AdvancedTarget advanced;

  friend bool operator==(const CredentialTarget&, const CredentialTarget&) = default;
};

struct SavedConnection {
  std::string id;
  std::string name;
  // As entered ("postgres", "mssql", ...); parsed only where a rule needs the kind.
  std::string database_type;
  std::string host;                   // one host, or "h1:5432,h2" for several
  std::optional<std::uint16_t> port;  // absent: the kind's default
  std::string database;               // for SQLite the file's path
  std::string username;
  bool has_password = false;
  std::optional<AdvancedOptions> advanced_options;
  std::optional<SslMode> ssl_mode;
  std::optional<std::vector<HostEntry>> hosts;  // used by PostgreSQL only
  std::string created_at;                       // RFC 3339 UTC
  std::string updated_at;
  ConnectionSource source = ConnectionSource::Local;
  std::optional<VaultBinding> vault;
  std::optional<std::string> zsm_record_uid;  // the storage vault's mirror record
  std::optional<VaultRecordType> record_type_override;

  // The SQL Server sign-in a connection made from this record uses: the
  // stored mode, or sql_server; for the spelling "mssql" (any case) with
  // sql_server, windows when the user name holds "\" or "@".
  MssqlAuthMode effective_mssql_auth_mode() const;

  // Whether two records describe the same connection: kind text, host (ASCII
  // case aside), port as stored, database, user name and sign-in mode.
  bool same_identity(const SavedConnection& other) const;

  // What a stored password authenticates against; none when the kind is not
  // recognised.
  std::optional<CredentialTarget> credential_target() const;

  // Whether the password kept for this (stored) record may stay with
  // `edited`, which is about to replace it: same target and no weaker TLS.
  bool credential_target_kept_by(const SavedConnection& edited) const;

  friend bool operator==(const SavedConnection&, const SavedConnection&) = default;
};

void write_json(json::Writer& w, const SavedConnection& connection);
void read_json(json::Reader& r, SavedConnection& connection);

// The connections MCP may open (authorize with the connection's id), in
// list order, reduced to what MCP clients may see. Nothing else of a record
// (user name, options, hosts, vault fields) reaches them.
std::vector<McpConnectionSummary> mcp_connection_summaries(std::vector<SavedConnection> connections,
                                                           const McpSettings& settings);
std::vector<McpGrantConnection> mcp_grant_connections(std::vector<SavedConnection> connections,
                                                      const McpSettings& settings);

}  // namespace zevrindb::core
