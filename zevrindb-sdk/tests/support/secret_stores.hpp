#pragma once

// The real encrypted secrets file under a fixed key, and a wrapper that
// injects secret-store failures.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {

// An unlocked secrets file in a temporary folder.
class SecretsFile {
 public:
  SecretsFile();

  core::SecretStore& store() { return *store_; }
  const std::shared_ptr<core::SecretStore>& shared() const { return store_; }
  void lock() { vault_.lock(); }
  void unlock();
  // The value under `key` read back through a fresh store over the same
  // file, or none.
  std::optional<std::string> stored(const std::string& key) const;

 private:
  zevrindb::testing::TempDir dir_;
  core::LockableVault vault_;
  std::shared_ptr<core::SecretStore> store_;
};

// Passes every call to the inner store, recording "get KEY", "set KEY" or
// "delete KEY", and fails the calls that a rule names with Internal
// "injected secret-store failure".
class FaultySecretStore final : public core::SecretStore {
 public:
  explicit FaultySecretStore(std::shared_ptr<core::SecretStore> inner) : inner_(std::move(inner)) {}

  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override;
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override;
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override;

  // op: "get", "set" or "delete"; the rule matches keys containing `key_part`.
  void fail(std::string op, std::string key_part);
  std::vector<std::string> calls() const;

 private:
  std::optional<core::ZevrinDbError> check(std::string_view op, std::string_view name) const;

  std::shared_ptr<core::SecretStore> inner_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> rules_;
  mutable std::vector<std::string> calls_;
};

}  // namespace zevrindb::sdk::testing
