#pragma once

// The engine object: one per process, shared by every route, the desktop
// shell and the MCP side. This part holds what its settings operations use:
// the settings repository (absent when built without storage), the secret
// store (absent in server mode), the vault seam and the AI provider registry
// slot. Passwords, API keys, provider credentials and custom header lists live
// only in the secret store; the stored documents carry presence flags, and no
// secret value is logged.
//
// Every settings operation fails with Internal "Storage not configured" when
// there is no repository, before any other effect. Secret-store calls are
// synchronous and run on the calling task; secret-store errors (such as
// Locked, "App is locked") are returned unchanged unless an operation says it
// only logs them.

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/sdk/ai_settings.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/vault_seam.hpp"

namespace zevrindb::ops::ai {
class AIProviderRegistry;
}  // namespace zevrindb::ops::ai

namespace zevrindb::sdk {

class ZevrinDb {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;
  using AIRegistry = std::shared_ptr<const ops::ai::AIProviderRegistry>;

  struct Parts {
    std::shared_ptr<StorageRepository> storage_repo;
    std::shared_ptr<core::SecretStore> secret_store;
    std::shared_ptr<VaultSeam> vaults;  // null: UnavailableVaults
    AIRegistry ai_registry;
  };

  explicit ZevrinDb(Parts parts);
  ZevrinDb(const ZevrinDb&) = delete;
  ZevrinDb& operator=(const ZevrinDb&) = delete;

  const std::shared_ptr<StorageRepository>& storage_repo() const noexcept { return storage_repo_; }
  const std::shared_ptr<core::SecretStore>& secret_store() const noexcept { return secret_store_; }
  VaultSeam& vaults() const noexcept { return *vaults_; }

  AIRegistry ai_registry() const;
  // Replaces the registry (none empties the slot) under the slot's write lock.
  void set_ai_registry(AIRegistry registry);

  // ---- Saved connections ----

  struct UpsertOutcome {
    std::string id;              // the saved record's final id
    bool has_storage_vault = false;  // the profile names a storage vault
  };

  // The namespace's own connections in stored order, then each registered
  // vault's, in descriptor order, without the vault copies of local
  // connections (matched by `zsm_record_uid`). A vault that cannot be opened
  // or listed contributes nothing and is logged.
  Result<std::vector<core::SavedConnection>> get_saved_connections_unified(std::string storage_namespace);

  // Saves the record (its options redacted for storage) into the namespace's
  // profile, merging it into a local connection of the same identity, and
  // stores, keeps or deletes its password: absent keeps what the record's
  // credential target allows, empty deletes, non-empty stores. Returns the
  // final id; with a storage vault, the connections are then pushed to it
  // (a failed push is only logged).
  Result<std::string> save_connection(std::string storage_namespace, core::SavedConnection connection,
                                      std::optional<core::SecretString> password);

  // Deletes the stored password first (its failure ends the operation), then
  // every record with the id, then the storage vault's mirror record (its
  // failure is not reported). An unknown id succeeds.
  Result<void> delete_saved_connection(std::string storage_namespace, std::string connection_id);

  // The body of save_connection, run under the namespace's profile lock on a
  // freshly loaded profile. On failure the profile must be discarded.
  std::expected<UpsertOutcome, core::ZevrinDbError> upsert_saved_connection(
      core::Profile& profile, std::string_view storage_namespace, core::SavedConnection connection,
      const std::optional<core::SecretString>& password);

  // The scoped password, else the legacy unscoped one, which is then copied
  // to the scoped key (and left in place). None without a secret store.
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> read_saved_connection_password(
      std::string_view storage_namespace, std::string_view connection_id);

  // ---- AI settings ----

  // The profile's AI settings, normalised (the stored profile is unchanged).
  Result<core::AISettings> get_ai_settings(std::string storage_namespace);

  // Saves one provider's configuration and selects it (no provider: unselects)
  // and writes its secrets. A changed base URL or region deletes the saved
  // API key unless the update brings one. A failure among the secret writes
  // keeps the configuration, the writes before it and their flags, and is
  // returned.
  Result<void> update_ai_settings(std::string storage_namespace, AISettingsUpdate update);

  // Records which secrets a configured provider has; no-op for an unknown provider.
  Result<void> set_ai_secret_flags(std::string storage_namespace, std::string provider, AISecretFlags flags);

  // The saved API key, when it may be sent to the requested endpoint (and,
  // for "aws-bedrock", region); none when no key is saved.
  Result<std::optional<core::SecretString>> saved_key_for_endpoint(std::string storage_namespace,
                                                                   std::string provider,
                                                                   std::optional<std::string> base_url,
                                                                   std::optional<std::string> region);

  // Deletes the provider's secrets (failures are logged) and its
  // configuration; false when it had none. Clearing the selected provider
  // empties the AI registry.
  Result<bool> clear_ai_provider_settings(std::string storage_namespace, std::string provider);
  // The same for every configured provider; always empties the AI registry.
  Result<void> clear_all_ai_settings(std::string storage_namespace);

  // In "shared" only: moves a legacy unscoped API key to the scoped entry
  // (kept when that already holds one) and deletes the legacy entry.
  std::expected<void, core::ZevrinDbError> migrate_legacy_ai_api_key(std::string_view storage_namespace,
                                                                     std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_api_key(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_credentials(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<std::vector<core::CustomHeaderEntry>>, core::ZevrinDbError> get_ai_custom_headers(
      std::string_view storage_namespace, std::string_view provider);

 private:
  std::shared_ptr<StorageRepository> storage_repo_;
  std::shared_ptr<core::SecretStore> secret_store_;
  std::shared_ptr<VaultSeam> vaults_;
  mutable std::shared_mutex ai_registry_lock_;
  AIRegistry ai_registry_;
};

}  // namespace zevrindb::sdk
