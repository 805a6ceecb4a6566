#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"
#include "zevrindb/sdk/storage_vault.hpp"

namespace zevrindb::sdk {

class StorageVaultSync : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The namespace's saved connections and preferences pushed into records of
  // a "ZevrinDB Storage" folder of an attached vault, one way. The folder and
  // push work runs on the blocking pool under the vault client's lock, so two
  // pushes into one vault run one after the other.

  // None when the namespace has no storage vault.
  Result<std::optional<StorageVaultSummary>> get_storage_vault(std::string storage_namespace);
  // Finds or creates the storage folder under the parent folder, stores the
  // binding, then runs the first push; a failed push keeps the binding.
  Result<StorageVaultSummary> set_storage_vault(std::string storage_namespace, std::string vault_id,
                                                std::string parent_folder_uid,
                                                std::optional<core::VaultRecordType> record_type_default);
  // Forgets the binding; the vault and its records stay.
  Result<void> clear_storage_vault(std::string storage_namespace);
  Result<std::vector<core::SharedFolderInfo>> list_storage_folder_candidates(std::string storage_namespace,
                                                                             std::string vault_id);
  // Applies from the next push.
  Result<StorageVaultSummary> set_storage_record_type(std::string storage_namespace, core::VaultRecordType record_type);
  Result<storage::vault_storage::SyncReport> sync_to_storage_vault(std::string storage_namespace);
  // Pushes `profile`, then writes the record uids into the stored profile as
  // it is by then.
  Result<storage::vault_storage::SyncReport> sync_to_storage_vault_internal(std::string storage_namespace,
                                                                            core::Profile profile);
  // Stops the running push before its next connection; nothing when none runs.
  void cancel_storage_sync();
  storage::vault_storage::ProgressSnapshot storage_sync_progress() const;
  // Resets the profile to the defaults, keeping the vaults and the binding,
  // and deletes the saved connections' passwords.
  Result<void> delete_local_storage(std::string storage_namespace);
};

template <>
StorageVaultSync& service_of<StorageVaultSync>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
