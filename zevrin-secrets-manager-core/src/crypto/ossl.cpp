/*
 * Supplies P-256 arithmetic and operating-system randomness on top of OpenSSL. Private scalars
 * become big numbers in secret_bn and points in public_point_of, while encoded points come in
 * through parse_point, which also guards the building of EVP keys. The curve work shares one group
 * per thread. Failures come back as null or empty values, except that a failed random source ends
 * the process. Some of them leave entries in OpenSSL's error queue, which the caller then clears.
 */
#include "crypto/ossl.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::crypto::detail {
namespace {

struct GroupFree {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};

}  // namespace

// The pointer is valid only until the calling thread ends, so it must not be kept beyond that.
const EC_GROUP* p256() {
  // Groups are cheap to share read-only, but one per thread keeps every use
  // independent of the others' precomputation state.
  thread_local std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group.get();
}

void os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // May deliver fewer bytes than asked for or be interrupted by a signal; the loop then goes on
    // from what is filled.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without a random source no key, nonce or IV can be made safely.
      std::fputs("zevrin_secrets_manager_core: the operating system's random source failed\n", stderr);
      std::abort();
    }
  }
}

SecretBn secret_bn(ByteView big_endian) {
  SecretBn bn(BN_secure_new());
  if (!bn || BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), bn.get()) == nullptr) return nullptr;
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

// Redraws instead of reducing modulo the order, which would favour small values. It loops until a
// draw lies between 1 and the order minus one, so the source must be able to yield one.
SecretBytes draw_scalar(const std::function<SecretBytes()>& draw) {
  const BIGNUM* order = EC_GROUP_get0_order(p256());
  for (;;) {
    SecretBytes candidate = draw();
    if (candidate.size() != kScalarSize) continue;
    SecretBn value = secret_bn(candidate);
    if (value && !BN_is_zero(value.get()) && BN_cmp(value.get(), order) < 0) return candidate;
  }
}

Bytes public_point_of(const BIGNUM* scalar, BN_CTX* ctx) {
  Point point(EC_POINT_new(p256()));
  if (!point || EC_POINT_mul(p256(), point.get(), scalar, nullptr, nullptr, ctx) != 1) return {};
  Bytes out(kPublicPointSize);
  if (EC_POINT_point2oct(p256(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) !=
      kPublicPointSize) {
    return {};
  }
  return out;
}

Point parse_point(ByteView sec1, BN_CTX* ctx) {
  // Only 65 bytes starting with 04, or 33 starting with 02 or 03, get as far as OpenSSL; hybrid
  // forms and the one-byte point at infinity do not.
  const bool uncompressed = sec1.size() == kPublicPointSize && sec1[0] == 0x04;
  const bool compressed = sec1.size() == 33 && (sec1[0] == 0x02 || sec1[0] == 0x03);
  if (!uncompressed && !compressed) return nullptr;
  Point point(EC_POINT_new(p256()));
  if (!point || EC_POINT_oct2point(p256(), point.get(), sec1.data(), sec1.size(), ctx) != 1 ||
      EC_POINT_is_at_infinity(p256(), point.get()) == 1 || EC_POINT_is_on_curve(p256(), point.get(), ctx) != 1) {
    clear_errors();
    return nullptr;
  }
  return point;
}

// A null scalar gives a public-only key. The builder refers to the pushed values without copying
// them, so they must live until the parameters are made.
Pkey pkey_from(ByteView sec1, const BIGNUM* scalar) {
  BnCtx ctx(BN_CTX_new());
  if (!ctx || !parse_point(sec1, ctx.get())) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, sec1.data(), sec1.size()) != 1 ||
      (scalar != nullptr && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1)) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &raw, scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) !=
          1) {
    clear_errors();
    return nullptr;
  }
  return Pkey(raw);
}

void clear_errors() { ERR_clear_error(); }

}  // namespace zevrin_secrets_manager_core::crypto::detail
