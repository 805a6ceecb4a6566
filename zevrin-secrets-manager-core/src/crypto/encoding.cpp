// Base64 forms, integers and random values of CryptoUtils.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "crypto/ossl.hpp"
#include "utils/base64.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::crypto {
namespace {

// Counted after decoding: 11 unpadded characters give 8 bytes and pass, 10 give 7 and are refused.
constexpr std::size_t kMinimumDecoded = 8;

// Takes both Base64 alphabets by mapping the standard one onto the URL-safe one, so "+/" and "-_"
// decode alike.
std::expected<SecretBytes, ZSMRError> decode_url_safe_min8(std::string_view text) {
  std::string mapped(text);
  std::replace(mapped.begin(), mapped.end(), '+', '-');
  std::replace(mapped.begin(), mapped.end(), '/', '_');
  auto bytes = utils::base64::decode(mapped, utils::base64::Alphabet::UrlSafe, utils::base64::Padding::RequireNone);
  // Wiped before either error return, because the copy may spell out a key.
  secure_wipe(mapped.data(), mapped.size());
  if (!bytes) return std::unexpected(custom_error::decode_error(bytes.error()));
  if (bytes->size() < kMinimumDecoded) return std::unexpected(ZSMRError(ZSMRErrorKind::DecodedBytesTooShort));
  return std::move(*bytes);
}

}  // namespace

// Leading zeros are dropped, so 00 00 01 02 is kept as 01 02; empty or all-zero input leaves an
// empty magnitude, which stands for zero.
BigUint BigUint::from_bytes_be(ByteView bytes) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  BigUint value;
  value.magnitude_.assign(first, bytes.end());
  return value;
}

// An empty magnitude prints as "0"; an empty string means that OpenSSL failed to convert.
std::string BigUint::to_string() const {
  std::unique_ptr<BIGNUM, detail::BnFree> bn(
      BN_bin2bn(magnitude_.data(), static_cast<int>(magnitude_.size()), nullptr));
  char* text = bn ? BN_bn2dec(bn.get()) : nullptr;
  if (text == nullptr) return {};
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

SecretBytes CryptoUtils::generate_random_bytes(std::size_t count) {
  SecretBytes out(count);
  // OpenSSL keeps one generator per thread, seeded from the operating system;
  // should it ever fail, the operating system is asked directly.
  if (count != 0 && RAND_bytes(out.data(), static_cast<int>(std::min<std::size_t>(count, INT32_MAX))) != 1) {
    detail::clear_errors();
    detail::os_random(out);
  } else if (count > INT32_MAX) {
    // RAND_bytes takes an int length, so it filled the first INT32_MAX bytes and the rest come
    // from the operating system.
    detail::os_random(std::span(out).subspan(INT32_MAX));
  }
  return out;
}

std::string CryptoUtils::bytes_to_url_safe_str(ByteView bytes) {
  return utils::base64::encode(bytes, utils::base64::Alphabet::UrlSafe, false);
}

std::expected<SecretBytes, ZSMRError> CryptoUtils::url_safe_str_to_bytes(std::string_view text) {
  return decode_url_safe_min8(text);
}

std::expected<SecretBytes, ZSMRError> CryptoUtils::url_safe_str_to_bytes_trim_padding(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return decode_url_safe_min8(text);
}

// Empty input is refused here because from_bytes_be would turn it into zero.
std::expected<BigUint, ZSMRError> CryptoUtils::bytes_to_int(ByteView bytes) {
  if (bytes.empty()) return std::unexpected(ZSMRError(ZSMRErrorKind::InsufficientBytes, "Input is empty"));
  return BigUint::from_bytes_be(bytes);
}

// Goes through the eight-byte minimum, so a small integer must be encoded with leading zeros to be
// accepted.
std::expected<BigUint, ZSMRError> CryptoUtils::url_safe_str_to_int(std::string_view text) {
  auto bytes = url_safe_str_to_bytes(text);
  if (!bytes) return std::unexpected(bytes.error());
  return bytes_to_int(*bytes);
}

}  // namespace zevrin_secrets_manager_core::crypto
