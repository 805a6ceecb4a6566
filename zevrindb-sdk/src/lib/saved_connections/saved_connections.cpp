/*
 * Lists, saves and deletes a namespace's connections across the stored profile, the secret store
 * and the attached vaults. Local entries live in the profile; a vault that fails to list, sync or
 * delete is logged and does not undo a local change. Saving and deleting first change the profile
 * through update_profile and only then contact the storage vault. A record that could not be
 * deleted there is queued in storage_pending_record_deletes, and the listing hides queued and
 * mirrored records so that a local connection is not shown twice.
 */
#include <algorithm>
#include <exception>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::Profile;
using core::SavedConnection;
using core::ZevrinDbError;

namespace {

using Status = std::expected<void, ZevrinDbError>;

// The vault records a storage-vault push made from local connections, and
// those of deleted connections still waiting to be removed: neither lists as
// a vault connection.
std::unordered_set<std::string> mirrored_record_uids(const Profile& profile) {
  std::unordered_set<std::string> uids(profile.storage_pending_record_deletes.begin(),
                                       profile.storage_pending_record_deletes.end());
  for (const SavedConnection& connection : profile.saved_connections) {
    if (connection.zsm_record_uid) uids.insert(*connection.zsm_record_uid);
  }
  return uids;
}

// Attaches the vault client if needed, then runs the delete on the blocking pool. Exceptions from
// the delete and from the pool come back as error values, which lets the caller queue the uid for
// later.
boost::asio::awaitable<Status> delete_mirror_record(ZevrinDb& engine, const std::string& storage_namespace,
                                                    const std::string& vault_id, std::string record_uid) {
  auto ensured = co_await engine.vaults().ensure_vault_client(engine, storage_namespace, vault_id);
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  std::shared_ptr<VaultClientHandle> client = engine.vaults().get(storage_namespace, vault_id);
  if (!client)
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("Zevrin Vault '{}' not attached", vault_id)));
  // Owns the client and the uid, so both stay alive for as long as the task does on its pool
  // thread.
  auto delete_record = [client, uid = std::move(record_uid)]() -> Status {
    try {
      return client->delete_record(uid);
    } catch (const std::exception& e) {
      // Turned into an error inside the task; the outer catch then covers a failure to run the
      // task itself.
      return std::unexpected(ZevrinDbError::internal(e.what()));
    }
  };
  try {
    co_return co_await core::run_blocking(std::move(delete_record));
  } catch (const std::exception& e) {
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("spawn_blocking: {}", e.what())));
  }
}

}  // namespace

// Local entries come first, in profile order, followed by each reachable vault's connections in
// descriptor order. A missing repository or a failed profile load fails the whole call, while a
// vault that cannot be attached or listed just adds nothing.
SavedConnections::Result<std::vector<SavedConnection>> SavedConnections::get_saved_connections_unified(
    std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(storage_namespace);
  if (!profile) co_return std::unexpected(std::move(profile.error()));

  std::vector<SavedConnection> result = profile->saved_connections;
  const auto mirrored = mirrored_record_uids(*profile);
  for (const core::VaultDescriptor& descriptor : profile->vault_descriptors) {
    auto ensured = co_await s_.vaults->ensure_vault_client(db_, storage_namespace, descriptor.vault_id);
    if (!ensured) {
      logging::warn(
          detail::kSdkTarget, "vault: could not rehydrate from keychain; skipping in list",
          {logging::field("vault_id", descriptor.vault_id), logging::field("error", ensured.error().message())});
      continue;
    }
    const auto client = s_.vaults->get(storage_namespace, descriptor.vault_id);
    if (!client) continue;
    auto listed = co_await client->list_connections();
    if (!listed) {
      logging::warn(
          detail::kVaultTarget, "vault list_connections failed; returning empty list for this vault",
          {logging::field("vault_id", descriptor.vault_id), logging::field("error", listed.error().message())});
      continue;
    }
    for (SavedConnection& connection : *listed) {
      // With r1 in the mirrored set, a vault that lists r1 and r2 adds only r2. A connection
      // without a vault reference has no uid to compare and is kept.
      if (connection.vault && mirrored.contains(connection.vault->record_uid)) continue;
      result.push_back(std::move(connection));
    }
  }
  co_return result;
}

// Returns the id the entry ended up under, which differs from the incoming one when the upsert
// merged it into an existing entry with the same identity.
SavedConnections::Result<std::string> SavedConnections::save_connection(std::string storage_namespace,
                                                                        SavedConnection connection,
                                                                        std::optional<core::SecretString> password) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  // Done before the upsert, so the profile receives only the form meant for persistence.
  if (connection.advanced_options)
    connection.advanced_options = connection.advanced_options->redacted_for_persistence();

  auto upsert = [&](Profile& profile) {
    return upsert_saved_connection(profile, storage_namespace, std::move(connection), password);
  };
  auto outcome = co_await s_.storage_repo->update_profile(storage_namespace, std::move(upsert));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  if (outcome->has_storage_vault) {
    // Loaded again so that the push includes the entry just written. A failed push leaves the
    // local save standing, and the id is still returned.
    auto profile = co_await s_.storage_repo->load_profile(storage_namespace);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    auto synced = co_await s_.vaults->sync_to_storage_vault(db_, storage_namespace, std::move(*profile));
    if (!synced) {
      logging::warn(detail::kSdkTarget, "vault_storage auto-sync after save failed; local save succeeded",
                    {logging::field("error", synced.error().message()), logging::field("conn_id", outcome->id)});
    }
  }
  co_return std::move(outcome->id);
}

// Yields true only when removing the storage vault's mirror record failed. False covers a complete
// removal, a connection that was never mirrored and an id that is not in the profile.
SavedConnections::Result<bool> SavedConnections::delete_saved_connection(std::string storage_namespace,
                                                                         std::string connection_id) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());

  // The password goes only once the profile has loaded, and the entry only
  // once the password is gone: either failure leaves entry and password
  // together. The unscoped key goes too: read as a fallback, it would bring
  // the password back for an id saved again.
  struct Removed {
    std::optional<std::string> record_uid;
    std::optional<std::string> storage_vault_id;
  };
  auto remove = [&](Profile& profile) -> std::expected<Removed, ZevrinDbError> {
    if (s_.secret_store) {
      for (const std::string& key : {saved_connection_secret_key(storage_namespace, connection_id),
                                     legacy_saved_connection_secret_key(connection_id)}) {
        if (auto deleted = s_.secret_store->delete_secret(key); !deleted) return std::unexpected(deleted.error());
      }
    }
    auto& saved = profile.saved_connections;
    Removed removed{std::nullopt, profile.storage_vault_id};
    const auto first = std::ranges::find_if(saved, [&](const SavedConnection& c) { return c.id == connection_id; });
    // Read before the erase, which removes the entry and invalidates this iterator.
    if (first != saved.end()) removed.record_uid = first->zsm_record_uid;
    std::erase_if(saved, [&](const SavedConnection& c) { return c.id == connection_id; });
    return removed;
  };
  auto removed = co_await s_.storage_repo->update_profile(storage_namespace, std::move(remove));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  // Without both a storage vault and a record uid there is no mirror record to remove.
  if (!removed->storage_vault_id || !removed->record_uid) co_return false;

  // The storage vault's mirror record goes too. One left behind would come
  // back as a vault connection, password included: a refused removal is kept
  // for the next push, which deletes it first.
  const std::string& uid = *removed->record_uid;
  // The uid is passed by value, so it is still intact for the log and the queue below.
  auto deleted = co_await delete_mirror_record(db_, storage_namespace, *removed->storage_vault_id, uid);
  if (deleted) co_return false;
  logging::warn(detail::kSdkTarget, "vault_storage delete: mirror record not removed; kept for the next push",
                {logging::field("conn_id", connection_id), logging::field("record_uid", uid),
                 logging::field("error", deleted.error().message())});
  auto keep = [&](Profile& profile) -> std::expected<void, ZevrinDbError> {
    auto& pending = profile.storage_pending_record_deletes;
    // A uid that is already waiting is not queued twice.
    if (std::ranges::find(pending, uid) == pending.end()) pending.push_back(uid);
    return {};
  };
  auto kept = co_await s_.storage_repo->update_profile(storage_namespace, std::move(keep));
  if (!kept) {
    logging::warn(detail::kSdkTarget, "vault_storage delete: pending record delete not stored",
                  {logging::field("conn_id", connection_id), logging::field("record_uid", uid),
                   logging::field("error", kept.error().message())});
  }
  // Also true when the uid could not be queued, since the removal failed in either case.
  co_return true;
}

}  // namespace zevrindb::sdk
