#include "zevrindb/driver_mssql/cluster_connect.hpp"

#include <chrono>
#include <string>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::driver_mssql::cluster_connect {

namespace {

namespace logging = core::logging;
constexpr std::string_view kLogTarget = "zevrindb_driver_mssql::cluster_connect";
constexpr std::uint16_t kDefaultPort = 1433;

const core::MssqlAdvancedOptions* mssql_options(const core::ConnectionInfo& info) {
  return info.advanced_options ? info.advanced_options->get_if<core::MssqlAdvancedOptions>() : nullptr;
}

tds::Authentication authentication(const core::ConnectionInfo& info) {
  const std::string_view secret = info.password.expose_secret();
  switch (info.mssql_auth_mode()) {
    case core::MssqlAuthMode::windows:
      return tds::NtlmLogin{info.username, tds::Secret(secret)};
    case core::MssqlAuthMode::aad_token:
      return tds::AccessToken{tds::Secret(secret)};
    // The factory refuses Entra password settings before it builds a configuration;
    // an empty token keeps the password from ever travelling as one.
    case core::MssqlAuthMode::aad_password:
      return tds::AccessToken{};
    case core::MssqlAuthMode::sql_server:
      break;
  }
  return tds::SqlLogin{info.username, tds::Secret(secret)};
}

bool is_entra(core::MssqlAuthMode mode) {
  return mode == core::MssqlAuthMode::aad_token || mode == core::MssqlAuthMode::aad_password;
}

}  // namespace

std::expected<core::HostList, core::ZevrinDbError> attempt_order(const core::ConnectionInfo& info) {
  auto hosts = core::host_attempt_order(info);
  if (!hosts) return hosts;
  const auto* options = mssql_options(info);
  if (options != nullptr && options->failover_partner) {
    hosts->push_back(core::HostPort{*options->failover_partner, info.port.value_or(kDefaultPort)});
  }
  return hosts;
}

std::uint32_t connect_timeout_secs(const core::ConnectionInfo& info) {
  const auto* options = mssql_options(info);
  if (options != nullptr && options->connect_timeout_secs) return *options->connect_timeout_secs;
  return kDefaultConnectTimeoutSecs;
}

tds::Config build_single_host_config(const core::ConnectionInfo& info, std::string_view host, std::uint16_t port) {
  const auto* options = mssql_options(info);
  const std::optional<bool> encrypt = options != nullptr ? options->encrypt : std::nullopt;
  const bool trust = options != nullptr && options->trust_server_certificate.value_or(false);
  const core::MssqlAuthMode mode = info.mssql_auth_mode();
  const auto host_field = logging::field("host", host);

  tds::Config config;
  config.host = std::string(host);
  config.port = port;
  config.auth = authentication(info);
  config.database = info.database;

  config.encryption = tds::Encryption::Required;
  // GCC 12 at -O2 thinks == reads a disengaged optional's value (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  if (encrypt == false) {
#pragma GCC diagnostic pop
    config.encryption = tds::Encryption::None;
    logging::warn(kLogTarget,
                  "MSSQL connection has encryption disabled by user opt-out — wire credentials are plaintext",
                  {host_field});
  } else if (!encrypt && info.ssl_mode == core::SslMode::disable) {
    config.encryption = tds::Encryption::None;
    logging::warn(kLogTarget,
                  "MSSQL connection has encryption disabled by explicit ssl_mode=disable — wire credentials are "
                  "plaintext",
                  {host_field});
  }

  config.trust_server_certificate = trust;
  if (trust) {
    if (is_entra(mode)) {
      logging::warn(kLogTarget,
                    "MSSQL Azure AD session with trust_server_certificate=true — the bearer token will be sent to a "
                    "server whose certificate is not validated; this is an explicit opt-out",
                    {host_field});
    }
  } else {
    logging::debug(kLogTarget, "MSSQL: strict server-certificate validation", {host_field});
  }

  config.connect_timeout = std::chrono::seconds(connect_timeout_secs(info));
  config.handshake_timeout.reset();
  return config;
}

}  // namespace zevrindb::driver_mssql::cluster_connect
