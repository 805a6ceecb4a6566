#pragma once

// What the engine's saved-connection operations ask of vault-backed storage:
// opening a vault client, listing a vault's connections, reading a record's
// credentials, deleting a mirrored record and pushing a namespace's
// connections into its storage vault. Vault errors reach the engine already
// turned into its own texts. The engine's default is VaultRegistry
// (vault.hpp); UnavailableVaults, under which every vault fails to open,
// serves tests of the callers' logged-warning paths.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::storage::vault {
class VaultClient;
}  // namespace zevrindb::storage::vault

namespace zevrindb::storage::vault_storage {
struct SyncReport;
}  // namespace zevrindb::storage::vault_storage

namespace zevrindb::sdk {

class ZevrinDb;

template <typename T>
using VaultResult = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

// The sign-in kept in one vault record.
struct VaultCredentials {
  std::string login;
  core::SecretString password;
};

// An open vault.
class VaultClientHandle {
 public:
  virtual ~VaultClientHandle() = default;

  // The vault's connection records, each with its `vault` binding set, in the
  // client's order.
  virtual VaultResult<std::vector<core::SavedConnection>> list_connections() = 0;
  // The same, fetched afresh from the vault whatever was cached.
  virtual VaultResult<std::vector<core::SavedConnection>> refresh_connections() { return list_connections(); }
  // Blocking (the engine calls it on the blocking pool): deletes one record
  // while holding the client's secrets-manager lock.
  virtual std::expected<void, core::ZevrinDbError> delete_record(std::string_view record_uid) = 0;
  // Blocking (the engine calls it on the blocking pool): the login and
  // password of one record of that type.
  virtual std::expected<VaultCredentials, core::ZevrinDbError> fetch_credentials(std::string_view record_uid,
                                                                                 core::VaultRecordType record_type) = 0;
  // The secrets-manager client behind the handle, for the storage-folder
  // operations; null when there is none.
  virtual const storage::vault::VaultClient* storage_client() const { return nullptr; }
};

class VaultSeam {
 public:
  virtual ~VaultSeam() = default;

  // Makes sure a client for the vault is registered under the user (the
  // storage namespace) and the vault id.
  virtual VaultResult<void> ensure_vault_client(ZevrinDb& engine, std::string user, std::string vault_id) = 0;
  // The registered client, or null.
  virtual std::shared_ptr<VaultClientHandle> get(std::string_view user, std::string_view vault_id) const = 0;
  // Pushes the namespace's saved connections and preferences into its
  // storage vault, starting from `profile` as the caller just loaded it.
  virtual VaultResult<storage::vault_storage::SyncReport> sync_to_storage_vault(ZevrinDb& engine,
                                                                                std::string storage_namespace,
                                                                                core::Profile profile) = 0;
};

class UnavailableVaults final : public VaultSeam {
 public:
  // Internal "Zevrin Vault '{id}' is not available in this build".
  VaultResult<void> ensure_vault_client(ZevrinDb& engine, std::string user, std::string vault_id) override;
  std::shared_ptr<VaultClientHandle> get(std::string_view user, std::string_view vault_id) const override;
  // NotFound "Storage vault not configured" without a storage vault id, else
  // the not-available error of that vault.
  VaultResult<storage::vault_storage::SyncReport> sync_to_storage_vault(ZevrinDb& engine, std::string storage_namespace,
                                                                        core::Profile profile) override;
};

}  // namespace zevrindb::sdk
