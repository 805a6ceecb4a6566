#include "tidewire/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace tidewire::crypto {
namespace {

constexpr std::size_t kBlock = 16;
constexpr std::string_view kSpeedyKeySuffix = "AUTH_PBKDF2_SPEEDY_KEY";

struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

Error key_length_error(int bits, std::size_t expected, std::size_t actual) {
  return Error::protocol(fmt::format("AES-{} key must be {} bytes, got {}", bits, expected, actual));
}

// One pass of AES-CBC over whole blocks, padding off.
Result<SecretBytes> aes_cbc(const EVP_CIPHER* cipher, ByteView key, ByteView input, bool encrypt) {
  CipherCtx c;
  const std::uint8_t iv[kBlock] = {};
  SecretBytes out(input.size() + kBlock);
  int written = 0;
  int final_written = 0;
  if (c.ctx == nullptr || EVP_CipherInit_ex(c.ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c.ctx, 0) != 1 ||
      EVP_CipherUpdate(c.ctx, out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(c.ctx, out.data() + written, &final_written) != 1) {
    return fail(Error::protocol("AES-CBC operation failed"));
  }
  return out.prefix(static_cast<std::size_t>(written + final_written));
}

Result<SecretBytes> decrypt(const EVP_CIPHER* cipher, int bits, std::size_t key_length, ByteView key,
                            ByteView ciphertext) {
  if (key.size() != key_length) return fail(key_length_error(bits, key_length, key.size()));
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0) {
    return fail(
        Error::protocol(fmt::format("Ciphertext length must be a multiple of 16 bytes, got {}", ciphertext.size())));
  }
  return aes_cbc(cipher, key, ciphertext, false);
}

// The plaintext grown to whole blocks: PKCS#7, or zeros when not `pkcs7`.
SecretBytes pad(ByteView plaintext, bool pkcs7) {
  const std::size_t rest = plaintext.size() % kBlock;
  const std::size_t fill = pkcs7 ? kBlock - rest : (rest == 0 ? 0 : kBlock - rest);
  SecretBytes padded(plaintext.size() + fill);
  std::copy(plaintext.begin(), plaintext.end(), padded.data());
  for (std::size_t i = plaintext.size(); i < padded.size(); ++i)
    padded[i] = pkcs7 ? static_cast<std::uint8_t>(fill) : 0;
  return padded;
}

Result<Bytes> encrypt(const EVP_CIPHER* cipher, ByteView key, ByteView plaintext, bool pkcs7) {
  auto out = aes_cbc(cipher, key, pad(plaintext, pkcs7).view(), true);
  if (!out) return fail(std::move(out.error()));
  return Bytes(out->view().begin(), out->view().end());
}

// The digest of the concatenated parts.
void digest_into(const EVP_MD* md, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (ByteView part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  EVP_DigestFinal_ex(ctx, out, nullptr);
  EVP_MD_CTX_free(ctx);  // clears the context's state
}

Status require_key_part(const char* verifier, std::size_t needed, ByteView server, ByteView client) {
  if (server.size() < needed || client.size() < needed) {
    return fail(Error::protocol(
        fmt::format("{} session key parts must hold at least {} bytes, got {} from the server and {} from the client",
                    verifier, needed, server.size(), client.size())));
  }
  return {};
}

}  // namespace

Result<SecretBytes> pbkdf2_derive(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length) {
  if (iterations == 0) return fail(Error::protocol("PBKDF2 iteration count must not be 0"));
  SecretBytes out(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()),
                        static_cast<int>(std::min<std::uint32_t>(iterations, 0x7FFFFFFF)), EVP_sha512(),
                        static_cast<int>(length), out.data()) != 1) {
    return fail(Error::protocol("PBKDF2 derivation failed"));
  }
  return out;
}

Result<SecretBytes> decrypt_cbc_192(ByteView key, ByteView ciphertext) {
  return decrypt(EVP_aes_192_cbc(), 192, 24, key, ciphertext);
}

Result<SecretBytes> decrypt_cbc_256(ByteView key, ByteView ciphertext) {
  return decrypt(EVP_aes_256_cbc(), 256, 32, key, ciphertext);
}

Result<Bytes> encrypt_cbc_192(ByteView key, ByteView plaintext) {
  if (key.size() != 24) return fail(key_length_error(192, 24, key.size()));
  return encrypt(EVP_aes_192_cbc(), key, plaintext, true);
}

Result<Bytes> encrypt_cbc_256_internal(ByteView key, ByteView plaintext, bool pkcs7) {
  if (key.size() != 32) return fail(key_length_error(256, 32, key.size()));
  return encrypt(EVP_aes_256_cbc(), key, plaintext, pkcs7);
}

SecretBytes generate_11g_password_hash(ByteView password, ByteView salt) {
  SecretBytes hash(SHA_DIGEST_LENGTH + 4);
  digest_into(EVP_sha1(), {password, salt}, hash.data());
  return hash;
}

Result<SecretBytes> generate_12c_password_key(ByteView password, ByteView salt, std::uint32_t iterations) {
  Bytes speedy_salt(salt.begin(), salt.end());
  speedy_salt.insert(speedy_salt.end(), kSpeedyKeySuffix.begin(), kSpeedyKeySuffix.end());
  return pbkdf2_derive(password, speedy_salt, iterations, 64);
}

Result<SecretBytes> generate_12c_password_hash(ByteView password, ByteView salt, std::uint32_t iterations) {
  auto key = generate_12c_password_key(password, salt, iterations);
  if (!key) return key;
  SecretBytes digest(SHA512_DIGEST_LENGTH);
  digest_into(EVP_sha512(), {key->view(), salt}, digest.data());
  return digest.prefix(32);
}

SecretBytes generate_session_key_part(std::size_t length) {
  SecretBytes part(length);
  // RAND_bytes fails only when the system's entropy source is unusable,
  // which leaves nothing safe to do but stop.
  if (RAND_bytes(part.data(), static_cast<int>(length)) != 1) std::abort();
  return part;
}

Result<SecretBytes> generate_11g_combo_key(ByteView server_part, ByteView client_part) {
  if (auto s = require_key_part("11g", 40, server_part, client_part); !s) return fail(std::move(s.error()));
  SecretBytes mixed(24);
  for (std::size_t i = 0; i < 24; ++i) mixed[i] = client_part[16 + i] ^ server_part[16 + i];
  SecretBytes digests(2 * MD5_DIGEST_LENGTH);
  digest_into(EVP_md5(), {mixed.view().first(16)}, digests.data());
  digest_into(EVP_md5(), {mixed.view().subspan(16)}, digests.data() + MD5_DIGEST_LENGTH);
  return digests.prefix(24);
}

Result<SecretBytes> generate_12c_combo_key(ByteView server_part, ByteView client_part, ByteView csk_salt,
                                           std::uint32_t iterations) {
  if (auto s = require_key_part("12c", 32, server_part, client_part); !s) return fail(std::move(s.error()));
  std::string client_hex = to_hex(client_part.first(32));
  std::string server_hex = to_hex(server_part.first(32));
  SecretBytes text(128);
  std::copy(client_hex.begin(), client_hex.end(), text.data());
  std::copy(server_hex.begin(), server_hex.end(), text.data() + 64);
  // The hex texts are copies of key material too.
  OPENSSL_cleanse(client_hex.data(), client_hex.size());
  OPENSSL_cleanse(server_hex.data(), server_hex.size());
  return pbkdf2_derive(text.view(), csk_salt, iterations, 32);
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::expected<Bytes, std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("odd number of digits"));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      const std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected(fmt::format("invalid character {:?} at position {}", text[at], at));
    }
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace tidewire::crypto
