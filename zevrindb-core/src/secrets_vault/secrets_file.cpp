#include <climits>
#include <cstring>
#include <memory>
#include <ostream>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "secrets_vault/atomic_file.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/secrets_vault/secrets_vault.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::core {

namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'D', 'B', '1'};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kHeaderSize = sizeof(kMagic) + kNonceSize;
constexpr std::size_t kTagSize = 16;

// Overwrites a buffer's whole allocation when the scope ends, whatever path leaves it.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (buffer_.capacity() > 0) OPENSSL_cleanse(buffer_.data(), buffer_.capacity());
  }

 private:
  Buffer& buffer_;
};

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// EVP takes int lengths; feed larger buffers in pieces.
template <typename Update>
bool update_in_pieces(Update update, EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t piece = std::min(size, kPiece);
    int produced = 0;
    if (update(ctx, out, &produced, in, static_cast<int>(piece)) != 1) return false;
    out += produced;
    in += piece;
    size -= piece;
  }
  return true;
}

// Encrypts `plaintext` into `out` (same length) and writes the tag.
bool seal(const MasterKeyBytes& key, std::span<const std::uint8_t, kHeaderSize> header,
          std::span<const std::uint8_t> plaintext, std::uint8_t* out, std::uint8_t* tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.expose_secret().data(), header.data() + sizeof(kMagic)) ==
             1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &len, header.data(), kHeaderSize) == 1 &&
         update_in_pieces(EVP_EncryptUpdate, ctx.get(), out, plaintext.data(), plaintext.size()) &&
         EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

// Decrypts `ciphertext` into `out` (same length) and checks the tag.
bool open_sealed(const MasterKeyBytes& key, std::span<const std::uint8_t> header,
                 std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag, std::uint8_t* out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::uint8_t tag_copy[kTagSize];
  std::memcpy(tag_copy, tag.data(), kTagSize);
  return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.expose_secret().data(), header.data() + sizeof(kMagic)) ==
             1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, header.data(), kHeaderSize) == 1 &&
         update_in_pieces(EVP_DecryptUpdate, ctx.get(), out, ciphertext.data(), ciphertext.size()) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag_copy) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &len) == 1;
}

void write_secrets(json::Writer& w, const SecretsMap& secrets) {
  w.begin_object();
  for (const auto& [name, value] : secrets) {
    w.key(name);
    w.string(value.expose_secret());
  }
  w.end_object();
}

struct SecretsPayload {
  SecretsMap secrets;
};

void read_json(json::Reader& r, SecretsPayload& payload) {
  if (r.peek() != json::ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  while (auto key = r.next_key()) {
    std::string name(*key);
    SecretString value;
    read_json(r, value);
    payload.secrets.insert_or_assign(std::move(name), std::move(value));
  }
}

}  // namespace

std::string SecretsVaultError::message() const {
  switch (kind_) {
    case Kind::InvalidFormat:
      return "Invalid secrets-vault file format";
    case Kind::DecryptionFailed:
      return "Decryption failed \u2014 wrong master key or corrupted file";
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Payload:
      return "Vault payload (de)serialisation failed: " + detail_;
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const SecretsVaultError& error) { return os << error.message(); }

std::expected<void, SecretsVaultError> SecretsVault::save(const MasterKeyBytes& key) const {
  // The reader refuses text that is not UTF-8, so such a file could never be opened again.
  for (const auto& [name, value] : secrets) {
    if (!is_valid_utf8(name)) return std::unexpected(SecretsVaultError::payload("a secret name is not valid UTF-8"));
    if (!is_valid_utf8(value.expose_secret())) {
      return std::unexpected(SecretsVaultError::payload("a secret value is not valid UTF-8"));
    }
  }

  // Sized up front so that no reallocation leaves a stray copy of the secrets.
  json_len::Counter counter;
  write_secrets(counter, secrets);
  std::string plaintext;
  WipeOnExit wipe_plaintext(plaintext);
  plaintext.reserve(counter.count());
  json::TextWriter writer(plaintext);
  write_secrets(writer, secrets);

  std::vector<std::uint8_t> file(kHeaderSize + plaintext.size() + kTagSize);
  std::memcpy(file.data(), kMagic, sizeof(kMagic));
  if (RAND_bytes(file.data() + sizeof(kMagic), kNonceSize) != 1) {
    return std::unexpected(SecretsVaultError::invalid_format());
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
  if (!seal(key, std::span<const std::uint8_t, kHeaderSize>(file.data(), kHeaderSize), bytes, file.data() + kHeaderSize,
            file.data() + kHeaderSize + plaintext.size())) {
    return std::unexpected(SecretsVaultError::decryption_failed());
  }

  if (auto written = atomic_file::write(path, file); !written) {
    return std::unexpected(SecretsVaultError::io(std::move(written.error())));
  }
  return {};
}

void SecretsVault::delete_(std::string_view name) {
  if (auto it = secrets.find(name); it != secrets.end()) secrets.erase(it);
}

std::expected<SecretsMap, SecretsVaultError> decrypt(std::span<const std::uint8_t> content, const MasterKeyBytes& key) {
  if (content.size() < kHeaderSize + kTagSize || std::memcmp(content.data(), kMagic, sizeof(kMagic)) != 0) {
    return std::unexpected(SecretsVaultError::invalid_format());
  }
  const auto header = content.first(kHeaderSize);
  const auto ciphertext = content.subspan(kHeaderSize, content.size() - kHeaderSize - kTagSize);
  const auto tag = content.last(kTagSize);

  std::string plaintext(ciphertext.size(), '\0');
  WipeOnExit wipe_plaintext(plaintext);
  if (!open_sealed(key, header, ciphertext, tag, reinterpret_cast<std::uint8_t*>(plaintext.data()))) {
    return std::unexpected(SecretsVaultError::decryption_failed());
  }
  auto payload = json::from_text<SecretsPayload>(plaintext);
  if (!payload) return std::unexpected(SecretsVaultError::payload(payload.error().with_path()));
  return std::move(payload->secrets);
}

}  // namespace zevrindb::core
