#pragma once

#include <openssl/ssl.h>

#include "tidewire/bytes.hpp"
#include "tidewire/transport/tls.hpp"

namespace tidewire::detail {

// How the server's certificate is judged.
enum class ServerCheck {
  // Chain to a trust anchor, validity period and the server name.
  Standard,
  // Proxy leg without verification: any chain, name and time; the handshake
  // signature still proves the server holds the certificate's key.
  AcceptAny,
  // Proxy leg: exactly the pinned end-entity certificate.
  Pinned,
};

inline constexpr const char* kPinnedMismatch = "proxy TLS: server certificate does not match the pinned certificate";

struct TlsClientContext {
  SSL_CTX* ctx = nullptr;
  ServerCheck check = ServerCheck::Standard;
  Bytes pinned;  // DER of the pinned certificate

  TlsClientContext() = default;
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;
  ~TlsClientContext() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

// The OpenSSL error queue as text, emptied; `fallback` when it holds nothing.
std::string take_openssl_errors(const char* fallback);

}  // namespace tidewire::detail
