#pragma once

// What the engine shows of a namespace's storage vault: the vault, the
// storage folder inside it and the default record type of pushed
// connections, with the report of the push the same operation ran.

#include <optional>
#include <string>

#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk {

using storage::vault_storage::ProgressSnapshot;
using storage::vault_storage::StorageSyncProgress;
using storage::vault_storage::SyncReport;

struct StorageVaultSummary {
  std::string vault_id;
  std::string vault_name;
  std::string folder_uid;  // empty when the profile holds none
  core::VaultRecordType record_type_default = core::VaultRecordType::DatabaseCredentials;
  std::optional<SyncReport> last_sync_report;  // left out of the JSON when none
};

void write_json(core::json::Writer& w, const StorageVaultSummary& summary);

}  // namespace zevrindb::sdk
