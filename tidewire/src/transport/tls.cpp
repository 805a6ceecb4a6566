/*
 * Turns a TlsConfig into an OpenSSL client context that fixes how the server is judged and which
 * client certificate is presented. build_client_config makes the context first, returns early for
 * the two special proxy-leg checks, and otherwise installs trust anchors and then client
 * authentication. Certificates travel between the helpers as DER bytes and become X509 objects
 * just before OpenSSL takes them. OpenSSL's error queue is state shared by these steps: a failing
 * step drains it into its message, so that old entries do not turn up in a later one.
 */
#include "tidewire/transport/tls.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "transport/pem.hpp"
#include "transport/tls_context.hpp"

// Defined only by test programs, so they can trust a CA they made where the
// system roots would be read; absent from the programs themselves.
extern "C" __attribute__((weak)) const char* tidewire_test_roots_file();

namespace tidewire {
namespace {

// A weak symbol without a definition has a null address, so the function itself is tested before
// it is called. A hook that returns null also falls back to the built-in path.
const char* built_in_roots_file() {
  if (tidewire_test_roots_file != nullptr) {
    if (const char* file = tidewire_test_roots_file(); file != nullptr) return file;
  }
  return kBuiltInRootsFile;
}

using detail::ServerCheck;
using detail::TlsClientContext;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Serves both as the parsed block label and as part of the BEGIN line searched for in the wallet,
// so the two tests cannot drift apart.
constexpr const char* kEncryptedKeyLabel = "ENCRYPTED PRIVATE KEY";

Error internal(std::string message) { return errors::Internal{std::move(message)}; }

// The whole file as text, or the system's reason it cannot be opened.
Result<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(internal(std::strerror(errno)));
  std::ostringstream text;
  // An empty file sets failbit on `text` here, which is harmless: the result is then an empty
  // string, and the callers report that nothing was found in it.
  text << in.rdbuf();
  return text.str();
}

// Null when the bytes do not decode, with the reason left in OpenSSL's queue for the caller to
// take. d2i_X509 advances the pointer it is given, hence the local copy.
X509Ptr parse_der_cert(const Bytes& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The encrypted label is left out on purpose of the match: such a block counts as no key at all,
// not as one that fails to decode.
bool is_private_key_label(std::string_view label) {
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// The first PKCS#8, PKCS#1 or SEC1 key block of `text`: none when there is
// no such block, an error text when it does not decode.
Result<PkeyPtr> first_private_key(std::string_view text) {
  for (const auto& block : detail::parse_pem(text)) {
    if (!is_private_key_label(block.label)) continue;
    const unsigned char* p = block.der.data();
    // The key type is worked out from the DER structure, so one call serves all three labels.
    PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(block.der.size())));
    if (!key) return fail(internal(detail::take_openssl_errors("the key does not decode")));
    return key;
  }
  // Success with a null pointer means no key block, so callers test the result first and then the
  // pointer.
  return PkeyPtr();
}

// An encrypted PKCS#8 key opened with its password; none when it cannot be.
PkeyPtr decrypt_pkcs8(std::string_view text, const Secret& password) {
  for (const auto& block : detail::parse_pem(text)) {
    // Only the first encrypted block is tried; if it does not open, later ones are not looked at.
    if (block.label != kEncryptedKeyLabel) continue;
    const unsigned char* p = block.der.data();
    X509_SIG* sealed = d2i_X509_SIG(nullptr, &p, static_cast<long>(block.der.size()));
    if (sealed == nullptr) return nullptr;
    PKCS8_PRIV_KEY_INFO* info =
        PKCS8_decrypt(sealed, password.expose().data(), static_cast<int>(password.expose().size()));
    // The decrypted info is a separate object, so the sealed form is released here before either
    // outcome is handled.
    X509_SIG_free(sealed);
    if (info == nullptr) return nullptr;
    // The key does not depend on `info` once converted, so `info` is freed here. A failed
    // conversion gives a null key, which callers treat like a wrong password.
    PkeyPtr key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
  }
  return nullptr;
}

// `chain` must not be empty: its first certificate is taken as the client's own and the rest are
// sent as its chain, in the order given. OpenSSL takes its own reference to each certificate and
// to the key, so the caller still owns `key` and the local pointers may release theirs.
Status install_client_auth(SSL_CTX* ctx, const std::vector<Bytes>& chain, EVP_PKEY* key, const char* prefix) {
  auto failed = [prefix] {
    return fail(internal(fmt::format("{}{}", prefix, detail::take_openssl_errors("rejected"))));
  };
  X509Ptr leaf = parse_der_cert(chain.front());
  if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return failed();
  for (std::size_t i = 1; i < chain.size(); ++i) {
    X509Ptr extra = parse_der_cert(chain[i]);
    if (!extra || SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1) return failed();
  }
  // The certificate is already installed, so the check can confirm that the key belongs to it.
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1) return failed();
  return {};
}

Status client_auth_from_files(SSL_CTX* ctx, const std::string& cert_file, const std::string& key_file) {
  auto chain = load_certs_from_file(cert_file);
  if (!chain) return fail(std::move(chain.error()));
  auto text = read_text(key_file);
  if (!text) {
    // read_text fails only with Internal, so get_if cannot give null here; another error kind
    // there would break this line. The same holds for first_private_key below.
    return fail(internal(
        fmt::format("Failed to open key file {}: {}", key_file, text.error().get_if<errors::Internal>()->message)));
  }
  auto key = first_private_key(*text);
  if (!key) {
    return fail(internal(
        fmt::format("Failed to parse key file {}: {}", key_file, key.error().get_if<errors::Internal>()->message)));
  }
  if (!*key) return fail(internal(fmt::format("No private key found in {}", key_file)));
  return install_client_auth(ctx, *chain, key->get(), "Failed to configure client auth: ");
}

// Wallet client authentication is best effort: anything missing leaves the
// connection without a client certificate.
Status client_auth_from_wallet(SSL_CTX* ctx, const TlsConfig& config) {
  auto chain = load_certs_from_wallet(*config.wallet_dir);
  if (!chain || chain->empty()) return {};
  auto text = read_text((std::filesystem::path(*config.wallet_dir) / "ewallet.pem").string());
  if (!text) return {};
  PkeyPtr key;
  // The BEGIN line picks the path. An encrypted key without a configured password leaves `key`
  // null and so ends as no client certificate.
  if (text->find(fmt::format("-----BEGIN {}-----", kEncryptedKeyLabel)) != std::string::npos) {
    if (config.wallet_password) key = decrypt_pkcs8(*text, *config.wallet_password);
  } else if (auto plain = first_private_key(*text); plain) {
    key = std::move(*plain);
  }
  if (!key) {
    // A failed decryption or decode leaves entries in OpenSSL's queue; uncleared, they would
    // appear in the message of some later, unrelated failure.
    ERR_clear_error();
    return {};
  }
  // From here on it is no longer best effort: a key that was read but does not fit the certificate
  // fails the whole configuration.
  return install_client_auth(ctx, *chain, key.get(), "Failed to configure wallet client auth: ");
}

Status add_anchors(SSL_CTX* ctx, const std::vector<Bytes>& certs, const char* prefix) {
  // The store is borrowed from `ctx` and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& der : certs) {
    X509Ptr cert = parse_der_cert(der);
    if (!cert || X509_STORE_add_cert(store, cert.get()) != 1) {
      return fail(internal(fmt::format("{}{}", prefix, detail::take_openssl_errors("not a usable certificate"))));
    }
  }
  return {};
}

// Replaces OpenSSL's whole chain verification, so returning 1 lets the handshake go on whatever
// was presented.
int accept_any_chain(X509_STORE_CTX*, void*) { return 1; }

// Encodes the presented leaf back to DER and compares it byte for byte with the pinned one. `arg`
// is the context registered in build_client_config.
int match_pinned(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* context = static_cast<const TlsClientContext*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  unsigned char* der = nullptr;
  // With `der` null, i2d_X509 allocates the buffer, which is freed below. A missing leaf or failed
  // encoding gives a negative length, which counts as a mismatch before memcmp could read
  // anything.
  const int length = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  const bool same = length >= 0 && static_cast<std::size_t>(length) == context->pinned.size() &&
                    std::memcmp(der, context->pinned.data(), context->pinned.size()) == 0;
  OPENSSL_free(der);
  if (same) return 1;
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

std::shared_ptr<TlsClientContext> new_context() {
  auto context = std::make_shared<TlsClientContext>();
  context->ctx = SSL_CTX_new(TLS_client_method());
  // The error queue is left as it is, for build_client_config to put into its message.
  if (context->ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context->ctx, TLS1_3_VERSION);
  // Without SSL_VERIFY_PEER a client would carry on with the handshake after a failed
  // verification.
  SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

}  // namespace

namespace detail {

std::string take_openssl_errors(const char* fallback) {
  std::string out;
  // Each call removes the oldest entry and 0 means the queue is empty, so the reasons are joined
  // in the order they arose.
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? fallback : out;
}

}  // namespace detail

// Keeps the file's order and skips other blocks such as keys. A successful result is never empty,
// which lets callers use front().
Result<std::vector<Bytes>> load_certs_from_file(const std::string& path) {
  auto text = read_text(path);
  if (!text) {
    return fail(internal(
        fmt::format("Failed to open cert file {}: {}", path, text.error().get_if<errors::Internal>()->message)));
  }
  std::vector<Bytes> certs;
  for (auto& block : detail::parse_pem(*text)) {
    if (block.label == "CERTIFICATE") certs.push_back(std::move(block.der));
  }
  if (certs.empty()) return fail(internal(fmt::format("No certificates found in {}", path)));
  return certs;
}

Result<std::vector<Bytes>> load_certs_from_wallet(const std::string& dir) {
  const std::filesystem::path base(dir);
  std::error_code ec;
  // The error_code overload answers false instead of throwing, so a directory that cannot be
  // examined ends in the last error below. ewallet.pem wins when both files exist.
  if (std::filesystem::exists(base / "ewallet.pem", ec)) return load_certs_from_file((base / "ewallet.pem").string());
  if (std::filesystem::exists(base / "cwallet.sso", ec)) {
    return fail(errors::FeatureNotSupported{"Auto-login wallet (cwallet.sso) parsing not yet implemented"});
  }
  return fail(internal(fmt::format("No wallet file found in {}", dir)));
}

Result<TlsClientConfig> build_client_config(const TlsConfig& config) {
  auto context = new_context();
  if (!context) return fail(internal(detail::take_openssl_errors("cannot create a TLS context")));
  SSL_CTX* ctx = context->ctx;

  // Returns before any CA, wallet or client certificate file is read, so bad paths in those
  // options go unnoticed in this mode.
  if (config.proxy_leg && !config.verify_server) {
    context->check = ServerCheck::AcceptAny;
    SSL_CTX_set_cert_verify_callback(ctx, accept_any_chain, nullptr);
    return TlsClientConfig(std::move(context));
  }
  if (config.proxy_leg && config.ca_file && !config.proxy_ca_is_chain) {
    auto certs = load_certs_from_file(*config.ca_file);
    if (!certs) return fail(std::move(certs.error()));
    context->check = ServerCheck::Pinned;
    // Only the first certificate of the file is pinned.
    context->pinned = std::move(certs->front());
    // The callback gets a raw pointer because the context owns `ctx`; a shared one would form a
    // cycle. Moving the shared_ptr below leaves the object at the same address, so the pointer
    // stays good.
    SSL_CTX_set_cert_verify_callback(ctx, match_pinned, context.get());
    return TlsClientConfig(std::move(context));
  }

  // Exactly one source of trust is used: the CA file, else the wallet, else the built-in roots.
  // Sources are not merged.
  if (config.ca_file) {
    auto certs = load_certs_from_file(*config.ca_file);
    if (!certs) return fail(std::move(certs.error()));
    if (auto added = add_anchors(ctx, *certs, "Failed to add CA cert: "); !added) return fail(std::move(added.error()));
  } else if (config.wallet_dir) {
    auto certs = load_certs_from_wallet(*config.wallet_dir);
    if (!certs) return fail(std::move(certs.error()));
    if (auto added = add_anchors(ctx, *certs, "Failed to add wallet cert: "); !added) {
      return fail(std::move(added.error()));
    }
  } else if (const char* roots = built_in_roots_file(); X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), roots) != 1) {
    return fail(internal(fmt::format("Failed to load the built-in roots from {}: {}", roots,
                                     detail::take_openssl_errors("unreadable"))));
  }

  // Both files are needed; with only one set, the wallet is tried instead. A wallet can supply the
  // client certificate even when the CA file supplied the trust.
  if (config.client_cert_file && config.client_key_file) {
    if (auto s = client_auth_from_files(ctx, *config.client_cert_file, *config.client_key_file); !s) {
      return fail(std::move(s.error()));
    }
  } else if (config.wallet_dir) {
    if (auto s = client_auth_from_wallet(ctx, config); !s) return fail(std::move(s.error()));
  }
  return TlsClientConfig(std::move(context));
}

}  // namespace tidewire
