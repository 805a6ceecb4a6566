#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/mcp/failure.hpp"

struct evp_pkey_st;

namespace zevrindb::os_keychain {
class KeychainAccess;
}

// Who the MCP client is, and the key by which it proves to the desktop
// program that it is the client the user approved.
namespace zevrindb::mcp {

inline constexpr std::string_view kPairingAccountPrefix = "pairing-key-p256:";

struct ClientIdentity {
  std::string name;
  std::string version;     // empty when the client's version was unusable
  std::string client_key;  // the name in lower case: what identifies the client

  // An unusable version alone is dropped, never refused.
  static std::expected<ClientIdentity, McpFailure> from_client_info(std::string_view name, std::string_view version);
};

// "pairing-key-p256:" and the client key: one key per client application.
std::string pairing_account(const ClientIdentity& identity);

// Where pairing keys are kept. Blocking; never called on the run time's
// worker threads.
class KeyStore {
 public:
  enum class AddOutcome { Added, AlreadyExists };

  virtual ~KeyStore() = default;
  // None when no item exists for the account.
  virtual std::expected<std::optional<core::SecretString>, McpFailure> get(std::string_view account) = 0;
  // Creates the item. One already in place is never replaced: its owner may
  // be pairing with it right now.
  virtual std::expected<AddOutcome, McpFailure> add(std::string_view account, std::string_view secret) = 0;
};

// The sidecar's own service name, distinct from the desktop program's, so
// that the desktop's factory reset leaves the pairing keys alone.
std::string_view keychain_service() noexcept;

// The keychain access layer under `service`. Adds of every sidecar process
// are serialised through an advisory lock on `lock_path`, so two processes
// that start together for one client end with one key.
class KeychainStore final : public KeyStore {
 public:
  KeychainStore(std::shared_ptr<os_keychain::KeychainAccess> keychain, std::string service,
                std::filesystem::path lock_path);

  std::expected<std::optional<core::SecretString>, McpFailure> get(std::string_view account) override;
  std::expected<AddOutcome, McpFailure> add(std::string_view account, std::string_view secret) override;

 private:
  std::shared_ptr<os_keychain::KeychainAccess> keychain_;
  std::string service_;
  std::filesystem::path lock_path_;
};

// The key store as ZEVRINDB_KEYCHAIN chooses it ("secret-service", the
// default, or "file": a file under `discovery_dir`); the error names a value
// that is neither.
std::expected<std::shared_ptr<KeyStore>, std::string> make_key_store(const std::optional<std::string>& setting,
                                                                     const std::filesystem::path& discovery_dir);

// The client's P-256 key pair. Read-only once built; shareable across tasks.
class PairingIdentity {
 public:
  static constexpr std::size_t kPublicKeyTextLength = 124;

  // Reads the client's key from `store`, or creates and stores one.
  static std::expected<PairingIdentity, McpFailure> load_or_generate(KeyStore& store, const ClientIdentity& client);

  // Base64 of the DER SubjectPublicKeyInfo.
  const std::string& public_key() const noexcept { return public_key_; }
  // The desktop's base64 challenge signed with ECDSA P-256 over SHA-256, as
  // base64 of r and s, 32 bytes each.
  std::expected<std::string, McpFailure> sign_challenge(std::string_view challenge) const;

 private:
  PairingIdentity(std::shared_ptr<evp_pkey_st> key, std::string public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}

  std::shared_ptr<evp_pkey_st> key_;
  std::string public_key_;
};

}  // namespace zevrindb::mcp
