/*
 * Passes each call to the storage-layer client and sends its failures through map_vault_error, so
 * callers of these methods see only ZevrinDbError. Both list methods share one coroutine and
 * differ only in the refresh flag.
 */
#include "lib/vault/registered_vault.hpp"

namespace zevrindb::sdk::detail {

using core::ZevrinDbError;

VaultResult<std::vector<core::SavedConnection>> RegisteredVault::listed(bool force_refresh) {
  auto task = client_.list_connections(force_refresh);
  auto connections = co_await std::move(task);
  if (!connections) co_return std::unexpected(map_vault_error(std::move(connections.error())));
  co_return std::move(*connections);
}

VaultResult<std::vector<core::SavedConnection>> RegisteredVault::list_connections() { return listed(false); }

VaultResult<std::vector<core::SavedConnection>> RegisteredVault::refresh_connections() { return listed(true); }

std::expected<void, ZevrinDbError> RegisteredVault::delete_record(std::string_view record_uid) {
  // Blocks the calling thread until the client answers, as fetch_credentials does; the list calls
  // suspend instead.
  auto deleted = client_.delete_record_blocking(record_uid);
  if (!deleted) return std::unexpected(map_vault_error(std::move(deleted.error())));
  return {};
}

std::expected<VaultCredentials, ZevrinDbError> RegisteredVault::fetch_credentials(std::string_view record_uid,
                                                                                  core::VaultRecordType record_type) {
  auto fetched = client_.fetch_credentials_blocking(record_uid, record_type);
  if (!fetched) return std::unexpected(map_vault_error(std::move(fetched.error())));
  // Both fields are moved out of the fetched record, so no second copy of the password is made
  // here.
  return VaultCredentials{std::move(fetched->username), std::move(fetched->password)};
}

}  // namespace zevrindb::sdk::detail
