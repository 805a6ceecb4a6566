// AES-256-GCM and AES-256-CBC envelopes, PKCS#7 padding and record data.

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/evp.h>

#include "crypto/ossl.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::crypto {
namespace {

using detail::CipherCtx;

constexpr char kInvalidKeySize[] = "Invalid key size";
// OpenSSL says nothing more specific than "the final block failed", so the text is ours.
constexpr char kAuthenticationFailed[] = "message authentication failed";

// The cipher fetched once: a legacy EVP_aes_256_*() handle makes every
// initialisation look the implementation up again.
const EVP_CIPHER* fetched(bool gcm) {
  static const EVP_CIPHER* const kGcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  static const EVP_CIPHER* const kCbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  const EVP_CIPHER* cipher = gcm ? kGcm : kCbc;
  return cipher != nullptr ? cipher : (gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc());
}

// EVP takes int lengths; large inputs go through in slices.
bool update_sliced(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out, std::size_t& written) {
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  written = 0;
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t n = std::min(kSlice, in.size() - done);
    int out_len = 0;
    if (EVP_CipherUpdate(ctx, out + written, &out_len, in.data() + done, static_cast<int>(n)) != 1) return false;
    written += static_cast<std::size_t>(out_len);
    done += n;
  }
  return true;
}

// The contexts a KeptGcmKeys keeps keyed on its thread, each with a copy of
// its key to recognise it by.
struct KeptContext {
  CipherCtx ctx;
  std::array<std::uint8_t, kAesKeySize> key{};
  bool keyed = false;
  std::uint64_t last_use = 0;

  void forget() {
    if (ctx) EVP_CIPHER_CTX_reset(ctx.get());
    secure_wipe(key.data(), key.size());
    keyed = false;
  }
};

struct KeptContexts {
  int depth = 0;
  std::uint64_t clock = 0;
  std::array<KeptContext, 2> slots;
};

thread_local KeptContexts kept;

// Equality of two keys in a time that does not depend on where they differ.
bool same_key(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < kAesKeySize; i += sizeof(std::uint64_t)) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    diff |= x ^ y;
  }
  return diff == 0;
}

// A GCM opening through the kept contexts: a known key needs only its nonce set.
bool open_kept(ByteView key, const std::uint8_t* iv, ByteView in, std::uint8_t* out, std::uint8_t* tag) {
  if (key.size() != kAesKeySize) return false;
  KeptContext* slot = nullptr;
  for (auto& candidate : kept.slots) {
    if (candidate.keyed && same_key(candidate.key.data(), key.data())) slot = &candidate;
  }
  bool ok = true;
  if (slot != nullptr) {
    ok = EVP_CipherInit_ex(slot->ctx.get(), nullptr, nullptr, nullptr, iv, 0) == 1;
  } else {
    slot = &*std::ranges::min_element(kept.slots, {}, &KeptContext::last_use);
    if (!slot->ctx) slot->ctx.reset(EVP_CIPHER_CTX_new());
    // Re-keying keeps the context's cipher state allocated; only the key changes.
    ok = slot->ctx && EVP_CipherInit_ex(slot->ctx.get(), fetched(true), nullptr, key.data(), iv, 0) == 1;
    if (ok) {
      std::memcpy(slot->key.data(), key.data(), kAesKeySize);
      slot->keyed = true;
    }
  }
  slot->last_use = ++kept.clock;
  std::size_t written = 0;
  int final_len = 0;
  ok = ok && update_sliced(slot->ctx.get(), in, out, written) &&
       EVP_CIPHER_CTX_ctrl(slot->ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
       EVP_CipherFinal_ex(slot->ctx.get(), out + written, &final_len) == 1;
  if (!ok) {
    slot->forget();
    detail::clear_errors();
  }
  return ok;
}

// One AES-256 pass over `in` into `out`. For GCM `tag` is where the tag is
// written (encryption) or read from (decryption); CBC runs without padding,
// which the callers handle themselves. Each thread keeps one context; it is
// reset after every pass, which wipes the key schedule (GCM openings under a
// KeptGcmKeys go through the kept contexts instead).
bool crypt(bool encrypt, ByteView key, const std::uint8_t* iv, ByteView in, std::uint8_t* out, std::uint8_t* tag) {
  if (!encrypt && tag != nullptr && kept.depth > 0) return open_kept(key, iv, in, out, tag);
  thread_local CipherCtx ctx(EVP_CIPHER_CTX_new());
  struct ResetOnExit {
    EVP_CIPHER_CTX* ctx;
    ~ResetOnExit() {
      if (ctx != nullptr) EVP_CIPHER_CTX_reset(ctx);
    }
  } reset{ctx.get()};
  const bool gcm = tag != nullptr;
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), fetched(gcm), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            (gcm || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1);
  std::size_t written = 0;
  ok = ok && update_sliced(ctx.get(), in, out, written);
  int final_len = 0;
  ok = ok && (encrypt || !gcm || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1) &&
       EVP_CipherFinal_ex(ctx.get(), out + written, &final_len) == 1 &&
       (!encrypt || !gcm || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1);
  if (!ok) detail::clear_errors();
  return ok;
}

}  // namespace

KeptGcmKeys::KeptGcmKeys() { ++kept.depth; }

KeptGcmKeys::~KeptGcmKeys() {
  if (--kept.depth > 0) return;
  for (auto& slot : kept.slots) slot.forget();
}

std::expected<Bytes, ZSMRError> CryptoUtils::encrypt_aes_gcm(ByteView plaintext, ByteView key) {
  if (key.size() != kAesKeySize) return std::unexpected(custom_error::crypto_error(kInvalidKeySize));
  Bytes out(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  detail::os_random(std::span(out.data(), kGcmNonceSize));

  if (!crypt(true, key, out.data(), plaintext, out.data() + kGcmNonceSize,
             out.data() + kGcmNonceSize + plaintext.size())) {
    return std::unexpected(custom_error::crypto_error("Encryption failed"));
  }
  return out;
}

namespace {

// Opens a GCM envelope (nonce, ciphertext, tag) into a new `Out`.
template <typename Out>
std::expected<Out, ZSMRError> open_gcm(ByteView data, ByteView key) {
  if (key.size() != kAesKeySize) return std::unexpected(custom_error::crypto_error(kInvalidKeySize));
  if (data.size() < kGcmNonceSize)
    return std::unexpected(custom_error::crypto_error("Data too short to contain nonce"));
  if (data.size() < kGcmNonceSize + kGcmTagSize)
    return std::unexpected(custom_error::crypto_error(kAuthenticationFailed));

  const auto nonce = data.first(kGcmNonceSize);
  const auto body = data.subspan(kGcmNonceSize, data.size() - kGcmNonceSize - kGcmTagSize);
  const auto tag = data.last(kGcmTagSize);
  Out out(body.size(), 0);
  std::uint8_t tag_copy[kGcmTagSize];
  std::memcpy(tag_copy, tag.data(), kGcmTagSize);
  if (!crypt(false, key, nonce.data(), body, reinterpret_cast<std::uint8_t*>(out.data()), tag_copy)) {
    return std::unexpected(custom_error::crypto_error(kAuthenticationFailed));
  }
  return out;
}

}  // namespace

std::expected<SecretBytes, ZSMRError> CryptoUtils::decrypt_aes(ByteView data, ByteView key) {
  return open_gcm<SecretBytes>(data, key);
}

std::expected<SecretString, ZSMRError> CryptoUtils::decrypt_record(ByteView data, ByteView key) {
  const std::string_view as_text(reinterpret_cast<const char*>(data.data()), data.size());
  SecretBytes decoded;
  ByteView envelope = data;
  if (!utils::utf8_error(as_text)) {
    auto bytes = utils::base64::decode(as_text, utils::base64::Alphabet::UrlSafe, utils::base64::Padding::RequireNone);
    if (!bytes) return std::unexpected(custom_error::crypto_error("Base64 decode error: " + bytes.error()));
    decoded = std::move(*bytes);
    envelope = decoded;
  }
  return decrypt_record_envelope(envelope, key);
}

std::expected<SecretString, ZSMRError> CryptoUtils::decrypt_record_envelope(ByteView envelope, ByteView key) {
  // Opened straight into the text: no second copy of the plaintext to make and wipe.
  auto plaintext = open_gcm<SecretString>(envelope, key);
  if (!plaintext)
    return std::unexpected(custom_error::crypto_error("AES decryption error: " + plaintext.error().display()));
  if (auto bad = utils::utf8_error(*plaintext))
    return std::unexpected(custom_error::crypto_error("UTF-8 conversion error: " + *bad));
  return plaintext;
}

std::expected<Bytes, ZSMRError> CryptoUtils::encrypt_aes_cbc(ByteView plaintext, ByteView key) {
  if (key.size() != kAesKeySize) return std::unexpected(custom_error::crypto_error(kInvalidKeySize));
  const SecretBytes padded = pad_data(plaintext, kBlockSize);
  Bytes out(kCbcIvSize + padded.size());
  detail::os_random(std::span(out.data(), kCbcIvSize));

  if (!crypt(true, key, out.data(), padded, out.data() + kCbcIvSize, nullptr)) {
    return std::unexpected(custom_error::crypto_error("Encryption failed"));
  }
  return out;
}

std::expected<SecretBytes, ZSMRError> CryptoUtils::decrypt_aes_cbc(ByteView data, ByteView key) {
  if (key.size() != kAesKeySize) return std::unexpected(custom_error::crypto_error(kInvalidKeySize));
  if (data.size() < kCbcIvSize) return std::unexpected(custom_error::crypto_error("Data too short to contain IV"));
  if (data.size() % kBlockSize != 0) return std::unexpected(custom_error::crypto_error("Data is probably not encoded"));

  const auto body = data.subspan(kCbcIvSize);
  SecretBytes out(body.size());
  if (!crypt(false, key, data.data(), body, out.data(), nullptr)) {
    return std::unexpected(custom_error::crypto_error("Decryption failed"));
  }
  return out;
}

SecretBytes pad_data(ByteView data, std::size_t block) {
  if (block == 0 || block > 255) block = kBlockSize;  // a pad length must fit its own byte
  const std::size_t pad = block - data.size() % block;
  SecretBytes out;
  out.reserve(data.size() + pad);
  out.assign(data.begin(), data.end());
  out.insert(out.end(), pad, static_cast<std::uint8_t>(pad));
  return out;
}

SecretBytes pad_data(ByteView data) { return pad_data(data, kBlockSize); }

std::expected<SecretBytes, ZSMRError> unpad_data(ByteView data) {
  if (data.empty()) return std::unexpected(custom_error::crypto_error("Data is empty"));
  const std::size_t pad = data.back();
  if (pad > data.size() || !std::all_of(data.end() - static_cast<std::ptrdiff_t>(pad), data.end(),
                                        [&](std::uint8_t b) { return b == pad; })) {
    return std::unexpected(custom_error::crypto_error("Invalid padding bytes"));
  }
  return SecretBytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(pad));
}

}  // namespace zevrin_secrets_manager_core::crypto
