#pragma once

// An encoder and decoder of the secrets file written from its documented
// layout alone ("ZDB1", 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag;
// the 16-byte header is the additional data), so the tests check the program
// against the format and not against itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

namespace zevrindb::core::gcm_codec {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

inline std::vector<std::uint8_t> encode(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  std::vector<std::uint8_t> out = {'Z', 'D', 'B', '1'};
  // GCC 12 at -O2/-O3 takes libstdc++'s vector::insert into a short vector for an access past its end: a
  // false positive (-Warray-bounds, -Wstringop-overread on the reallocating copy).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  out.insert(out.end(), nonce.begin(), nonce.end());
#pragma GCC diagnostic pop
  out.resize(16 + plaintext.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx, nullptr, &len, out.data(), 16);
  EVP_EncryptUpdate(ctx, out.data() + 16, &len, reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 16 + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 16 + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// None when the file is not one or does not authenticate.
inline std::optional<std::string> decode(const Key& key, const std::vector<std::uint8_t>& file) {
  if (file.size() < 32 || std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "ZDB1") {
    return std::nullopt;
  }
  const std::size_t n = file.size() - 32;
  std::string plaintext(n, '\0');
  std::array<std::uint8_t, 16> tag{};
  std::copy(file.end() - 16, file.end(), tag.begin());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), file.data() + 4) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, file.data(), 16) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<std::uint8_t*>(plaintext.data()), &len, file.data() + 16,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<std::uint8_t*>(plaintext.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plaintext;
}

}  // namespace zevrindb::core::gcm_codec
