// ECDSA P-256 over SHA-256 with the nonce of RFC 6979 section 3.2. OpenSSL 3.0
// has no deterministic signing, so the nonce is derived here and the signature
// computed from it.

#include <algorithm>
#include <array>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/ossl.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::crypto {
namespace {

using namespace detail;

constexpr char kSignatureError[] = "signature error";
constexpr std::size_t kLen = 32;  // bytes of the order, the digest and HMAC-SHA-256

using Block = std::array<std::uint8_t, kLen>;

// The HMAC_DRBG of RFC 6979 for qlen = hlen = 256: its state and candidates are
// secrets and wiped with it.
class NonceGenerator {
 public:
  NonceGenerator(ByteView scalar, ByteView reduced_digest) {
    v_.fill(0x01);
    k_.fill(0x00);
    reseed(0x00, scalar, reduced_digest);
    reseed(0x01, scalar, reduced_digest);
  }
  ~NonceGenerator() {
    secure_wipe(v_.data(), v_.size());
    secure_wipe(k_.data(), k_.size());
  }
  NonceGenerator(const NonceGenerator&) = delete;
  NonceGenerator& operator=(const NonceGenerator&) = delete;

  // Whether the MAC failed at any step (the library could not run it).
  bool failed() const noexcept { return failed_; }

  // The next candidate k; callers reject values outside [1, n-1].
  SecretBytes next() {
    if (drawn_) {
      // After a rejected candidate: K = HMAC_K(V || 0x00), V = HMAC_K(V).
      mac({v_.data(), v_.size()}, {&kZero, 1}, {}, {}, k_);
      mac({v_.data(), v_.size()}, {}, {}, {}, v_);
    }
    drawn_ = true;
    mac({v_.data(), v_.size()}, {}, {}, {}, v_);
    return SecretBytes(v_.begin(), v_.end());
  }

 private:
  static constexpr std::uint8_t kZero = 0x00;

  void reseed(std::uint8_t separator, ByteView scalar, ByteView digest) {
    mac({v_.data(), v_.size()}, {&separator, 1}, scalar, digest, k_);
    mac({v_.data(), v_.size()}, {}, {}, {}, v_);
  }

  // out = HMAC-SHA-256 keyed with K over a || b || c || d.
  void mac(ByteView a, ByteView b, ByteView c, ByteView d, Block& out) {
    Block result{};
    std::size_t len = 0;
    bool ok = ctx_ && EVP_MAC_init(ctx_.get(), k_.data(), k_.size(), nullptr) == 1;
    for (ByteView part : {a, b, c, d})
      ok = ok && (part.empty() || EVP_MAC_update(ctx_.get(), part.data(), part.size()) == 1);
    ok = ok && EVP_MAC_final(ctx_.get(), result.data(), &len, result.size()) == 1 && len == result.size();
    failed_ = failed_ || !ok;
    out = result;
    secure_wipe(result.data(), result.size());
  }

  // Fetching the MAC and its digest is the costly part of a one-shot HMAC:
  // both are done once per thread, into a keyless context that each
  // generator copies; every step then only sets its key.
  static const EVP_MAC_CTX* hmac_sha256() {
    thread_local std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> prepared = []() -> std::unique_ptr<EVP_MAC_CTX, MacCtxFree> {
      if (!mac) return nullptr;
      std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
      char digest_name[] = "SHA256";
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                   OSSL_PARAM_construct_end()};
      if (!ctx || EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return nullptr;
      return ctx;
    }();
    return prepared.get();
  }

  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_{hmac_sha256() ? EVP_MAC_CTX_dup(hmac_sha256()) : nullptr};
  bool failed_ = false;
  Block v_{};
  Block k_{};
  bool drawn_ = false;
};

// What inverting modulo the group order needs, prepared once per thread: the
// Montgomery form of the order is costly to set up for every signature.
struct OrderInversion {
  std::unique_ptr<BN_MONT_CTX, MontFree> montgomery;
  Bn exponent;  // n - 2
};

const OrderInversion* order_inversion() {
  thread_local std::unique_ptr<OrderInversion> prepared = [] {
    const BIGNUM* order = EC_GROUP_get0_order(p256());
    auto result = std::make_unique<OrderInversion>();
    result->montgomery.reset(BN_MONT_CTX_new());
    result->exponent.reset(BN_dup(order));
    BnCtx ctx(BN_CTX_new());
    if (!ctx || !result->montgomery || !result->exponent ||
        BN_MONT_CTX_set(result->montgomery.get(), order, ctx.get()) != 1 ||
        BN_sub_word(result->exponent.get(), 2) != 1) {
      return std::unique_ptr<OrderInversion>();
    }
    return result;
  }();
  return prepared.get();
}

std::expected<Bytes, ZSMRError> sign_digest(const Block& digest, const PrivateKey& key) {
  const auto fail = [] {
    clear_errors();
    return std::unexpected(custom_error::crypto_error(std::string("Failed to sign data: ") + kSignatureError));
  };
  const BIGNUM* order = EC_GROUP_get0_order(p256());
  BnCtx ctx(BN_CTX_new());
  SecretBn d = secret_bn(key.scalar());
  Bn e(BN_bin2bn(digest.data(), kLen, nullptr));
  const OrderInversion* inversion = order_inversion();
  if (!ctx || !d || !e || BN_nnmod(e.get(), e.get(), order, ctx.get()) != 1) {
    return fail();
  }
  SecretBytes reduced(kLen);
  if (BN_bn2binpad(e.get(), reduced.data(), kLen) < 0) return fail();

  NonceGenerator nonces(key.scalar(), reduced);
  for (;;) {
    SecretBn k = secret_bn(nonces.next());
    if (!k || nonces.failed()) return fail();
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), order) >= 0) continue;

    Point big_r(EC_POINT_new(p256()));
    Bn r(BN_new());
    Bn s(BN_new());
    SecretBn k_inverse(BN_secure_new());
    SecretBn t(BN_secure_new());
    if (!big_r || !r || !s || !k_inverse || !t ||
        EC_POINT_mul(p256(), big_r.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(p256(), big_r.get(), r.get(), nullptr, ctx.get()) != 1 ||
        BN_nnmod(r.get(), r.get(), order, ctx.get()) != 1) {
      return fail();
    }
    if (BN_is_zero(r.get())) continue;
    // s = k^-1 (e + r d) mod n, with k^-1 = k^(n-2) (Fermat) in constant time.
    if (!inversion ||
        BN_mod_exp_mont_consttime(k_inverse.get(), k.get(), inversion->exponent.get(), order, ctx.get(),
                                  inversion->montgomery.get()) != 1 ||
        BN_mod_mul(t.get(), r.get(), d.get(), order, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), e.get(), order, ctx.get()) != 1 ||
        BN_mod_mul(s.get(), t.get(), k_inverse.get(), order, ctx.get()) != 1) {
      return fail();
    }
    if (BN_is_zero(s.get())) continue;

    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return fail();
    r.release();
    s.release();
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return fail();
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* cursor = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &cursor) != len) return fail();
    return der;
  }
}

}  // namespace

std::expected<Bytes, ZSMRError> CryptoUtils::sign_data(ByteView message, PrivateKey key) {
  thread_local std::unique_ptr<EVP_MD, MdFree> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  Block digest{};
  unsigned int digest_len = 0;
  if (!sha256 || EVP_Digest(message.data(), message.size(), digest.data(), &digest_len, sha256.get(), nullptr) != 1) {
    clear_errors();
    return std::unexpected(custom_error::crypto_error(std::string("Failed to sign data: ") + kSignatureError));
  }
  auto signature = sign_digest(digest, key);
  // `key` goes out of scope here and its scalar is wiped with it.
  return signature;
}

std::expected<bool, ZSMRError> CryptoUtils::validate_signature(ByteView message, ByteView signature,
                                                               ByteView public_point) {
  // A client checks every request's signature with its one key: the key's
  // OpenSSL form is kept per thread rather than built for each check.
  thread_local Bytes kept_point;
  thread_local Pkey kept;
  if (!kept || !std::ranges::equal(kept_point, public_point)) {
    kept = pkey_from(public_point);
    kept_point.assign(public_point.begin(), public_point.end());
  }
  EVP_PKEY* pkey = kept.get();
  if (pkey == nullptr) {
    return std::unexpected(
        custom_error::crypto_error(std::string("Failed to load public key from sec1 bytes: ") + kSignatureError));
  }
  // Only strict DER is a signature: the encoding must round-trip unchanged.
  const unsigned char* cursor = signature.data();
  std::unique_ptr<ECDSA_SIG, SigFree> parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size())));
  bool strict = parsed && cursor == signature.data() + signature.size();
  if (strict) {
    unsigned char* encoded = nullptr;
    const int len = i2d_ECDSA_SIG(parsed.get(), &encoded);
    strict = len == static_cast<int>(signature.size()) && std::equal(signature.begin(), signature.end(), encoded);
    OPENSSL_free(encoded);
  }
  if (!strict) {
    clear_errors();
    return std::unexpected(custom_error::crypto_error(
        std::string("Failed to parse signature from der while verification: ") + kSignatureError));
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
      EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) != 1) {
    clear_errors();
    return std::unexpected(custom_error::crypto_error(std::string("Failed to verify signature: ") + kSignatureError));
  }
  return true;
}

}  // namespace zevrin_secrets_manager_core::crypto
