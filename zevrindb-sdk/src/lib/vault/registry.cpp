/*
 * Keeps open vault clients in a map keyed by user and vault id, and opens missing ones on demand.
 * Lookups share the mutex, while insert and remove take it exclusively, and it is not held across
 * a co_await. ensure_vault_client joins the config from the secret store with the descriptor from
 * the user's profile, and registers the client only once the earlier steps have succeeded; callers
 * then fetch it with get.
 */
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/vault/registered_vault.hpp"
#include "zevrindb/sdk/storage_vault_sync.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;

VaultRegistry::VaultRegistry(VaultLimits limits) : limits_(limits) {}

std::shared_ptr<VaultClientHandle> VaultRegistry::get(std::string_view user, std::string_view vault_id) const {
  std::shared_lock lock(mutex_);
  const auto found = clients_.find(Key(user, vault_id));
  // Returns a shared copy, so the client stays usable even if another thread removes the entry
  // right after.
  return found == clients_.end() ? nullptr : found->second;
}

void VaultRegistry::insert(std::string user, std::string vault_id, std::shared_ptr<VaultClientHandle> client) {
  std::shared_ptr<VaultClientHandle> replaced;
  std::unique_lock lock(mutex_);
  // A new key gets an empty slot first, so a first insert swaps out null and a repeated one swaps
  // out the earlier client.
  auto& slot = clients_[Key(std::move(user), std::move(vault_id))];
  replaced = std::exchange(slot, std::move(client));
  lock.unlock();  // the replaced client is released outside the lock
}

std::shared_ptr<VaultClientHandle> VaultRegistry::remove(std::string_view user, std::string_view vault_id) {
  std::unique_lock lock(mutex_);
  const auto found = clients_.find(Key(user, vault_id));
  if (found == clients_.end()) return nullptr;
  // Moved out before the erase, which invalidates the iterator.
  auto removed = std::move(found->second);
  clients_.erase(found);
  return removed;
}

VaultResult<storage::vault_storage::SyncReport> VaultRegistry::sync_to_storage_vault(ZevrinDb& engine,
                                                                                     std::string storage_namespace,
                                                                                     core::Profile profile) {
  auto task = engine.storage_vault().sync_to_storage_vault_internal(std::move(storage_namespace), std::move(profile));
  co_return co_await std::move(task);
}

VaultResult<void> VaultRegistry::ensure_vault_client(ZevrinDb& engine, std::string user, std::string vault_id) {
  // An open client is reused without reading the keychain or profile again, so a changed config
  // has no effect until the entry is removed or replaced.
  if (get(user, vault_id)) co_return std::expected<void, ZevrinDbError>{};
  if (!engine.secret_store()) {
    co_return std::unexpected(
        ZevrinDbError::internal("Zevrin Vault requires the OS keychain — not available in server mode"));
  }
  auto config = engine.secret_store()->get_secret(vault_secret_key(user, vault_id));
  if (!config) co_return std::unexpected(std::move(config.error()));
  // An error above means the store could not be read; a success holding nothing means it has no
  // entry for this vault.
  if (!*config) {
    co_return std::unexpected(
        ZevrinDbError::not_found(fmt::format("Zevrin Vault '{}' has no keychain entry", vault_id)));
  }
  if (!engine.storage_repo()) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await engine.storage_repo()->load_profile(user);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  const auto& descriptors = profile->vault_descriptors;
  const auto found =
      std::ranges::find_if(descriptors, [&](const core::VaultDescriptor& d) { return d.vault_id == vault_id; });
  if (found == descriptors.end()) {
    co_return std::unexpected(
        ZevrinDbError::not_found(fmt::format("Zevrin Vault '{}' descriptor missing from profile", vault_id)));
  }
  const bool had_device_id = found->device_id.has_value();
  auto opening = storage::vault::VaultClient::open(*found, std::move(**config), limits_.open_limit);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(map_vault_error(std::move(opened.error())));

  if (!had_device_id) {
    if (auto device_id = opened->client_id()) {
      auto fill = [&](core::Profile& stored) -> std::expected<void, ZevrinDbError> {
        for (core::VaultDescriptor& d : stored.vault_descriptors) {
          if (d.vault_id != vault_id) continue;
          // Checked again on the stored profile: an id written there since the load above wins
          // over this one.
          if (!d.device_id) d.device_id = *device_id;
          break;
        }
        return {};
      };
      auto filled = co_await engine.storage_repo()->update_profile(user, std::move(fill));
      // Failing here skips the insert, so the opened client is dropped and a later call starts
      // over.
      if (!filled) co_return std::unexpected(std::move(filled.error()));
    }
  }
  insert(std::move(user), std::move(vault_id), std::make_shared<detail::RegisteredVault>(std::move(*opened)));
  co_return std::expected<void, ZevrinDbError>{};
}

}  // namespace zevrindb::sdk
