#pragma once

// Owning handles and shared helpers over the OpenSSL primitives.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core::crypto::detail {

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnClearFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
// A private scalar lands in the secure block, which OSSL_PARAM_free clears.
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct MacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct MontFree {
  void operator()(BN_MONT_CTX* p) const { BN_MONT_CTX_free(p); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using SecretBn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The P-256 group of this thread.
const EC_GROUP* p256();

// Fills `out` from the operating system's random source.
void os_random(std::span<std::uint8_t> out);

// A secret scalar: constant-time flag set, wiped on release. Null on failure.
SecretBn secret_bn(ByteView big_endian);

// Draws 32-byte candidates until one is a valid private scalar (nonzero and
// below the group order).
SecretBytes draw_scalar(const std::function<SecretBytes()>& draw);

// scalar x G, uncompressed. Empty on failure.
Bytes public_point_of(const BIGNUM* scalar, BN_CTX* ctx);

// A point on P-256 from its SEC 1 encoding (compressed or uncompressed); null
// when the bytes are not a finite point of the curve.
Point parse_point(ByteView sec1, BN_CTX* ctx);

// An EVP key over a public point, with its private scalar when one is given;
// null when the point is invalid.
Pkey pkey_from(ByteView sec1, const BIGNUM* scalar = nullptr);

// Forgets the library's queued errors after a handled failure.
void clear_errors();

}  // namespace zevrin_secrets_manager_core::crypto::detail
