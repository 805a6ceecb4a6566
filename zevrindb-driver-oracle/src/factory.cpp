#include "zevrindb/driver_oracle/factory.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/utf8_check.hpp"
#include "zevrindb/driver_oracle/oic_detect.hpp"
#include "zevrindb/driver_oracle/proxy_tls.hpp"
#include "zevrindb/driver_oracle/thick_connect.hpp"
#include "zevrindb/driver_oracle/thin.hpp"
#include "zevrindb/driver_oracle/types.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;
using core::DbResult;
using core::ZevrinDbError;

constexpr std::string_view kFactoryTarget = "zevrindb_driver_oracle::factory";
constexpr std::uint32_t kDefaultConnectTimeoutSecs = 30;
constexpr std::uint16_t kDefaultPort = 1521;

const core::OracleAdvancedOptions* oracle_options(const core::ConnectionInfo& info) {
  return info.advanced_options ? info.advanced_options->get_if<core::OracleAdvancedOptions>() : nullptr;
}

std::uint32_t connect_timeout_secs(const core::ConnectionInfo& info) {
  const auto* options = oracle_options(info);
  return options != nullptr && options->connect_timeout_secs ? *options->connect_timeout_secs
                                                             : kDefaultConnectTimeoutSecs;
}

bool uses_proxy_auth(const core::ConnectionInfo& info) {
  const auto* options = oracle_options(info);
  return options != nullptr && options->use_proxy_auth.value_or(false);
}

// A set environment variable that is valid UTF-8 and not empty.
std::optional<std::string> env_text(base::Setting setting) {
  const char* value = base::raw(setting);
  if (value == nullptr || *value == '\0' || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<core::OracleDriverMode> requested_mode(const core::ConnectionInfo& info) {
  const auto* options = oracle_options(info);
  if (options == nullptr) return std::nullopt;
  if (options->use_proxy_auth.value_or(false)) return core::OracleDriverMode::Thin;
  return options->driver_mode;
}

DbResult<tidewire::TlsConfig> build_thin_tls(bool use_proxy_auth, const core::OracleAdvancedOptions* options) {
  tidewire::TlsConfig tls;
  tls.verify_server = true;
  if (!use_proxy_auth) return tls;
  const std::optional<core::ProxyTlsVerify> mode = options != nullptr ? options->proxy_tls_verify : std::nullopt;
  if (!mode) {
    if (auto pinned = env_text("ZEVRINDB_ORACLE_PROXY_TLS_CA")) tls.ca_file = std::move(*pinned);
    return tls;
  }
  switch (*mode) {
    case core::ProxyTlsVerify::None:
      tls.verify_server = false;
      logging::warn(kFactoryTarget,
                    "Oracle proxy TLS: certificate verification disabled (CERT_NONE); trust relies on the WebRTC "
                    "tunnel, not TLS cert identity");
      return tls;
    case core::ProxyTlsVerify::SelfSigned: {
      auto material = ensure_self_signed_cert(default_proxy_tls_dir());
      if (!material) return std::unexpected(std::move(material.error()));
      logging::info(
          kFactoryTarget,
          "Oracle proxy self-signed TLS cert ready \u2014 point ZEVRINDB_PROXY_TLS_CERT / "
          "ZEVRINDB_PROXY_TLS_KEY at these",
          {logging::field("cert", material->cert_path.string()), logging::field("key", material->key_path.string())});
      tls.ca_file = material->cert_path.string();
      return tls;
    }
    case core::ProxyTlsVerify::CaFile:
      if (!options->proxy_tls_ca_path || options->proxy_tls_ca_path->empty()) {
        return std::unexpected(ZevrinDbError::connection(std::string(kCaFileWithoutPath)));
      }
      tls.ca_file = *options->proxy_tls_ca_path;
      return tls;
  }
  return tls;
}

DbResult<tidewire::Config> build_thin_config(const core::ConnectionInfo& info) {
  tidewire::Config config;
  config.service = tidewire::ServiceName{info.database};
  config.host = info.host;  // one host name; thin mode does not read `hosts`
  config.port = info.port.value_or(kDefaultPort);
  config.username = info.username;
  config.password = tidewire::Secret(info.password.expose_secret());
  config.connect_timeout = std::chrono::seconds(connect_timeout_secs(info));
  config.statement_cache_size = 20;
  config.sdu = 8192;
  config.charset_id = 873;
  config.ncharset_id = 2000;
  config.proxy_inject = uses_proxy_auth(info);
  // "prefer" means TLS here too: no plain retry, so no downgrade.
  if (info.ssl_mode == core::SslMode::disable) return config;
  auto tls = build_thin_tls(config.proxy_inject, oracle_options(info));
  if (!tls) return std::unexpected(std::move(tls.error()));
  return std::move(config).tls_config(std::move(*tls));
}

DbResult<tidewire::Connection> create_thin_connection(const core::ConnectionInfo& info) {
  auto config = build_thin_config(info);
  if (!config) return std::unexpected(std::move(config.error()));
  const std::uint16_t port = config->port;
  // The wire client bounds TCP, TLS and the logon by connect_timeout.
  auto conn = tidewire::Connection::connect_with_config(std::move(*config));
  if (conn) return std::move(*conn);
  if (conn.error().is<tidewire::errors::ConnectionTimeout>()) {
    return std::unexpected(error_sanitize::timeout_to_error(info.host, port, connect_timeout_secs(info)));
  }
  return std::unexpected(map_thin_err(conn.error()));
}

DbResult<std::unique_ptr<core::DatabaseDriver>> create_thin(const core::ConnectionInfo& info) {
  auto conn = create_thin_connection(info);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto user = conn->query(kSessionUserQuery);
  if (!user) {
    conn->abort();  // no session worth a LOGOFF; the socket closes now
    return std::unexpected(map_thin_err(user.error()));
  }
  std::string schema;
  const std::string* text = nullptr;
  if (!user->rows.empty() && !user->rows.front().values.empty()) {
    text = user->rows.front().values.front().get_if<std::string>();
  }
  schema = text != nullptr ? *text : core::unicode_upper(info.username);
  return std::make_unique<OracleThinDriver>(std::move(*conn), std::move(schema),
                                            std::make_shared<const core::ConnectionInfo>(info));
}

core::DatabaseType OracleDriverFactory::database_type() const { return core::DatabaseType::Oracle; }

std::string_view OracleDriverFactory::display_name() const { return "Oracle"; }

std::optional<std::uint16_t> OracleDriverFactory::default_port() const { return kDefaultPort; }

DbResult<std::unique_ptr<core::DatabaseDriver>> OracleDriverFactory::create(const core::ConnectionInfo& info) const {
  const std::optional<core::OracleDriverMode> requested = requested_mode(info);
  const bool oic_present = is_oic_available();
  const core::OracleClientMode mode = core::resolve_oracle_client_mode(info.advanced_options, oic_present);
  if (mode == core::OracleClientMode::ThickUnavailable) {
    return std::unexpected(ZevrinDbError::connection(std::string(kThickNeedsClient)));
  }
  const bool thin = mode == core::OracleClientMode::Thin;
  logging::info(kFactoryTarget, "Oracle driver mode resolved",
                {logging::field("requested", core::debug_text(requested)), logging::field("oic_present", oic_present),
                 logging::field("effective", thin ? "Thin" : "Thick")});
  if (thin) return create_thin(info);
  return create_thick(info);
}

}  // namespace zevrindb::driver_oracle
