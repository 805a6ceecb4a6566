#pragma once

// A vault seam whose vaults the test sets up: which ones open, what they
// list, whether listing or the storage-vault push fails; it records every
// call.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevrindb/sdk/vault_seam.hpp"

namespace zevrindb::sdk::testing {

class FakeVaultClient final : public VaultClientHandle {
 public:
  std::vector<core::SavedConnection> connections;
  std::optional<core::ZevrinDbError> list_error;
  // Credentials by record uid; a record without an entry fails with
  // Internal "Vault record has no credentials".
  std::map<std::string, VaultCredentials, std::less<>> credentials;
  std::optional<core::ZevrinDbError> credentials_error;
  bool throw_on_fetch = false;  // the fetch dies instead of answering

  VaultResult<std::vector<core::SavedConnection>> list_connections() override;
  std::expected<void, core::ZevrinDbError> delete_record(std::string_view record_uid) override;
  std::expected<VaultCredentials, core::ZevrinDbError> fetch_credentials(std::string_view record_uid,
                                                                         core::VaultRecordType record_type) override;
  std::vector<std::string> deleted() const;
  // "UID pam_database" or "UID database_credentials", in call order.
  std::vector<std::string> fetches() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> deleted_;
  std::vector<std::string> fetches_;
};

class FakeVaults final : public VaultSeam {
 public:
  // A vault that opens, under every user.
  std::shared_ptr<FakeVaultClient> add(std::string vault_id);
  // A vault whose client cannot be opened.
  void add_unopenable(std::string vault_id) { unopenable_.insert(std::move(vault_id)); }
  // A vault that opens but never registers a client.
  void add_unregistered(std::string vault_id) { unregistered_.insert(std::move(vault_id)); }
  std::optional<core::ZevrinDbError> sync_error;

  VaultResult<void> ensure_vault_client(ZevrinDb& engine, std::string user, std::string vault_id) override;
  std::shared_ptr<VaultClientHandle> get(std::string_view user, std::string_view vault_id) const override;
  VaultResult<storage::vault_storage::SyncReport> sync_to_storage_vault(ZevrinDb& engine, std::string storage_namespace,
                                                                        core::Profile profile) override;

  // "ensure NS VAULT", "sync NS" in call order.
  std::vector<std::string> calls() const;
  // The profiles handed to sync_to_storage_vault.
  std::vector<core::Profile> synced_profiles() const;

 private:
  std::map<std::string, std::shared_ptr<FakeVaultClient>, std::less<>> clients_;
  std::set<std::string, std::less<>> unopenable_;
  std::set<std::string, std::less<>> unregistered_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<core::Profile> synced_;
};

}  // namespace zevrindb::sdk::testing
