/*
 * Plays one desktop installation through several program starts. The data directory, the keychain
 * items and the settings repository last as long as the world, while each boot replaces the vault
 * and the engine, as a new process would. Tests arrange the lasting parts, call start, and then
 * check the log lines, the vault and the files. Keychain calls pass through a wrapper whose flags
 * make chosen calls fail.
 */
#include "startup_world.hpp"

#include <array>
#include <cstdint>

#include "support/run_sync.hpp"
#include "zevrindb/desktop/startup_unlock.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::desktop::testing {

namespace {

// Looks at the owner's flags on each call, so a switch thrown after the entry was opened still
// takes effect. It holds the keychain by reference, so the keychain must outlive the entry.
class SwitchableEntry final : public os_keychain::KeychainEntry {
 public:
  SwitchableEntry(std::unique_ptr<os_keychain::KeychainEntry> inner, const SwitchableKeychain& owner)
      : inner_(std::move(inner)), owner_(owner) {}

  os_keychain::KeychainResult<core::SecretString> read() override { return inner_->read(); }
  os_keychain::KeychainResult<void> write(std::string_view bytes) override { return inner_->write(bytes); }
  os_keychain::KeychainResult<void> add(std::string_view bytes) override {
    // Fails before reaching the inner entry, so nothing is stored.
    if (owner_.fail_add) return std::unexpected(os_keychain::KeychainFailure::platform("injected add failure"));
    return inner_->add(bytes);
  }
  os_keychain::KeychainResult<void> remove() override { return inner_->remove(); }
  os_keychain::KeychainResult<bool> exists() override {
    if (owner_.fail_exists)
      return std::unexpected(os_keychain::KeychainFailure::no_storage_access("injected lookup failure"));
    return inner_->exists();
  }

 private:
  std::unique_ptr<os_keychain::KeychainEntry> inner_;
  const SwitchableKeychain& owner_;
};

}  // namespace

os_keychain::KeychainResult<std::unique_ptr<os_keychain::KeychainEntry>> SwitchableKeychain::open(
    std::string_view service, std::string_view account) {
  auto entry = inner_->open(service, account);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Wraps the opened entry so that its later calls pass the failure switches too.
  return std::make_unique<SwitchableEntry>(std::move(*entry), *this);
}

// Members are set in the order of their declaration, so data_dir_ is ready when the back end is
// made from it. The directory itself is created only afterwards, in the body.
StartupWorld::StartupWorld(const StartupBackend& backend, std::string service)
    : data_dir_(dir_.path() / "data"),
      service_(std::move(service)),
      keychain_(std::make_shared<SwitchableKeychain>(backend.make(data_dir_))),
      repo_(std::make_shared<sdk::StorageRepository>(std::make_shared<storage::InMemoryStorage>())) {
  std::filesystem::create_directories(data_dir_);
}

StartupWorld::~StartupWorld() {
  // The engine goes first, so that the world no longer holds it while the keychain items are
  // removed.
  engine_.reset();
  (void)keychain_->remove_service(service_);
}

std::filesystem::path StartupWorld::marker_path() const { return data_dir_ / kMigrationMarkerName; }

// Drops the previous engine, puts a fresh locked vault in place and builds an engine on it. The
// same vault_ also answers locked() and vault_value(), so tests see what the engine did to it.
// prompt_deadline is read here, so it must be set before the call.
std::shared_ptr<sdk::ZevrinDb> StartupWorld::boot() {
  engine_.reset();
  vault_ = core::LockableVault();
  auto store = std::make_shared<BiometricMasterKeyStore>(
      keychain_, prompt, MasterKeyStoreOptions{.service = service_, .prompt_deadline = prompt_deadline});
  engine_ = std::make_shared<sdk::ZevrinDb>(sdk::ZevrinDb::Parts{
      .storage_repo = repo_,
      .secret_store = vault_.adapter(),
      .vaults = nullptr,
      .ai_registry = nullptr,
      .lockable_vault = vault_,
      .master_key_store = std::move(store),
      .secrets_vault_path = secrets_path(),
      .legacy_secret_store = std::make_shared<KeychainSecretStore>(keychain_, service_),
  });
  return engine_;
}

std::vector<std::string> StartupWorld::start() {
  const std::shared_ptr<sdk::ZevrinDb> engine = boot();
  // Capturing starts after boot, so lines logged while the engine is built are left out.
  core::logging::LogCapture capture;
  run_sync(
      run_startup_unlock_and_migration(engine, data_dir_, std::make_shared<KeychainSecretStore>(keychain_, service_)));
  std::vector<std::string> lines;
  for (const auto& event : capture.events("zevrindb_desktop")) {
    // Keeps only events whose target matches exactly.
    if (event.target == "zevrindb_desktop")
      lines.push_back(line(core::logging::level_name(event.level), event.message));
  }
  return lines;
}

// Tells two cases apart: a missing key gives nullopt quietly, while a failed read, as from a
// locked vault, also fails the test.
std::optional<std::string> StartupWorld::vault_value(const std::string& key) const {
  auto value = vault_.adapter()->get_secret(key);
  EXPECT_TRUE(value.has_value()) << value.error().debug();
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->expose_secret());
}

void StartupWorld::set_vault_value(const std::string& key, const std::string& value) {
  auto set = vault_.adapter()->set_secret(key, core::SecretString(value));
  ASSERT_TRUE(set.has_value()) << set.error().debug();
}

// Writes straight to the keychain entry, so a test can store bytes that are not text or a key of
// the wrong length.
void StartupWorld::put_keychain_raw(std::string_view account, std::string_view bytes) const {
  auto entry = keychain_->open(service_, account);
  ASSERT_TRUE(entry.has_value()) << entry.error().text();
  auto written = (*entry)->write(bytes);
  ASSERT_TRUE(written.has_value()) << written.error().text();
}

// An entry that can't be opened counts as not stored. A failing lookup also gives false but fails
// the test.
bool StartupWorld::master_key_stored() const {
  auto entry = keychain_->open(service_, kMasterKeyAccount);
  if (!entry) return false;
  auto found = (*entry)->exists();
  EXPECT_TRUE(found.has_value()) << found.error().text();
  return found.value_or(false);
}

// Seals the file through a separate vault, so the world's own vault stays locked and its next
// start meets the file as an earlier process would have left it.
void StartupWorld::write_secrets_file(const core::MasterKeyBytes& key,
                                      const std::vector<std::pair<std::string, std::string>>& secrets) {
  core::LockableVault sealer;
  // unlock takes the key by move, so it gets a copy and the caller's key stays usable.
  auto copy = core::MasterKeyBytes(key.expose_secret());
  ASSERT_TRUE(sealer.unlock(secrets_path(), std::move(copy)).has_value());
  for (const auto& [name, value] : secrets) {
    ASSERT_TRUE(sealer.adapter()->set_secret(name, core::SecretString(value)).has_value());
  }
}

void StartupWorld::edit_profile(std::function<void(core::Profile&)> edit) {
  // The repository expects a callback that can fail, so the plain edit is wrapped in one that
  // reports success.
  auto change = [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
    edit(p);
    return {};
  };
  ASSERT_TRUE(run_sync(repo_->update_profile("shared", change)).has_value());
}

core::MasterKeyBytes test_key(std::uint8_t seed) {
  std::array<std::uint8_t, core::MasterKeyBytes::kSize> bytes{};
  // Each byte is seed * 31 + i * 7 + 1, cut to eight bits. Seed 1 starts 32, 39, 46 and seed 2
  // starts 63, 70, 77; for seed 7 the sum at i = 6 is 260, which is stored as 4.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  return core::MasterKeyBytes(bytes);
}

// Gives the key's raw bytes, not a hex form. The length is passed explicitly, so a zero byte does
// not end the string early.
std::string key_text(const core::MasterKeyBytes& key) {
  const auto bytes = key.expose_secret();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Both the expected lines and those collected by start() are built here, so they share one format.
std::string line(std::string_view level, std::string_view message) {
  return std::string(level) + " " + std::string(message);
}

}  // namespace zevrindb::desktop::testing
