#pragma once

// Vaults attached to a storage namespace as sources of saved connections:
// the registry of open vault clients, the descriptor of a new attachment, the
// identifiers of vault-sourced connections and the engine texts of vault
// failures. A vault's exported client configuration lives only in the secret
// store, under vault_secret_key; it is never logged, returned or stored in
// the profile.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/vault_seam.hpp"

namespace zevrindb::storage::vault {
struct VaultError;
}  // namespace zevrindb::storage::vault

namespace zevrindb::storage::vault_storage {
struct StorageFolderError;
}  // namespace zevrindb::storage::vault_storage

namespace zevrindb::sdk {

// "user:{namespace}:zevrin-vault:{vault id}:config"
std::string vault_secret_key(std::string_view storage_namespace, std::string_view vault_id);

struct VaultConnId {
  std::string vault_id;    // may be empty
  std::string record_uid;  // may itself hold colons
};

// "vault:{vault}:{record}", split at the first colon after the prefix; none
// for anything else ("vault:x", "Vault:a:b").
std::optional<VaultConnId> parse_vault_conn_id(std::string_view conn_id);

// A new attachment: a fresh random vault id, the name exactly as given, and
// the creation time in UTC ending "+00:00".
core::VaultDescriptor new_descriptor(std::string name, std::optional<std::string> hostname,
                                     std::optional<std::string> device_id);

// Every result is Internal, except the folder refusals (VaultAccessDenied).
core::ZevrinDbError map_vault_error(storage::vault::VaultError error);
core::ZevrinDbError map_folder_error(storage::vault_storage::StorageFolderError error);

struct VaultLimits {
  // How long binding a token and opening a stored configuration may take.
  std::chrono::milliseconds open_limit{30'000};
};

// The engine's open vault clients, one per (namespace, vault id). Entries
// live until removed; a handle taken out keeps its client alive after that.
class VaultRegistry final : public VaultSeam {
 public:
  explicit VaultRegistry(VaultLimits limits = {});

  // Registered already: nothing is read. Otherwise opens the vault from its
  // stored configuration and profile descriptor, fills in a missing
  // device_id, and registers it; on failure nothing is registered.
  VaultResult<void> ensure_vault_client(ZevrinDb& engine, std::string user, std::string vault_id) override;
  std::shared_ptr<VaultClientHandle> get(std::string_view user, std::string_view vault_id) const override;
  // The engine's sync_to_storage_vault_internal.
  VaultResult<storage::vault_storage::SyncReport> sync_to_storage_vault(ZevrinDb& engine, std::string storage_namespace,
                                                                        core::Profile profile) override;

  // Replaces a client registered under the pair.
  void insert(std::string user, std::string vault_id, std::shared_ptr<VaultClientHandle> client);
  std::shared_ptr<VaultClientHandle> remove(std::string_view user, std::string_view vault_id);

  const VaultLimits& limits() const noexcept { return limits_; }

 private:
  // Keyed by the pair itself, so no two (namespace, vault id) pairs share an entry.
  using Key = std::pair<std::string, std::string>;

  VaultLimits limits_;
  mutable std::shared_mutex mutex_;
  std::map<Key, std::shared_ptr<VaultClientHandle>> clients_;
};

}  // namespace zevrindb::sdk
