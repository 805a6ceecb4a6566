#pragma once

// One installation of the desktop program for the start-up tests: a data
// directory, a keychain back end (with failures that a test can switch on),
// the scripted owner prompt and the settings repository. Each `start` builds
// what a new process builds (a locked vault, the stores, the engine) and runs
// the start-up secrets steps.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/desktop/biometric_master_key_store.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/desktop/keychain_secret_store.hpp"
#include "zevrindb/desktop/scripted_owner_prompt.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::desktop::testing {

struct StartupBackend {
  std::string name;
  std::function<std::shared_ptr<os_keychain::KeychainAccess>(const std::filesystem::path& data_dir)> make;
};

// Passes every call through, except the kinds of call switched to fail with
// a platform failure: failures a working keychain does not produce on demand.
class SwitchableKeychain final : public os_keychain::KeychainAccess {
 public:
  explicit SwitchableKeychain(std::shared_ptr<os_keychain::KeychainAccess> inner) : inner_(std::move(inner)) {}

  os_keychain::KeychainResult<std::unique_ptr<os_keychain::KeychainEntry>> open(std::string_view service,
                                                                                std::string_view account) override;
  os_keychain::KeychainResult<std::size_t> remove_service(std::string_view service) override {
    return inner_->remove_service(service);
  }

  bool fail_add = false;
  bool fail_exists = false;

 private:
  std::shared_ptr<os_keychain::KeychainAccess> inner_;
};

class StartupWorld {
 public:
  StartupWorld(const StartupBackend& backend, std::string service);
  ~StartupWorld();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path secrets_path() const { return data_dir_ / "secrets.enc"; }
  std::filesystem::path marker_path() const;

  // A new process: a locked vault, the stores and an engine over them.
  std::shared_ptr<sdk::ZevrinDb> boot();
  // boot() and the start-up secrets steps, to their end; returns the lines
  // they logged under "zevrindb_desktop" as "LEVEL message".
  std::vector<std::string> start();
  bool locked() const { return vault_.is_locked(); }

  // The vault's value under `key` (the vault must be open).
  std::optional<std::string> vault_value(const std::string& key) const;
  void set_vault_value(const std::string& key, const std::string& value);

  // The keychain as the program files it.
  KeychainSecretStore legacy_store() const { return KeychainSecretStore(keychain_, service_); }
  void put_keychain_raw(std::string_view account, std::string_view bytes) const;
  bool master_key_stored() const;
  // A secrets file holding `secrets`, sealed with `key`.
  void write_secrets_file(const core::MasterKeyBytes& key,
                          const std::vector<std::pair<std::string, std::string>>& secrets);

  // Adds to the "shared" profile.
  void edit_profile(std::function<void(core::Profile&)> edit);

  std::shared_ptr<ScriptedOwnerPrompt> prompt = std::make_shared<ScriptedOwnerPrompt>();
  std::chrono::milliseconds prompt_deadline{std::chrono::seconds(60)};
  std::shared_ptr<SwitchableKeychain> keychain() const { return keychain_; }

 private:
  zevrindb::testing::TempDir dir_;
  std::filesystem::path data_dir_;
  std::string service_;
  std::shared_ptr<SwitchableKeychain> keychain_;
  std::shared_ptr<sdk::StorageRepository> repo_;
  core::LockableVault vault_;
  std::shared_ptr<sdk::ZevrinDb> engine_;
};

// A fixed master key, different for each `seed`.
core::MasterKeyBytes test_key(std::uint8_t seed);
std::string key_text(const core::MasterKeyBytes& key);

// "WARN " + the step's warning around the debug rendering of `error`.
std::string line(std::string_view level, std::string_view message);

}  // namespace zevrindb::desktop::testing
