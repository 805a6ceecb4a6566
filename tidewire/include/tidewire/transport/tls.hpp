#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"
#include "tidewire/secret.hpp"

namespace tidewire {

// The options of a connection's TLS leg.
struct TlsConfig {
  // Name for the server name indication and the certificate's name check;
  // the `Config` host when absent.
  std::optional<std::string> server_name;
  // Trust anchors in PEM, or on the proxy leg the certificate to pin.
  std::optional<std::string> ca_file;
  std::optional<std::string> client_cert_file;
  std::optional<std::string> client_key_file;
  // An Oracle wallet directory: "ewallet.pem" is read, "cwallet.sso" is not.
  std::optional<std::string> wallet_dir;
  // Opens an encrypted private key in "ewallet.pem".
  std::optional<Secret> wallet_password;
  // Turning this off takes effect on the proxy leg only.
  bool verify_server = true;
  // On the proxy leg: `ca_file` holds trust anchors instead of the pinned certificate.
  bool proxy_ca_is_chain = false;
  // The peer is the authenticating proxy; set by the connection layer.
  bool proxy_leg = false;
};

namespace detail {
struct TlsClientContext;
}

// A built TLS client configuration, shared read-only by the handshakes that use it.
using TlsClientConfig = std::shared_ptr<const detail::TlsClientContext>;

// Trust anchors, verifier and client certificate from the options; every
// failure is `Internal`, except `FeatureNotSupported` for an auto-login wallet.
Result<TlsClientConfig> build_client_config(const TlsConfig& config);

// The CERTIFICATE blocks of a PEM file as DER, in file order.
Result<std::vector<Bytes>> load_certs_from_file(const std::string& path);
// The certificates of a wallet directory's "ewallet.pem".
Result<std::vector<Bytes>> load_certs_from_wallet(const std::string& dir);

// Debian's copy of the Mozilla root list: the trust anchors used when neither
// a CA file nor a wallet is given. The system's other trust settings are not read.
inline constexpr const char* kBuiltInRootsFile = "/etc/ssl/certs/ca-certificates.crt";

}  // namespace tidewire
