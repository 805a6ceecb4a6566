#pragma once

// The master key, the lock and unlock of the local secrets vault, and the
// copy of legacy keychain entries into the secret store.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"
#include "zevrindb/sdk/legacy_migration.hpp"

namespace zevrindb::sdk {

class MasterKey : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The master-key store's answer; false without one.
  bool has_biometric() const;
  // Whether the lockable vault holds no unlocked state; false without one.
  bool is_locked() const;

  // Whether the master-key store holds a key, asked without a prompt; false
  // without a store.
  Result<bool> master_key_exists();
  // First launch: a new key into the master-key store, then the vault opened
  // with it (a missing secrets file opens empty). Makes no key while a
  // secrets file exists: that file was sealed with a key that is now
  // missing, and only putting that key back opens it, so the call fails with
  // kOrphanedSecretsFile. Nothing without a store, a vault and a path.
  Result<void> initialize_master_key();
  // Opens the vault with the stored key once the owner confirmed the prompt
  // showing `reason`. Serialised: a second call waits for the first and,
  // finding the vault open, asks nothing. Nothing without a store, a vault
  // and a path.
  Result<void> unlock(std::string reason);
  // Why the saved secrets could not be opened by the last unlock or key
  // set-up (a secrets file or keychain item that does not read), until one
  // succeeds; such failures answer SecretsUnreadable.
  std::optional<std::string> unlock_failure() const;
  // Copies the "shared" namespace's legacy keychain entries (saved-connection
  // passwords, vault configurations, AI API keys) from `legacy` (null: the
  // engine's legacy store) into the secret store. An entry the secret store
  // already holds is skipped unread, so a run repeated after errors never
  // reverts a newer value. Locked while the vault is locked; an empty report
  // without a secret store or a repository.
  Result<MigrationReport> migrate_legacy_keychain(std::shared_ptr<core::SecretStore> legacy);

  static constexpr std::string_view kOrphanedSecretsFile =
      "secrets file exists but no master key is stored — put the old master-key item back to open it, or use "
      "the factory reset to start over";

  // Locks the local secrets vault (nothing without one; an already locked
  // vault is left as it is). MCP may first keep, within 2 s, the passwords
  // it serves while locked. Closes no session, writes nothing to storage,
  // never fails; the vault ends locked on every path, also when the
  // operation is abandoned.
  boost::asio::awaitable<void> lock();

 private:
  core::ZevrinDbError record_unlock_failure(std::string reason);
};

template <>
MasterKey& service_of<MasterKey>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
