/*
 * Stands in for the vault support in a build that has none: lookups give null, and the
 * asynchronous calls answer with an error instead of throwing.
 */
#include "zevrindb/sdk/vault_seam.hpp"

#include <fmt/format.h>

#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk {

namespace {

core::ZevrinDbError unavailable(std::string_view vault_id) {
  return core::ZevrinDbError::internal(fmt::format("Zevrin Vault '{}' is not available in this build", vault_id));
}

}  // namespace

VaultResult<void> UnavailableVaults::ensure_vault_client(ZevrinDb&, std::string, std::string vault_id) {
  co_return std::unexpected(unavailable(vault_id));
}

std::shared_ptr<VaultClientHandle> UnavailableVaults::get(std::string_view, std::string_view) const { return nullptr; }

VaultResult<storage::vault_storage::SyncReport> UnavailableVaults::sync_to_storage_vault(ZevrinDb&, std::string,
                                                                                         core::Profile profile) {
  // A profile without a storage vault gets not_found, so callers can tell a missing setting from
  // missing support, which is reported as an internal error.
  if (!profile.storage_vault_id)
    co_return std::unexpected(core::ZevrinDbError::not_found("Storage vault not configured"));
  co_return std::unexpected(unavailable(*profile.storage_vault_id));
}

}  // namespace zevrindb::sdk
