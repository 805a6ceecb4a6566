#pragma once

// The storage folder, "ZevrinDB Storage", inside a shared folder of the
// user's vault: the shared folders offered for it, its finding or creation,
// and how those fail. Blocking; the caller holds the vault client's lock.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrindb/core/entities/connection/vault_binding.hpp"

namespace zevrindb::storage::vault_storage {

struct StorageFolderError {
  struct Failed {
    std::string text;
  };
  struct NoSharedFolder {};
  // The service's refusal, unchanged.
  struct AccessDenied {
    std::string text;
  };
  // A drive-type vault, where the storage folder cannot be created.
  struct NestedSharedSubfolder {};

  std::variant<Failed, NoSharedFolder, AccessDenied, NestedSharedSubfolder> kind;
};

inline constexpr std::string_view kStorageFolderName = "ZevrinDB Storage";

using SecretsManager = zevrin_secrets_manager_core::core::SecretsManager;

// Top-level folders of the listing, in its order; when the listing is empty,
// the folders found through the records (drive-type vaults).
std::expected<std::vector<core::SharedFolderInfo>, StorageFolderError> list_shared_folders(SecretsManager& client);
// The uid of the folder that is to hold the storage records: an existing
// "ZevrinDB Storage" under the parent, a new one, or the parent itself when
// the service cannot create folders there.
std::expected<std::string, StorageFolderError> ensure_storage_folder(SecretsManager& client,
                                                                     std::string_view parent_folder_uid);
std::expected<std::vector<zevrin_secrets_manager_core::dto::ZevrinFolder>, StorageFolderError>
get_zevrin_folders_from_secrets(SecretsManager& client);
StorageFolderError classify_create_error(const zevrin_secrets_manager_core::ZSMRError& error);
bool is_folder_creation_unsupported(std::string_view error_text);

}  // namespace zevrindb::storage::vault_storage
