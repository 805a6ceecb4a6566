#include "zevrindb/driver_mongodb/options.hpp"

#include <openssl/crypto.h>

#include <string>

#include <fmt/format.h>

namespace zevrindb::driver_mongodb {

using core::ZevrinDbError;

namespace {

ZevrinDbError init_failure() {
  return ZevrinDbError::connection("MongoDB client initialization failed (check connection parameters)");
}

bool set_int(mongoc_uri_t* uri, const char* option, std::chrono::milliseconds value) {
  return mongoc_uri_set_option_as_int32(uri, option, static_cast<std::int32_t>(value.count()));
}

}  // namespace

std::expected<UniqueUri, ZevrinDbError> build_uri(const core::ConnectionInfo& info, const ClientLimits& limits,
                                                  const std::optional<std::filesystem::path>& ca_file) {
  // An empty list means "no list": the host text and port then name the servers.
  const core::ConnectionInfo* source = &info;
  core::ConnectionInfo without_list;
  if (info.hosts && info.hosts->empty()) {
    without_list = info;
    without_list.hosts.reset();
    source = &without_list;
  }
  auto hosts = source->resolved_hosts();
  if (!hosts) return std::unexpected(std::move(hosts.error()));

  // Every host passed validate_hostname (letters, digits, "-", "." and "_"),
  // so the text below holds no URI syntax but the separators written here.
  std::string text = "mongodb://";
  for (std::size_t i = 0; i < hosts->size(); ++i) {
    if (i > 0) text += ',';
    text += fmt::format("{}:{}", (*hosts)[i].host, (*hosts)[i].port);
  }
  text += '/';
  bson_error_t error;
  UniqueUri uri(mongoc_uri_new_with_error(text.c_str(), &error));
  if (!uri) return std::unexpected(init_failure());

  bool ok = true;
  if (!info.username.empty()) {
    ok = ok && mongoc_uri_set_username(uri.get(), info.username.c_str());
    // libmongoc wants a terminated string; the copy is wiped at once.
    std::string password(info.password.expose_secret());
    ok = ok && mongoc_uri_set_password(uri.get(), password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
  }
  const auto* options = info.advanced_options ? info.advanced_options->get_if<core::MongoDbAdvancedOptions>() : nullptr;
  switch (info.ssl_mode) {
    case core::SslMode::disable:
      ok = ok && mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLS, false);
      break;
    case core::SslMode::prefer:
      break;  // unset: libmongoc then connects in plain
    case core::SslMode::require:
      ok = ok && mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLS, true);
      if (options && options->allow_invalid_certificates) {
        ok = ok && mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLSALLOWINVALIDCERTIFICATES,
                                                 *options->allow_invalid_certificates);
      }
      if (ca_file) ok = ok && mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCAFILE, ca_file->c_str());
      break;
  }
  if (options && options->replica_set) {
    ok = ok && mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_REPLICASET, options->replica_set->c_str());
  }
  ok = ok && set_int(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, limits.connect_timeout);
  ok = ok && set_int(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, limits.server_selection_timeout);
  ok = ok && set_int(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, limits.socket_timeout);
  if (!ok) return std::unexpected(init_failure());
  return uri;
}

}  // namespace zevrindb::driver_mongodb
