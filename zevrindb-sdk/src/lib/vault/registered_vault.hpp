/*
 * Owns one storage-layer vault client and offers it two ways: through the VaultClientHandle calls,
 * and directly for code that runs its own work on the client.
 */
#pragma once

// A vault client as the engine's callers see it: its failures already in the
// engine's words.

#include <memory>
#include <utility>

#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/storage/vault/client.hpp"

namespace zevrindb::sdk::detail {

class RegisteredVault final : public VaultClientHandle {
 public:
  explicit RegisteredVault(storage::vault::VaultClient client) : client_(std::move(client)) {}

  VaultResult<std::vector<core::SavedConnection>> list_connections() override;
  VaultResult<std::vector<core::SavedConnection>> refresh_connections() override;
  std::expected<void, core::ZevrinDbError> delete_record(std::string_view record_uid) override;
  std::expected<VaultCredentials, core::ZevrinDbError> fetch_credentials(std::string_view record_uid,
                                                                         core::VaultRecordType record_type) override;

  // Both accessors lend the member, so their results must not outlive this handle. Code that keeps
  // the raw pointer has to keep the shared_ptr to the handle beside it, as on_locked_client does.
  const storage::vault::VaultClient& client() const noexcept { return client_; }
  const storage::vault::VaultClient* storage_client() const override { return &client_; }

 private:
  VaultResult<std::vector<core::SavedConnection>> listed(bool force_refresh);

  storage::vault::VaultClient client_;
};

}  // namespace zevrindb::sdk::detail
