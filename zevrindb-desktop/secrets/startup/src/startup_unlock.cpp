/*
 * Opens the secrets at start-up and then hands over to the migration step. It first asks whether a
 * master key is stored: if so it unlocks with it, if not it creates one, and a failed check does
 * neither. Results are only logged, not returned, so the migration step learns the outcome by
 * asking the engine whether it is locked.
 */
#include "zevrindb/desktop/startup_unlock.hpp"

#include <fmt/format.h>

#include "startup_log.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/desktop/biometric_master_key_store.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::desktop {

namespace logging = core::logging;

boost::asio::awaitable<void> run_startup_unlock(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto exists = co_await engine->master_key().master_key_exists();
  // A failed check is not taken as "no key", since that would lead to creating a key where one may
  // already be stored.
  if (!exists) {
    logging::warn(kStartupTarget, fmt::format("master_key_exists check failed: {}. App opens locked — the lock screen "
                                              "will guide the user to retry.",
                                              exists.error().debug()));
    co_return;
  }
  if (*exists) {
    auto unlocked = co_await engine->master_key().unlock(std::string(kUnlockReason));
    if (unlocked) {
      logging::info(kStartupTarget, "Secrets vault unlocked from keychain");
    } else {
      logging::warn(kStartupTarget, fmt::format("Master key exists but unlock failed: {}. App opens in a locked state "
                                                "— the user can retry on the lock screen.",
                                                unlocked.error().debug()));
    }
    // Return even when the unlock failed. Going on would try to create a new key although one is
    // stored.
    co_return;
  }
  auto initialized = co_await engine->master_key().initialize_master_key();
  if (initialized) {
    logging::info(kStartupTarget, "First-launch master key initialized");
  } else {
    logging::warn(kStartupTarget, fmt::format("First-launch master key initialize failed: {}. SecretStore reads will "
                                              "return Locked until the user retries.",
                                              initialized.error().debug()));
  }
}

boost::asio::awaitable<void> run_startup_unlock_and_migration(std::shared_ptr<sdk::ZevrinDb> engine,
                                                              std::filesystem::path data_dir,
                                                              std::shared_ptr<core::SecretStore> legacy) {
  // The order matters: while the vault is still locked, the migration step returns without copying
  // anything.
  co_await run_startup_unlock(engine);
  co_await run_legacy_migration_if_due(engine, std::move(data_dir), std::move(legacy));
}

}  // namespace zevrindb::desktop
