#pragma once

// The shared, lockable holder of the unlocked secrets file. The desktop shell
// makes one at start and hands `adapter()` to the engine as its SecretStore;
// every copy of a LockableVault (and the adapter) sees the same state. The
// key lives in memory only while unlocked; locking or dropping the last copy
// wipes it and every value.
//
// One blocking reader-writer lock guards the state. `set_secret` and
// `delete_secret` hold it exclusively while the file is written and renamed,
// so saves never interleave and the last completed save holds the last
// state. `unlock` reads and decrypts before taking the lock. Callers on an
// asynchronous run time accept the short block or use a blocking worker.
//
// If an exception leaves a writer's critical section the state may be half
// changed, so the vault is marked poisoned: every later call ends its own
// operation with VaultLockPoisoned ("LockableVault lock poisoned"; the
// adapter returns it as Internal) and touches nothing.

#include <expected>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "zevrindb/core/secrets_vault/master_key.hpp"
#include "zevrindb/core/secrets_vault/secrets_vault.hpp"
#include "zevrindb/core/traits/secret_store.hpp"

namespace zevrindb::core {

class VaultLockPoisoned : public std::runtime_error {
 public:
  VaultLockPoisoned() : std::runtime_error("LockableVault lock poisoned") {}
};

struct UnlockedState {
  SecretsVault vault;
  MasterKeyBytes key;
};

class LockableVault {
 public:
  // A new, locked vault.
  LockableVault();

  // Opens the file at `path` with `key` and holds both. A missing file opens
  // empty and nothing is written until the first change. On failure the
  // vault keeps the state it had and `key` is wiped; the caller must fetch
  // the key again.
  std::expected<void, SecretsVaultError> unlock(std::filesystem::path path, MasterKeyBytes key) const;
  // Forgets the unlocked state; nothing when already locked.
  void lock() const;
  bool is_locked() const;
  // A VaultBackedSecretStore over a copy of this vault.
  std::shared_ptr<SecretStore> adapter() const;

 private:
  friend class VaultBackedSecretStore;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Every operation fails with Locked while the vault is locked. `set_secret`
// and `delete_secret` save the whole file; a failed save is Internal
// "secrets vault save: {error}" and the change stays in memory.
class VaultBackedSecretStore final : public SecretStore {
 public:
  explicit VaultBackedSecretStore(LockableVault vault) : vault_(std::move(vault)) {}

  std::expected<std::optional<SecretString>, ZevrinDbError> get_secret(std::string_view name) const override;
  std::expected<void, ZevrinDbError> set_secret(std::string_view name, const SecretString& value) override;
  std::expected<void, ZevrinDbError> delete_secret(std::string_view name) override;

 private:
  LockableVault vault_;
};

}  // namespace zevrindb::core
