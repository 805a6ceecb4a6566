#include "zevrindb/auth/auth_mode.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "gunzip.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {
namespace {

namespace base64 = core::base64;
namespace logging = core::logging;
using core::SecretString;
using core::ZevrinDbError;

constexpr std::string_view kAuthModeLogTarget = "zevrindb_auth::auth_mode";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Credentials are a few hundred bytes; the bound only stops a gzip bomb.
constexpr std::size_t kInflateLimit = 1 << 20;

ZevrinDbError auth_error(std::string message) { return core::errors::Auth{std::move(message)}; }

ZevrinDbError not_base64(std::string_view event, const std::string& error) {
  logging::debug(kAuthModeLogTarget, event, {logging::field("error", error)});
  return auth_error("Invalid connection, please try to reconnect");
}

std::expected<CredentialPayload, ZevrinDbError> read_payload(std::string_view json_text) {
  auto payload = core::json::from_text<CredentialPayload>(json_text);
  if (!payload) return std::unexpected(auth_error("Invalid credentials JSON: " + payload.error().message));
  return std::move(*payload);
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

// The plaintext of nonce || ciphertext || tag, or none when the tag fails.
std::optional<SecretString> open_sealed(const SecretString& key, std::string_view sealed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::string_view ciphertext = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(ciphertext.size() + kTagBytes, '\0');
  int written = 0;
  int tail = 0;
  const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                                     reinterpret_cast<const unsigned char*>(key.expose_secret().data()), bytes) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                                    bytes + kNonceBytes, static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                      const_cast<unsigned char*>(bytes + sealed.size() - kTagBytes)) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) == 1;
  std::optional<SecretString> result;
  if (ok) result = SecretString(std::string_view(plain.data(), static_cast<std::size_t>(written + tail)));
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

std::expected<CredentialPayload, ZevrinDbError> decode_plain(std::string_view blob) {
  auto json_text = base64::decode(blob, base64::Alphabet::Standard, base64::Padding::Required);
  if (!json_text) {
    return std::unexpected(not_base64("url-login: standard base64 decode failed (Plain mode)", json_text.error()));
  }
  return read_payload(json_text->expose_secret());
}

std::expected<CredentialPayload, ZevrinDbError> decode_symmetric(const SecretString& key_text, std::string_view blob) {
  // The key is decoded afresh each time and wiped when `key` goes.
  auto key = AuthMode::decode_key(key_text.expose_secret());
  if (!key) return std::unexpected(std::move(key.error()));
  auto sealed = base64::decode(blob, base64::Alphabet::UrlSafe, base64::Padding::Forbidden);
  if (!sealed) {
    return std::unexpected(not_base64("url-login: url-safe base64 decode failed (Symmetric mode)", sealed.error()));
  }
  if (sealed->size() < kNonceBytes + kTagBytes) return std::unexpected(auth_error("Encrypted data too short"));
  auto plain = open_sealed(*key, sealed->expose_secret());
  if (!plain) return std::unexpected(auth_error("Decryption failed \u2014 invalid key or tampered data"));
  const std::string_view text = plain->expose_secret();
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b) {
    auto inflated = gunzip(text, kInflateLimit);
    if (!inflated) return std::unexpected(auth_error("Failed to decompress credentials: " + inflated.error()));
    return read_payload(inflated->expose_secret());
  }
  return read_payload(text);
}

}  // namespace

std::string_view AuthMode::name() const noexcept {
  if (is<Symmetric>()) return "symmetric";
  if (is<Handoff>()) return "handoff";
  return "plain";
}

std::expected<SecretString, ZevrinDbError> AuthMode::decode_key(std::string_view key_text) {
  auto key = base64::decode(key_text, base64::Alphabet::Standard, base64::Padding::Required);
  if (!key) return std::unexpected(auth_error("Invalid key encoding: " + key.error()));
  if (key->size() != kKeyBytes) {
    return std::unexpected(auth_error(fmt::format("AES key must be 32 bytes, got {}", key->size())));
  }
  return std::move(*key);
}

std::expected<CredentialPayload, ZevrinDbError> AuthMode::decode_credentials(std::string_view blob) const {
  if (const auto* symmetric = get_if<Symmetric>()) return decode_symmetric(symmetric->key_text, blob);
  if (is<Handoff>()) return std::unexpected(auth_error("Handoff mode uses token exchange, not URL credentials"));
  return decode_plain(blob);
}

}  // namespace zevrindb::auth
