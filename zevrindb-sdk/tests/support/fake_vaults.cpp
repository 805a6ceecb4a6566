/*
 * Answers vault calls from values the test sets beforehand and keeps a log of what was asked. A
 * vault handed out by the seam is a shared client, so the test can go on changing its connections,
 * credentials and errors after adding it. Each mutex covers only the call records; the scripted
 * fields and vault tables are read outside it, so they need to be in place before calls run on
 * other threads.
 */
#include "support/fake_vaults.hpp"

#include <stdexcept>

#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk::testing {

VaultResult<std::vector<core::SavedConnection>> FakeVaultClient::list_connections() {
  if (list_error) co_return std::unexpected(*list_error);
  co_return connections;
}

std::expected<void, core::ZevrinDbError> FakeVaultClient::delete_record(std::string_view record_uid) {
  std::lock_guard lock(mutex_);
  // Only the uid is noted: the record stays in connections and credentials, so a later listing
  // still shows it.
  deleted_.emplace_back(record_uid);
  return {};
}

std::expected<VaultCredentials, core::ZevrinDbError> FakeVaultClient::fetch_credentials(
    std::string_view record_uid, core::VaultRecordType record_type) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before any failure is chosen, so a fetch that throws or returns an error still
    // appears in fetches().
    fetches_.push_back(std::string(record_uid) + " " + std::string(core::wire_form(record_type)));
  }
  // The throw comes first and so wins over credentials_error when both are set.
  if (throw_on_fetch) throw std::runtime_error("vault connection dropped");
  if (credentials_error) return std::unexpected(*credentials_error);
  const auto found = credentials.find(record_uid);
  if (found == credentials.end())
    return std::unexpected(core::ZevrinDbError::internal("Vault record has no credentials"));
  return found->second;
}

std::vector<std::string> FakeVaultClient::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

std::vector<std::string> FakeVaultClient::deleted() const {
  std::lock_guard lock(mutex_);
  return deleted_;
}

std::shared_ptr<FakeVaultClient> FakeVaults::add(std::string vault_id) {
  auto client = std::make_shared<FakeVaultClient>();
  clients_[std::move(vault_id)] = client;
  return client;
}

VaultResult<void> FakeVaults::ensure_vault_client(ZevrinDb&, std::string user, std::string vault_id) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("ensure " + user + " " + vault_id);
  }
  // An unregistered vault passes here although get() finds no client for it; an id that was never
  // added fails like an unopenable one.
  if (unopenable_.contains(vault_id) || (!clients_.contains(vault_id) && !unregistered_.contains(vault_id))) {
    co_return std::unexpected(core::ZevrinDbError::not_found("Zevrin Vault '" + vault_id + "' has no keychain entry"));
  }
  co_return std::expected<void, core::ZevrinDbError>{};
}

std::shared_ptr<VaultClientHandle> FakeVaults::get(std::string_view, std::string_view vault_id) const {
  const auto found = clients_.find(vault_id);
  return found == clients_.end() ? nullptr : found->second;
}

VaultResult<storage::vault_storage::SyncReport> FakeVaults::sync_to_storage_vault(ZevrinDb&,
                                                                                  std::string storage_namespace,
                                                                                  core::Profile profile) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("sync " + storage_namespace);
    synced_.push_back(std::move(profile));
  }
  // The profile is already recorded by now, so synced_profiles() includes pushes that fail.
  if (sync_error) co_return std::unexpected(*sync_error);
  co_return storage::vault_storage::SyncReport{};
}

std::vector<std::string> FakeVaults::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<core::Profile> FakeVaults::synced_profiles() const {
  std::lock_guard lock(mutex_);
  return synced_;
}

}  // namespace zevrindb::sdk::testing
