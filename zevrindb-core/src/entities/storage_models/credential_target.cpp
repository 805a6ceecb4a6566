/*
 * Decides whether an edited connection still leads to the same place with the same sign-in, so
 * that its credential target is kept. credential_target() reduces a connection to comparable
 * parts: database kind, endpoints, user name, sign-in mode and the advanced options picked out per
 * kind. Defaults are filled in and host names lower-cased on the way, so different spellings of
 * one target compare equal. credential_target_kept_by() compares two such targets and then the TLS
 * modes, which are not part of the target.
 */
#include <algorithm>

#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"

namespace zevrindb::core {

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of other UTF-8 characters pass
// through unchanged.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

std::optional<std::string> ascii_lower_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ascii_lower(std::string_view(*text));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Callers must test for null, which is what comes back when the connection has no advanced
// options.
template <typename T>
const T* options_of(const SavedConnection& connection) noexcept {
  return connection.advanced_options ? connection.advanced_options->get_if<T>() : nullptr;
}

// An absent mode counts as prefer.
int tls_strength(std::optional<SslMode> mode) noexcept { return static_cast<int>(mode.value_or(SslMode::prefer)); }

// Builds a sorted list without duplicates, so host order does not matter. With port 5432, the
// Postgres entries B without a port, a:5432 and b:5432 become a:5432 and b:5432.
std::vector<CredentialEndpoint> endpoints_of(const SavedConnection& connection, DatabaseType kind) {
  const std::optional<std::uint16_t> port = connection.port ? connection.port : default_port(kind);
  std::vector<CredentialEndpoint> endpoints;
  // The host list counts only for Postgres and only when it has entries; otherwise the single host
  // text is used.
  if (kind == DatabaseType::Postgres && connection.hosts && !connection.hosts->empty()) {
    for (const HostEntry& entry : *connection.hosts) {
      endpoints.push_back({ascii_lower(entry.host), entry.port ? entry.port : port});
    }
  } else if (port) {
    // A host text that does not split (a JDBC URL, a bad port) still names
    // one server: the whole text.
    if (auto parsed = parse_hosts(connection.host, *port)) {
      for (HostPort& pair : *parsed) endpoints.push_back({ascii_lower(pair.host), pair.port});
    } else {
      endpoints.push_back({ascii_lower(connection.host), port});
    }
  } else {
    // Neither the connection nor its kind supplies a port, so the host text is kept whole and
    // unsplit.
    endpoints.push_back({ascii_lower(connection.host), std::nullopt});
  }
  // Sorting has to come first, because unique drops only neighbouring duplicates.
  std::ranges::stable_sort(endpoints);
  const auto [first, last] = std::ranges::unique(endpoints);
  endpoints.erase(first, last);
  return endpoints;
}

AdvancedTarget advanced_target_of(const SavedConnection& connection, DatabaseType kind) {
  switch (kind) {
    case DatabaseType::Mssql: {
      AdvancedTarget::Mssql target;
      if (const auto* options = options_of<MssqlAdvancedOptions>(connection)) {
        // An unset option is given its default, so leaving encrypt unset and setting it to true
        // produce the same target. The other value_or calls in this function work the same way.
        target.encrypt = options->encrypt.value_or(true);
        target.trust_server_certificate = options->trust_server_certificate.value_or(false);
        target.failover_partner = ascii_lower_optional(options->failover_partner);
      }
      return {target};
    }
    case DatabaseType::Oracle: {
      AdvancedTarget::Oracle target;
      if (const auto* options = options_of<OracleAdvancedOptions>(connection)) {
        target.driver_mode = options->driver_mode.value_or(OracleDriverMode::Auto);
        target.proxy_tls_verify = options->proxy_tls_verify.value_or(ProxyTlsVerify::None);
        target.has_connection_string_override = options->connection_string_override.has_value();
        target.use_proxy_auth = options->use_proxy_auth.value_or(false);
        // Paths and URLs are kept as written, unlike host names, because letter case can matter in
        // them.
        target.proxy_tls_ca_path = options->proxy_tls_ca_path;
      }
      return {target};
    }
    case DatabaseType::MongoDb: {
      AdvancedTarget::MongoDb target;
      if (const auto* options = options_of<MongoDbAdvancedOptions>(connection)) {
        target.allow_invalid_certificates = options->allow_invalid_certificates.value_or(false);
        target.tls_ca_cert = options->tls_ca_cert;
      }
      return {target};
    }
    case DatabaseType::DynamoDb: {
      AdvancedTarget::DynamoDb target;
      if (const auto* options = options_of<DynamoDbAdvancedOptions>(connection)) {
        target.endpoint_url = options->endpoint_url;
      }
      return {target};
    }
    // These kinds add nothing to the target. Naming them instead of using a default label lets
    // compiler warnings point out a new enumerator that is not handled.
    case DatabaseType::Postgres:
    case DatabaseType::Mysql:
    case DatabaseType::Sqlite:
    case DatabaseType::Redshift:
      break;
  }
  return {};
}

}  // namespace

MssqlAuthMode SavedConnection::effective_mssql_auth_mode() const {
  const auto* options = options_of<MssqlAdvancedOptions>(*this);
  // An unset mode counts as sql_server and can therefore still become windows below: for mssql, a
  // user name such as CORP\alice or alice@corp is enough.
  const MssqlAuthMode stored =
      options != nullptr && options->auth_mode ? *options->auth_mode : MssqlAuthMode::sql_server;
  // Only this spelling infers Windows sign-in, unlike the parsed kind of a
  // ConnectionInfo.
  if (stored == MssqlAuthMode::sql_server && equal_ignoring_ascii_case(database_type, "mssql") &&
      username.find_first_of("\\@") != std::string::npos) {
    return MssqlAuthMode::windows;
  }
  return stored;
}

// Stricter than the credential target in places: the type text must match in case, and an unset
// port differs from the same port given explicitly, since no default is filled in.
bool SavedConnection::same_identity(const SavedConnection& other) const {
  return database_type == other.database_type && equal_ignoring_ascii_case(host, other.host) && port == other.port &&
         database == other.database && username == other.username &&
         effective_mssql_auth_mode() == other.effective_mssql_auth_mode();
}

// Empty when the type text is not a known database kind, which makes credential_target_kept_by()
// answer false.
std::optional<CredentialTarget> SavedConnection::credential_target() const {
  const auto kind = database_type_from_str(database_type);
  if (!kind) return std::nullopt;
  return CredentialTarget{*kind, endpoints_of(*this, *kind), username, effective_mssql_auth_mode(),
                          advanced_target_of(*this, *kind)};
}

bool SavedConnection::credential_target_kept_by(const SavedConnection& edited) const {
  const auto stored_target = credential_target();
  const auto edited_target = edited.credential_target();
  // Two unknown targets do not count as equal; both sides have to be known.
  if (!stored_target || !edited_target || *stored_target != *edited_target) return false;
  // The edit may keep or raise the TLS mode but not lower it. This relies on the SslMode
  // enumerators being declared from weakest to strongest.
  return tls_strength(edited.ssl_mode) >= tls_strength(ssl_mode);
}

}  // namespace zevrindb::core
