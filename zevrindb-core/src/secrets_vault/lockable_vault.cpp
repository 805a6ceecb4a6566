#include "zevrindb/core/secrets_vault/lockable_vault.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "secrets_vault/atomic_file.hpp"
#include "secrets_vault/writer_fault.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::core {

struct LockableVault::Shared {
  std::shared_mutex mutex;
  std::optional<UnlockedState> state;  // none: locked
  bool poisoned = false;               // guarded by `mutex`

  template <typename Work>
  auto read(Work&& work) {
    std::shared_lock guard(mutex);
    if (poisoned) throw VaultLockPoisoned();
    return work(std::as_const(state));
  }

  // An exception out of `work` may leave the state half changed: poison it.
  template <typename Work>
  auto write(Work&& work) {
    std::unique_lock guard(mutex);
    if (poisoned) throw VaultLockPoisoned();
    try {
      return work(state);
    } catch (...) {
      poisoned = true;
      throw;
    }
  }
};

namespace {

using StoreResult = std::expected<void, ZevrinDbError>;

StoreResult save_state(const UnlockedState& state) {
  if (auto saved = state.vault.save(state.key); !saved) {
    return std::unexpected(ZevrinDbError::internal("secrets vault save: " + saved.error().message()));
  }
  return {};
}

void run_writer_fault() {
  if (auto fault = secrets_vault_detail::writer_fault.load()) fault();
}

// Converts the poisoned-lock exception at the SecretStore edge.
template <typename Operation>
auto poison_as_error(Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const VaultLockPoisoned& poisoned) {
    return std::unexpected(ZevrinDbError::internal(poisoned.what()));
  }
}

}  // namespace

LockableVault::LockableVault() : shared_(std::make_shared<Shared>()) {}

std::expected<void, SecretsVaultError> LockableVault::unlock(std::filesystem::path path, MasterKeyBytes key) const {
  // `key` is wiped by its destructor on every early return. The file is read
  // under the lock: read before a save of an already unlocked vault and put in
  // place after it, it would bring older secrets back into memory, and the
  // next save would write them over the newer file.
  return shared_->write([&](std::optional<UnlockedState>& state) -> std::expected<void, SecretsVaultError> {
    auto content = atomic_file::read_if_exists(path);
    if (!content) return std::unexpected(SecretsVaultError::io(std::move(content.error())));
    SecretsMap secrets;
    // GCC 12 at -O2 takes the error text the expected frees for a non-heap object (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    if (*content) {
      auto opened = decrypt(**content, key);
      if (!opened) return std::unexpected(std::move(opened.error()));
      secrets = std::move(*opened);
    }
#pragma GCC diagnostic pop
    state.reset();
    state.emplace(UnlockedState{SecretsVault{std::move(path), std::move(secrets)}, std::move(key)});
    return {};
  });
}

void LockableVault::lock() const {
  shared_->write([](std::optional<UnlockedState>& state) { state.reset(); });
}

bool LockableVault::is_locked() const {
  return shared_->read([](const std::optional<UnlockedState>& state) { return !state.has_value(); });
}

std::shared_ptr<SecretStore> LockableVault::adapter() const { return std::make_shared<VaultBackedSecretStore>(*this); }

std::expected<std::optional<SecretString>, ZevrinDbError> VaultBackedSecretStore::get_secret(
    std::string_view name) const {
  return poison_as_error([&]() -> std::expected<std::optional<SecretString>, ZevrinDbError> {
    return vault_.shared_->read(
        [&](const std::optional<UnlockedState>& state) -> std::expected<std::optional<SecretString>, ZevrinDbError> {
          if (!state) return std::unexpected(ZevrinDbError(errors::Locked{}));
          const auto& secrets = state->vault.secrets;
          if (auto it = secrets.find(name); it != secrets.end()) return it->second;
          return std::optional<SecretString>();
        });
  });
}

std::expected<void, ZevrinDbError> VaultBackedSecretStore::set_secret(std::string_view name,
                                                                      const SecretString& value) {
  return poison_as_error([&] {
    return vault_.shared_->write([&](std::optional<UnlockedState>& state) -> StoreResult {
      if (!state) return std::unexpected(ZevrinDbError(errors::Locked{}));
      // Kept out of memory: a value the file cannot hold would fail every later save.
      if (!is_valid_utf8(name) || !is_valid_utf8(value.expose_secret())) {
        return std::unexpected(
            ZevrinDbError::internal("secrets vault save: " +
                                    SecretsVaultError::payload("a secret name or value is not valid UTF-8").message()));
      }
      auto& secrets = state->vault.secrets;
      if (auto it = secrets.find(name); it != secrets.end()) {
        it->second = value;
      } else {
        secrets.emplace(std::string(name), value);
      }
      run_writer_fault();
      return save_state(*state);
    });
  });
}

std::expected<void, ZevrinDbError> VaultBackedSecretStore::delete_secret(std::string_view name) {
  return poison_as_error([&] {
    return vault_.shared_->write([&](std::optional<UnlockedState>& state) -> StoreResult {
      if (!state) return std::unexpected(ZevrinDbError(errors::Locked{}));
      state->vault.delete_(name);
      run_writer_fault();
      return save_state(*state);
    });
  });
}

}  // namespace zevrindb::core
