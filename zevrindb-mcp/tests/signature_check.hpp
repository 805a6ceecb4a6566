/*
 * Checks an ECDSA signature with OpenSSL directly, taking key, message and signature as base64 and
 * giving false for input that does not decode.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "zevrindb/core/base64.hpp"

namespace zevrindb::mcp::testing {

// OpenSSL's own check of a fixed-form (r || s) signature over the decoded challenge.
inline bool verifies(const std::string& pubkey, const std::string& challenge, const std::string& signature) {
  const auto spki = core::base64::decode(pubkey);
  const auto message = core::base64::decode(challenge);
  const auto raw = core::base64::decode(signature);
  // The size check covers the fixed offsets below: bytes 0 to 31 are r, bytes 32 to 63 are s.
  if (!spki || !message || !raw || raw->size() != 64) return false;
  const unsigned char* p = spki->data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki->size()));
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // sig takes ownership of both numbers, so ECDSA_SIG_free releases them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw->data(), 32, nullptr), BN_bin2bn(raw->data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP_DigestVerify expects DER, so r and s are re-encoded; the null der makes OpenSSL allocate
  // the buffer.
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok =
      key != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, der, static_cast<std::size_t>(der_length), message->data(), message->size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace zevrindb::mcp::testing
