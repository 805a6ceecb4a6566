#pragma once

// The secrets steps of the desktop start-up, run once the server (and with it
// the engine) is up:
//  1. unlock: open the secrets file with the stored master key behind the
//     owner prompt, or on the very first launch with a new key;
//  2. migration: once unlocked, copy the legacy keychain entries into the
//     secrets file, and mark the copy done with ".migration-complete-v2" in
//     the data directory so it never runs again.
// Nothing here stops the program: every failure ends in log lines (target
// "zevrindb_desktop") and leaves the secrets locked or the copy due; the
// front-end learns the lock state from the lock routes.
//
// The steps are coroutines: the owner prompt may stay open for up to a
// minute, so the caller awaits them off the window toolkit's loop. They keep
// the engine alive while they run.

#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/traits/secret_store.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}  // namespace zevrindb::sdk

namespace zevrindb::desktop {

inline constexpr std::string_view kMigrationMarkerName = ".migration-complete-v2";
inline constexpr std::string_view kMigrationMarkerContent = "v2\n";

// Both steps in order: the unlock, then the migration when it is due.
// `legacy` is the keychain store the entries are copied from.
boost::asio::awaitable<void> run_startup_unlock_and_migration(std::shared_ptr<sdk::ZevrinDb> engine,
                                                              std::filesystem::path data_dir,
                                                              std::shared_ptr<core::SecretStore> legacy);

// Step 1 alone.
boost::asio::awaitable<void> run_startup_unlock(std::shared_ptr<sdk::ZevrinDb> engine);

// Step 2 alone: nothing while the marker exists (whatever it holds) or the
// engine is locked; otherwise the copy, and the marker once a run reports no
// error.
boost::asio::awaitable<void> run_legacy_migration_if_due(std::shared_ptr<sdk::ZevrinDb> engine,
                                                         std::filesystem::path data_dir,
                                                         std::shared_ptr<core::SecretStore> legacy);

}  // namespace zevrindb::desktop
