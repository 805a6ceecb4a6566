#pragma once

// The certificate and key that the authenticating proxy and the driver share
// in "self-signed" mode: made once, then reused while they still match and
// nobody else could have written them.

#include <filesystem>
#include <string>
#include <string_view>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_oracle {

// The folder's name inside the data directory; a factory reset removes it.
inline constexpr std::string_view kProxyTlsFolder = "oracle-proxy-tls";

struct ProxyTlsMaterial {
  std::filesystem::path cert_path;  // "proxy-cert.pem"
  std::filesystem::path key_path;   // "proxy-key.pem"
  std::string cert_pem;
};

// "oracle-proxy-tls" in ZEVRINDB_DATA_DIR, else in "zevrindb-data" as the
// storage back end uses. Never the shared temporary folder: another local
// user could plant a pair there for the driver to pin.
std::filesystem::path default_proxy_tls_dir();

// Reuses the pair in `dir` when both files are regular files of this user
// that no one else may write and the key fits the certificate; otherwise
// writes a fresh P-256 pair (folder 0700, key 0600). Calls are serialised and
// each file is renamed into place, so the two files always belong together.
// Failures: Connection "proxy TLS cert: {step}: {error}".
core::DbResult<ProxyTlsMaterial> ensure_self_signed_cert(const std::filesystem::path& dir);

}  // namespace zevrindb::driver_oracle
