#pragma once

// The local secrets file: named secrets (connection passwords, AI provider
// keys) sealed with AES-256-GCM under a 32-byte master key.
//
// File layout, written whole on every save:
//   offset 0       4 bytes   "ZDB1"
//   offset 4      12 bytes   nonce, drawn anew on every save
//   offset 16      n bytes   ciphertext of the plaintext (n = its length)
//   offset 16+n   16 bytes   GCM tag
// The additional authenticated data is the 16-byte header (magic + nonce).
// The plaintext is a compact UTF-8 JSON object of name -> secret text ("{}"
// when empty). A file shorter than 32 bytes or with another magic is not a
// secrets file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/secrets_vault/master_key.hpp"

namespace zevrindb::core {

class SecretsVaultError {
 public:
  enum class Kind : std::uint8_t { InvalidFormat, DecryptionFailed, Io, Payload };

  static SecretsVaultError invalid_format() { return {Kind::InvalidFormat, {}}; }
  static SecretsVaultError decryption_failed() { return {Kind::DecryptionFailed, {}}; }
  // `text`: the I/O error's own text.
  static SecretsVaultError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // `text`: the JSON reader's or writer's message.
  static SecretsVaultError payload(std::string text) { return {Kind::Payload, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "Invalid secrets-vault file format", "Decryption failed — wrong master
  // key or corrupted file", "I/O error: {}", "Vault payload
  // (de)serialisation failed: {}".
  std::string message() const;

  friend bool operator==(const SecretsVaultError&, const SecretsVaultError&) = default;

 private:
  SecretsVaultError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

std::ostream& operator<<(std::ostream& os, const SecretsVaultError& error);

struct SecretNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Secret name -> value; every value wipes itself when dropped.
using SecretsMap = std::unordered_map<std::string, SecretString, SecretNameHash, std::equal_to<>>;

struct SecretsVault {
  std::filesystem::path path;
  SecretsMap secrets;

  // Writes the whole file: into a fresh ".tmp??????" file (mode 0600) in the
  // same folder, flushed to the device, then renamed over `path`, so a reader
  // sees the old or the new file and never a part. A failure removes the
  // temporary file and leaves the old file untouched. Creates missing folders.
  // Errors: Payload (a name or value that is not UTF-8 and could not be read
  // back), InvalidFormat (the random source failed), DecryptionFailed (the
  // cipher failed), Io.
  std::expected<void, SecretsVaultError> save(const MasterKeyBytes& key) const;
  // Removes the secret, wiping its value; no effect when absent.
  void delete_(std::string_view name);
};

// Opens the content of a secrets file. Errors: InvalidFormat (short or wrong
// magic), DecryptionFailed (wrong key or any altered byte), Payload (not a
// JSON object of strings). The decrypted text is wiped on every path.
std::expected<SecretsMap, SecretsVaultError> decrypt(std::span<const std::uint8_t> content, const MasterKeyBytes& key);

}  // namespace zevrindb::core
