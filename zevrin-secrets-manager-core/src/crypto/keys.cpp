// P-256 keys: generation, PKCS#8 encoding and decoding, and the public-key envelope.

#include "crypto/keys.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "crypto/ossl.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::crypto {
namespace {

using namespace detail;

constexpr char kSignatureErrorText[] = "signature error";

// The draws for ephemeral scalars. The range is not checked here; draw_scalar does that and draws
// again if need be.
SecretBytes os_draw() {
  SecretBytes out(kScalarSize);
  os_random(out);
  return out;
}

struct GroupFree {
  void operator()(EC_GROUP* group) const noexcept { EC_GROUP_free(group); }
};

// Seals go to few points again and again: the service's key on every
// request, the owner's key for every new record and file. From a number of
// seals to a point on, it is multiplied as the generator of a copy of the
// curve with a precomputed table: about four times as cheap as a plain
// multiplication and like it in constant time, but the table costs as much
// as some 530 plain ones. Null while a point has not earned its table.
std::shared_ptr<const EC_GROUP> recipient_group(ByteView sec1, const EC_POINT* point, BN_CTX* ctx,
                                                int uses_before_table) {
  constexpr std::size_t kMostRecipients = 8;
  struct Recipient {
    Bytes sec1;
    int uses = 0;
    std::shared_ptr<const EC_GROUP> group;
  };
  static std::mutex lock;
  static std::deque<Recipient> recipients;
  // Held while a table is built as well, so two threads cannot build one for the same point.
  std::scoped_lock guard(lock);
  // Points are matched by their encoded bytes, so the compressed and uncompressed forms of one
  // point are counted apart.
  auto found = std::ranges::find_if(recipients, [&](const Recipient& r) { return std::ranges::equal(r.sec1, sec1); });
  if (found == recipients.end()) {
    // The entry added first leaves first, however often it is used: a ninth point drops the
    // oldest, with its count and table. A seal still using that table holds its own reference to
    // the group.
    if (recipients.size() >= kMostRecipients) recipients.pop_front();
    recipients.push_back({Bytes(sec1.begin(), sec1.end()), 0, nullptr});
    found = std::prev(recipients.end());
  }
  // With a threshold of 16, calls 1 to 15 return null and call 16 builds the table and already
  // uses it. The count stops once the group exists.
  if (found->group || ++found->uses < uses_before_table) return found->group;
  // A copy, because setting the generator changes the group, and p256() must keep the standard one
  // for every other use on this thread.
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_dup(p256()));
  // OpenSSL 3 deprecates the table call without a replacement for any point
  // but the curve's own generator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool built = group &&
                     EC_GROUP_set_generator(group.get(), point, EC_GROUP_get0_order(p256()), BN_value_one()) == 1 &&
                     EC_GROUP_precompute_mult(group.get(), ctx) == 1;
#pragma GCC diagnostic pop
  if (!built) {
    clear_errors();
    found->uses = 0;  // tried again later; plain multiplications meanwhile
    return nullptr;
  }
  found->group = std::shared_ptr<const EC_GROUP>(group.release(), GroupFree{});
  return found->group;
}

// The full key pair as an EVP key, for the PKCS#8 encoder.
Pkey keypair_pkey(const PrivateKey& key) {
  SecretBn d = secret_bn(key.scalar());
  return d ? pkey_from(key.public_point(), d.get()) : nullptr;
}

}  // namespace

// Accepts 1 up to the order minus one, in exactly kScalarSize bytes. The public point is computed
// here from the scalar, so the two halves of the returned key belong together. All failures give
// the same text.
std::expected<PrivateKey, ZSMRError> PrivateKey::from_scalar(ByteView scalar) {
  const auto fail = [] {
    return std::unexpected(
        custom_error::crypto_error(std::string("Failed to create SigningKey from bytes: ") + kSignatureErrorText));
  };
  if (scalar.size() != kScalarSize) return fail();
  SecretBn d = secret_bn(scalar);
  BnCtx ctx(BN_CTX_new());
  if (!d || !ctx || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(p256())) >= 0) return fail();
  Bytes point = public_point_of(d.get(), ctx.get());
  if (point.empty()) {
    clear_errors();
    return fail();
  }
  return PrivateKey(to_secret_bytes(scalar), std::move(point));
}

namespace detail {

std::expected<PrivateKey, ZSMRError> private_key_from_draws(const Draw& draw) {
  // Out-of-range draws are drawn again rather than failing the caller.
  return PrivateKey::from_scalar(draw_scalar(draw));
}

// Seals to a public key: a fresh scalar e times the recipient's point gives a shared point, and
// the SHA-256 of its x coordinate is the AES key. The output is the 65-byte ephemeral point
// followed by the GCM envelope. The recipient gets the same x by multiplying that point by the
// private scalar.
std::expected<Bytes, ZSMRError> public_encrypt_with(ByteView plaintext, ByteView public_key, const Draw& draw,
                                                    int uses_before_table) {
  BnCtx ctx(BN_CTX_new());
  if (!ctx) return std::unexpected(custom_error::crypto_error("Encryption failed"));
  Point recipient = parse_point(public_key, ctx.get());
  if (!recipient) return std::unexpected(custom_error::crypto_error("Invalid server public key!"));

  const SecretBytes ephemeral_scalar = draw_scalar(draw);
  SecretBn e = secret_bn(ephemeral_scalar);
  // Asked only after parse_point has accepted the key, so no entry or table is made for an invalid
  // point. The shared pointer must live as long as the raw group pointer taken from it below.
  const auto table = recipient_group(public_key, recipient.get(), ctx.get(), uses_before_table);
  const EC_GROUP* group = table ? table.get() : p256();
  Point shared(EC_POINT_new(group));
  SecretBn shared_x(BN_secure_new());
  SecretBytes secret(kScalarSize);
  SecretBytes aes_key(SHA256_DIGEST_LENGTH);
  // In the table's group the recipient is the generator, so e goes in as the generator's factor;
  // otherwise the recipient and e go in as an explicit pair. Both give the same shared point.
  const bool multiplied =
      e && shared &&
      (table ? EC_POINT_mul(group, shared.get(), e.get(), nullptr, nullptr, ctx.get())
             : EC_POINT_mul(group, shared.get(), nullptr, recipient.get(), e.get(), ctx.get())) == 1;
  // The x coordinate is padded to its full width before hashing. An x that fits in 31 bytes keeps
  // a leading 00; without it the recipient, hashing 32 bytes, would get another key.
  if (!multiplied || !shared_x ||
      EC_POINT_get_affine_coordinates(group, shared.get(), shared_x.get(), nullptr, ctx.get()) != 1 ||
      BN_bn2binpad(shared_x.get(), secret.data(), static_cast<int>(secret.size())) < 0 ||
      SHA256(secret.data(), secret.size(), aes_key.data()) == nullptr) {
    clear_errors();
    return std::unexpected(custom_error::crypto_error("Encryption failed"));
  }
  // Uses the curve's own generator through p256(). In the table's group the same call would
  // multiply the recipient's point and give the shared point instead.
  Bytes ephemeral_point = public_point_of(e.get(), ctx.get());
  if (ephemeral_point.empty()) {
    clear_errors();
    return std::unexpected(custom_error::crypto_error("Encryption failed"));
  }
  auto envelope = CryptoUtils::encrypt_aes_gcm(plaintext, aes_key);
  if (!envelope)
    return std::unexpected(custom_error::crypto_error("AES encryption failed: " + envelope.error().display()));
  Bytes out = std::move(ephemeral_point);
  out.insert(out.end(), envelope->begin(), envelope->end());
  return out;
}

// Checks run from the outside in: the DER structure, the curve, the scalar's range, then the
// stored public point. The returned key is rebuilt from the scalar by from_scalar and takes
// nothing else from the structure.
std::expected<PrivateKey, std::string> decode_pkcs8(ByteView der) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) {
    clear_errors();
    return std::unexpected(std::string("malformed PKCS#8 PrivateKeyInfo"));
  }
  // The decoder moves the cursor past what it has read, so any other position than the end means
  // extra bytes.
  if (cursor != der.data() + der.size())
    return std::unexpected(std::string("trailing data after PKCS#8 PrivateKeyInfo"));
  Pkey pkey(EVP_PKCS82PKEY(info.get()));
  char group[64] = {};
  std::size_t group_len = 0;
  if (!pkey || EVP_PKEY_is_a(pkey.get(), "EC") != 1 ||
      EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    clear_errors();
    return std::unexpected(std::string("not a P-256 elliptic-curve key"));
  }

  // Starts as null so that OpenSSL allocates the number; SecretBn then takes ownership of it.
  BIGNUM* raw_d = nullptr;
  if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw_d) != 1) {
    clear_errors();
    return std::unexpected(std::string("no private scalar"));
  }
  SecretBn d(raw_d);
  SecretBytes scalar(kScalarSize);
  // Pads a short scalar with leading zeros to the width from_scalar demands, and fails if the
  // number needs more bytes.
  if (BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(scalar.size())) < 0) {
    return std::unexpected(std::string("private scalar out of range"));
  }
  auto key = PrivateKey::from_scalar(scalar);
  if (!key) return std::unexpected(std::string("private scalar out of range"));

  // A public point carried in the structure must be the scalar's own.
  unsigned char stored[kPublicPointSize] = {};
  std::size_t stored_len = 0;
  // Compared as points rather than bytes, so the encoding of the stored point does not matter.
  if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, stored, sizeof stored, &stored_len) == 1) {
    BnCtx ctx(BN_CTX_new());
    Point embedded = ctx ? parse_point(ByteView(stored, stored_len), ctx.get()) : nullptr;
    Point derived = ctx ? parse_point(key->public_point(), ctx.get()) : nullptr;
    if (!embedded || !derived || EC_POINT_cmp(p256(), embedded.get(), derived.get(), ctx.get()) != 0) {
      clear_errors();
      return std::unexpected(std::string("public key does not belong to the private key"));
    }
  }
  // Also needed on success, since a lookup that found no public point may have left an entry in
  // the error queue.
  clear_errors();
  return std::move(*key);
}

}  // namespace detail

std::expected<PrivateKey, ZSMRError> CryptoUtils::generate_private_key_ecc() {
  return private_key_from_draws([] { return generate_random_bytes(kScalarSize); });
}

std::expected<SecretBytes, ZSMRError> CryptoUtils::generate_private_key_der() {
  auto key = generate_private_key_ecc();
  if (!key) return std::unexpected(custom_error::crypto_error(key.error().display()));
  const auto fail = [] {
    clear_errors();
    return std::unexpected(
        custom_error::crypto_error(std::string("Failed to serialize to DER: ") + "PKCS#8 encoding failed"));
  };
  Pkey pkey = keypair_pkey(*key);
  if (!pkey) return fail();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(EVP_PKEY2PKCS8(pkey.get()));
  if (!info) return fail();
  // The first call only measures. The second writes and moves its pointer, so it gets a separate
  // cursor and der still starts at the first byte.
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (len <= 0) return fail();
  SecretBytes der(static_cast<std::size_t>(len));
  unsigned char* cursor = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != len) return fail();
  return der;
}

std::expected<PrivateKey, ZSMRError> CryptoUtils::der_base64_private_key_to_private_key(std::string_view text) {
  auto der = utils::base64_to_bytes(text);
  if (!der) return std::unexpected(der.error());
  auto key = decode_pkcs8(*der);
  if (!key) return std::unexpected(custom_error::crypto_error("Failed to convert DER to SecretKey: " + key.error()));
  return std::move(*key);
}

// Returns the point computed from the scalar, in uncompressed form, whether or not the DER carries
// one.
std::expected<Bytes, ZSMRError> CryptoUtils::extract_public_key_bytes(std::string_view text) {
  auto der = utils::base64_to_bytes(text);
  if (!der) return std::unexpected(der.error());
  auto key = decode_pkcs8(*der);
  if (!key) return std::unexpected(custom_error::crypto_error("Failed to load private key: " + key.error()));
  return key->public_point();
}

std::expected<Bytes, ZSMRError> CryptoUtils::public_encrypt(ByteView plaintext, ByteView public_key) {
  return public_encrypt_with(plaintext, public_key, os_draw, kSealsBeforeTable);
}

// Produces the same format as public_encrypt and shares its counts; only the threshold differs.
// After 15 seals to a point through public_encrypt, the first one here builds the table.
std::expected<Bytes, ZSMRError> CryptoUtils::public_encrypt_on_every_request(ByteView plaintext, ByteView public_key) {
  return public_encrypt_with(plaintext, public_key, os_draw, kRequestSealsBeforeTable);
}

}  // namespace zevrin_secrets_manager_core::crypto
