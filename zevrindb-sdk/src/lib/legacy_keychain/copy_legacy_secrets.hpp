#pragma once

// The copy behind ZevrinDb::migrate_legacy_keychain: the legacy keychain
// entries of the "shared" namespace into the engine's secret store. Both
// stores are synchronous, so the copy runs as one blocking call.

#include <string>
#include <vector>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/sdk/legacy_migration.hpp"

namespace zevrindb::sdk::detail {

// What of a profile has legacy entries, in the order they are copied.
struct LegacyItems {
  std::vector<std::string> connection_ids;
  std::vector<std::string> vault_ids;
  std::vector<std::string> ai_providers;  // those whose API key is stored
};

LegacyItems legacy_items_of(core::Profile profile);

// A destination entry that already holds a value is counted as skipped and
// left alone without reading the legacy entry: the value there is the user's
// newer one (a repeated run after errors must not revert it).
MigrationReport copy_legacy_secrets(const LegacyItems& items, const core::SecretStore& legacy,
                                    core::SecretStore& destination);

}  // namespace zevrindb::sdk::detail
