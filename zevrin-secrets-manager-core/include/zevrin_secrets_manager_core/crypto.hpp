#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrin_secrets_manager_core::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kCbcIvSize = 16;
inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kScalarSize = 32;
inline constexpr std::size_t kPublicPointSize = 65;
// Ephemeral point, nonce and tag around the sealed plaintext.
inline constexpr std::size_t kPublicEnvelopeOverhead = kPublicPointSize + kGcmNonceSize + kGcmTagSize;

// A P-256 private key: the scalar (nonzero, below the group order) and the
// uncompressed public point derived from it. The scalar is wiped on release.
class PrivateKey {
 public:
  // From a 32-byte big-endian scalar; fails when it is zero or not below the order.
  static std::expected<PrivateKey, ZSMRError> from_scalar(ByteView scalar);

  ByteView scalar() const noexcept { return scalar_; }
  // 0x04 || X || Y.
  const Bytes& public_point() const noexcept { return public_point_; }

 private:
  PrivateKey(SecretBytes scalar, Bytes public_point)
      : scalar_(std::move(scalar)), public_point_(std::move(public_point)) {}

  SecretBytes scalar_;
  Bytes public_point_;
};

// An unsigned integer of any size, kept as its big-endian magnitude.
class BigUint {
 public:
  BigUint() = default;
  static BigUint from_bytes_be(ByteView bytes);

  // Big-endian magnitude without leading zero bytes (empty for zero).
  const Bytes& to_bytes_be() const noexcept { return magnitude_; }
  std::string to_string() const;  // decimal

  friend bool operator==(const BigUint&, const BigUint&) = default;

 private:
  Bytes magnitude_;
};

// Formats, checks and failure texts around the primitives. Every function is
// stateless and safe to call from any thread.
class CryptoUtils {
 public:
  // nonce (12) || ciphertext || tag (16); AES-256-GCM without associated data.
  static std::expected<Bytes, ZSMRError> encrypt_aes_gcm(ByteView plaintext, ByteView key);
  static std::expected<SecretBytes, ZSMRError> decrypt_aes(ByteView data, ByteView key);
  // Data is URL-safe base64 text when it is valid UTF-8, else a raw GCM envelope.
  static std::expected<SecretString, ZSMRError> decrypt_record(ByteView data, ByteView key);
  // A GCM envelope already decoded: never read as base64 text, whatever its bytes.
  static std::expected<SecretString, ZSMRError> decrypt_record_envelope(ByteView envelope, ByteView key);

  // IV (16) || AES-256-CBC of the PKCS#7-padded plaintext.
  static std::expected<Bytes, ZSMRError> encrypt_aes_cbc(ByteView plaintext, ByteView key);
  // The padding stays attached; pass the result to `unpad_data`.
  static std::expected<SecretBytes, ZSMRError> decrypt_aes_cbc(ByteView data, ByteView key);

  // Ephemeral point (65) || GCM envelope under SHA-256 of the ECDH secret.
  static std::expected<Bytes, ZSMRError> public_encrypt(ByteView plaintext, ByteView public_key);
  // The same for a point sealed to on every request (the service's key),
  // which gets its faster multiplication after fewer seals.
  static std::expected<Bytes, ZSMRError> public_encrypt_on_every_request(ByteView plaintext, ByteView public_key);

  static std::expected<PrivateKey, ZSMRError> generate_private_key_ecc();
  // PKCS#8 PrivateKeyInfo DER of a new key.
  static std::expected<SecretBytes, ZSMRError> generate_private_key_der();
  // Padded base64 (either alphabet) of a PKCS#8 DER P-256 key.
  static std::expected<PrivateKey, ZSMRError> der_base64_private_key_to_private_key(std::string_view text);
  static std::expected<Bytes, ZSMRError> extract_public_key_bytes(std::string_view text);

  // Deterministic (RFC 6979, HMAC-SHA-256) ECDSA over SHA-256, DER encoded.
  // The key is taken over and wiped. Fails only when the library itself fails.
  static std::expected<Bytes, ZSMRError> sign_data(ByteView message, PrivateKey key);
  // True, or the error saying why the check failed; never false.
  static std::expected<bool, ZSMRError> validate_signature(ByteView message, ByteView signature, ByteView public_point);

  static SecretBytes generate_random_bytes(std::size_t count);

  static std::string bytes_to_url_safe_str(ByteView bytes);
  // Either alphabet, no padding, at least 8 decoded bytes.
  static std::expected<SecretBytes, ZSMRError> url_safe_str_to_bytes(std::string_view text);
  // As above after dropping trailing "=".
  static std::expected<SecretBytes, ZSMRError> url_safe_str_to_bytes_trim_padding(std::string_view text);
  static std::expected<BigUint, ZSMRError> bytes_to_int(ByteView bytes);
  static std::expected<BigUint, ZSMRError> url_safe_str_to_int(std::string_view text);
};

// While one is alive on a thread, the GCM openings there keep their cipher
// contexts keyed between calls (for the last two keys), so a fetch opening a
// thousand record keys under one application key sets that key up once. The
// contexts are reset, wiping their key schedules, when the outermost ends.
class KeptGcmKeys {
 public:
  KeptGcmKeys();
  ~KeptGcmKeys();
  KeptGcmKeys(const KeptGcmKeys&) = delete;
  KeptGcmKeys& operator=(const KeptGcmKeys&) = delete;
};

// PKCS#7: appends p bytes of value p, 1 <= p <= block. `block` must be 1..255.
SecretBytes pad_data(ByteView data, std::size_t block);
SecretBytes pad_data(ByteView data);  // block 16
std::expected<SecretBytes, ZSMRError> unpad_data(ByteView data);

}  // namespace zevrin_secrets_manager_core::crypto
