/*
 * Binds a folder in an attached vault to a namespace, pushes the namespace's saved connections
 * there, and reads, changes or clears that binding. The binding lives in three optional profile
 * fields: vault id, folder uid and default record type. Work on the vault first has
 * ensure_vault_client register the client, then runs through on_locked_client on the blocking
 * pool, so the coroutine suspends instead of holding its thread. A push works from a copy of the
 * profile and merges its outcome into the stored one afterwards. Progress and cancellation meet in
 * one shared progress object.
 */
#include <algorithm>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/attached_vaults.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/storage_vault.hpp"
#include "zevrindb/sdk/storage_vault_sync.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/vault/client.hpp"
#include "zevrindb/storage/vault_storage/folder.hpp"

namespace zevrindb::sdk {

using core::Profile;
using core::VaultRecordType;
using core::ZevrinDbError;
namespace vs = storage::vault_storage;

namespace {

ZevrinDbError not_attached(std::string_view vault_id) {
  return ZevrinDbError::internal(fmt::format("Zevrin Vault '{}' not attached", vault_id));
}

VaultRecordType default_record_type(const Profile& profile) {
  return profile.storage_record_type_default.value_or(VaultRecordType::DatabaseCredentials);
}

// Falls back to the id when the profile holds no descriptor for the vault, so a summary still has
// something to show as the name.
std::string vault_name_in(const Profile& profile, const std::string& vault_id) {
  const auto found = std::ranges::find(profile.vault_descriptors, vault_id, &core::VaultDescriptor::vault_id);
  return found == profile.vault_descriptors.end() ? vault_id : found->name;
}

// Runs `work(SecretsManager&)` on the blocking pool under the vault client's
// lock; `work` gives std::expected<T, ZevrinDbError>.
template <typename T, typename Work>
boost::asio::awaitable<std::expected<T, ZevrinDbError>> on_locked_client(std::shared_ptr<VaultClientHandle> handle,
                                                                         std::string_view vault_id, Work work) {
  // A null handle and a handle with no storage client behind it are reported alike, as not
  // attached.
  const storage::vault::VaultClient* client = handle ? handle->storage_client() : nullptr;
  if (client == nullptr) co_return std::unexpected(not_attached(vault_id));
  try {
    // The closure holds the shared_ptr beside the raw pointer, so the client outlives the work
    // even if the registry drops its entry meanwhile.
    auto call = core::start_blocking(
        [handle, client, work = std::move(work)]() mutable { return client->with_locked_client(work); });
    co_return co_await call.wait();
  } catch (const std::exception& e) {
    // Only thrown exceptions end here; an error that the work returns reaches the caller
    // unchanged.
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("spawn_blocking: {}", e.what())));
  }
}

}  // namespace

void write_json(core::json::Writer& w, const StorageVaultSummary& summary) {
  // The last key is the optional one: a summary from get_storage_vault has no report, while one
  // from set_storage_vault carries that of the first push.
  static constexpr auto kShape =
      core::json::record("StorageVaultSummary",                                                                   //
                         core::json::required("vault_id", &StorageVaultSummary::vault_id),                        //
                         core::json::required("vault_name", &StorageVaultSummary::vault_name),                    //
                         core::json::required("folder_uid", &StorageVaultSummary::folder_uid),                    //
                         core::json::required("record_type_default", &StorageVaultSummary::record_type_default),  //
                         core::json::skip_if_absent("last_sync_report", &StorageVaultSummary::last_sync_report));
  core::json::write_record(w, summary, kShape);
}

StorageVaultSync::Result<std::optional<StorageVaultSummary>> StorageVaultSync::get_storage_vault(
    std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(std::move(storage_namespace));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  // Having no binding is a success with an empty value, so a caller can tell it from a failed
  // load.
  if (!profile->storage_vault_id) co_return std::optional<StorageVaultSummary>();
  const std::string& vault_id = *profile->storage_vault_id;
  // A missing folder uid becomes an empty string here, whereas a push refuses such a profile.
  co_return StorageVaultSummary{vault_id, vault_name_in(*profile, vault_id), profile->storage_folder_uid.value_or(""),
                                default_record_type(*profile), std::nullopt};
}

// The order matters: the client is opened and the folder is ensured before the profile is changed,
// so a vault that cannot be opened or a folder that is refused leaves the earlier binding as it
// was.
StorageVaultSync::Result<StorageVaultSummary> StorageVaultSync::set_storage_vault(
    std::string storage_namespace, std::string vault_id, std::string parent_folder_uid,
    std::optional<VaultRecordType> record_type_default) {
  const VaultRecordType record_type = record_type_default.value_or(VaultRecordType::DatabaseCredentials);
  auto ensured = co_await db_.attached_vaults().ensure_vault_client(storage_namespace, vault_id);
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  auto handle = s_.vaults->get(storage_namespace, vault_id);
  // Ensuring and getting are separate steps under separate locks, so the entry can be removed in
  // between and the handle must be tested.
  if (!handle) co_return std::unexpected(not_attached(vault_id));

  auto ensure_folder =
      [parent = std::move(parent_folder_uid)](vs::SecretsManager& client) -> std::expected<std::string, ZevrinDbError> {
    auto folder = vs::ensure_storage_folder(client, parent);
    if (!folder) return std::unexpected(map_folder_error(std::move(folder.error())));
    return std::move(*folder);
  };
  auto folder_task = on_locked_client<std::string>(handle, vault_id, std::move(ensure_folder));
  auto folder_uid = co_await std::move(folder_task);
  if (!folder_uid) co_return std::unexpected(std::move(folder_uid.error()));

  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  // Returning the profile hands the updated state to the push below without a second load. The
  // captures are references, which hold because the coroutine frame keeps them until the update
  // has been awaited.
  auto bind = [&](Profile& profile) -> std::expected<Profile, ZevrinDbError> {
    profile.storage_vault_id = vault_id;
    profile.storage_folder_uid = *folder_uid;
    profile.storage_record_type_default = record_type;
    return profile;
  };
  auto bound = co_await s_.storage_repo->update_profile(storage_namespace, std::move(bind));
  if (!bound) co_return std::unexpected(std::move(bound.error()));

  // A failed first push keeps the binding: the user can push again.
  auto pushing = sync_to_storage_vault_internal(storage_namespace, std::move(*bound));
  auto report = co_await std::move(pushing);
  // The caller gets the push error although the new binding is already stored, so an error from
  // this method does not prove that nothing changed.
  if (!report) co_return std::unexpected(std::move(report.error()));
  const storage::vault::VaultClient* client = handle->storage_client();
  // The name comes from the open client's descriptor. It is settled before the return statement,
  // which moves vault_id away.
  std::string vault_name = client ? client->descriptor().name : vault_id;
  co_return StorageVaultSummary{std::move(vault_id), std::move(vault_name), std::move(*folder_uid), record_type,
                                std::move(*report)};
}

// Unbinds in the profile alone: records already pushed, the list of pending deletions and the
// registered client all stay.
StorageVaultSync::Result<void> StorageVaultSync::clear_storage_vault(std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto clear = [](Profile& profile) -> std::expected<void, ZevrinDbError> {
    profile.storage_vault_id.reset();
    profile.storage_folder_uid.reset();
    profile.storage_record_type_default.reset();
    return {};
  };
  co_return co_await s_.storage_repo->update_profile(std::move(storage_namespace), std::move(clear));
}

// The vault need not be the bound one: its id comes from the caller, so folders can be offered
// before set_storage_vault is called.
StorageVaultSync::Result<std::vector<core::SharedFolderInfo>> StorageVaultSync::list_storage_folder_candidates(
    std::string storage_namespace, std::string vault_id) {
  auto ensured = co_await db_.attached_vaults().ensure_vault_client(storage_namespace, vault_id);
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  auto handle = s_.vaults->get(storage_namespace, vault_id);
  if (!handle) co_return std::unexpected(not_attached(vault_id));
  auto list = [](vs::SecretsManager& client) -> std::expected<std::vector<core::SharedFolderInfo>, ZevrinDbError> {
    auto folders = vs::list_shared_folders(client);
    if (!folders) return std::unexpected(map_folder_error(std::move(folders.error())));
    return std::move(*folders);
  };
  auto task = on_locked_client<std::vector<core::SharedFolderInfo>>(handle, vault_id, std::move(list));
  co_return co_await std::move(task);
}

StorageVaultSync::Result<StorageVaultSummary> StorageVaultSync::set_storage_record_type(std::string storage_namespace,
                                                                                        VaultRecordType record_type) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto set = [record_type](Profile& profile) -> std::expected<void, ZevrinDbError> {
    // Tested inside the update, so the check and the write see the same profile; an error returned
    // here leaves the record type unset.
    if (!profile.storage_vault_id) return std::unexpected(ZevrinDbError::internal("No storage vault configured"));
    profile.storage_record_type_default = record_type;
    return {};
  };
  auto stored = co_await s_.storage_repo->update_profile(storage_namespace, std::move(set));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Read back because the summary also needs the vault name and folder uid, which the update does
  // not return.
  auto summary = co_await get_storage_vault(std::move(storage_namespace));
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  // The update and the read are separate steps, so clear_storage_vault can run between them and
  // leave no binding to report.
  if (!*summary) co_return std::unexpected(ZevrinDbError::internal("Storage vault disappeared mid-update"));
  co_return std::move(**summary);
}

StorageVaultSync::Result<SyncReport> StorageVaultSync::sync_to_storage_vault(std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(storage_namespace);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  auto task = sync_to_storage_vault_internal(std::move(storage_namespace), std::move(*profile));
  co_return co_await std::move(task);
}

// Takes the profile from the caller, so set_storage_vault can push the one it has just bound. It
// works in three stages: gather the passwords, push under the client lock, then merge record uids
// and finished deletions into the stored profile.
StorageVaultSync::Result<SyncReport> StorageVaultSync::sync_to_storage_vault_internal(std::string storage_namespace,
                                                                                      Profile profile) {
  if (!profile.storage_vault_id) co_return std::unexpected(ZevrinDbError::not_found("Storage vault not configured"));
  // A vault id without a folder uid is a half-made binding, so it gets its own error rather than
  // the not-found one for no binding.
  if (!profile.storage_folder_uid) {
    co_return std::unexpected(ZevrinDbError::internal("Storage folder UID missing \u2014 re-run set_storage_vault"));
  }
  // Both values are copied because the profile is moved into the push closure further down.
  const std::string vault_id = *profile.storage_vault_id;
  std::string folder_uid = *profile.storage_folder_uid;
  auto ensured = co_await db_.attached_vaults().ensure_vault_client(storage_namespace, vault_id);
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  auto handle = s_.vaults->get(storage_namespace, vault_id);
  if (!handle) co_return std::unexpected(not_attached(vault_id));

  // Read before anything is pushed: a store that cannot be read pushes nothing.
  std::map<std::string, std::optional<core::SecretString>> passwords;
  for (const core::SavedConnection& connection : profile.saved_connections) {
    std::optional<core::SecretString> password;
    // A connection without a password, or an engine without a secret store, skips the read, and
    // the empty value is still entered under the connection's id.
    if (connection.has_password && s_.secret_store) {
      auto read = s_.secret_store->get_secret(saved_connection_secret_key(storage_namespace, connection.id));
      if (!read) co_return std::unexpected(std::move(read.error()));
      password = std::move(*read);
    }
    passwords.insert_or_assign(connection.id, std::move(password));
  }

  // The default type and the pending deletions are taken out now, because the capture list below
  // moves the profile first.
  const VaultRecordType record_type = default_record_type(profile);
  std::vector<std::string> pending_deletes = profile.storage_pending_record_deletes;
  // The closure owns its data instead of borrowing from the coroutine, since it runs on a pool
  // thread. It is mutable so that the passwords can be cleared inside it.
  auto run_push = [profile = std::move(profile), folder_uid, passwords = std::move(passwords), record_type,
                   pending_deletes = std::move(pending_deletes), progress = s_.storage_sync_progress](
                      vs::SecretsManager& client) mutable -> std::expected<vs::PushResult, ZevrinDbError> {
    auto password_for = [&](const core::SavedConnection& c) -> std::optional<core::SecretString> {
      const auto found = passwords.find(c.id);
      return found == passwords.end() ? std::nullopt : found->second;
    };
    // The connection's own override wins: with a default of DatabaseCredentials and no override,
    // the record goes out as DatabaseCredentials.
    auto record_type_for = [&](const core::SavedConnection& c) { return c.record_type_override.value_or(record_type); };
    auto pushed = vs::push(client, folder_uid, profile, password_for, record_type_for, progress.get(), pending_deletes);
    // Called before the result is examined, so progress is also closed when the push returns an
    // error.
    progress->finish();
    passwords.clear();  // each SecretString wipes itself
    if (!pushed)
      return std::unexpected(ZevrinDbError::internal(fmt::format("vault_storage push: {}", pushed.error().display())));
    return std::move(*pushed);
  };
  auto task = on_locked_client<vs::PushResult>(handle, vault_id, std::move(run_push));
  auto pushed = co_await std::move(task);
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));

  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  // Reloaded, not the pushed copy: changes made while the push ran are kept.
  auto write_back = [&](Profile& stored) -> std::expected<void, ZevrinDbError> {
    for (core::SavedConnection& connection : stored.saved_connections) {
      // Matching by id leaves a connection added during the push untouched, and one removed
      // meanwhile is not brought back.
      const auto found = pushed->record_uids.find(connection.id);
      if (found != pushed->record_uids.end()) connection.zsm_record_uid = found->second;
    }
    // Only the resolved ones go: a deletion refused meanwhile stays pending.
    const std::vector<std::string>& resolved = pushed->resolved_pending_deletes;
    // With A, B and C pending and A and B resolved, only C remains for the next push.
    std::erase_if(stored.storage_pending_record_deletes,
                  [&](const std::string& uid) { return std::ranges::find(resolved, uid) != resolved.end(); });
    return {};
  };
  auto written = co_await s_.storage_repo->update_profile(storage_namespace, std::move(write_back));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return std::move(pushed->report);
}

// Acts on the same progress object that the push was given, so no handle on the running task is
// needed.
void StorageVaultSync::cancel_storage_sync() { s_.storage_sync_progress->cancel(); }

ProgressSnapshot StorageVaultSync::storage_sync_progress() const { return s_.storage_sync_progress->snapshot(); }

// Resets the namespace's profile but keeps its attached vaults and storage binding. Whatever is
// not carried into the fresh profile returns to its default, so a new Profile field is lost here
// unless it is added to the moves below. The vault itself is not contacted.
StorageVaultSync::Result<void> StorageVaultSync::delete_local_storage(std::string storage_namespace) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto reset = [&](Profile& profile) -> std::expected<void, ZevrinDbError> {
    if (s_.secret_store) {
      // Runs before the profile is replaced, because the keys are built from the connection ids
      // that the reset discards.
      for (const core::SavedConnection& connection : profile.saved_connections) {
        // A password that cannot be deleted is left; the profile is reset regardless.
        (void)s_.secret_store->delete_secret(saved_connection_secret_key(storage_namespace, connection.id));
      }
    }
    Profile fresh;
    fresh.vault_descriptors = std::move(profile.vault_descriptors);
    fresh.storage_vault_id = std::move(profile.storage_vault_id);
    fresh.storage_folder_uid = std::move(profile.storage_folder_uid);
    fresh.storage_record_type_default = profile.storage_record_type_default;
    // Still to be removed from the vault, and hidden from the list meanwhile.
    fresh.storage_pending_record_deletes = std::move(profile.storage_pending_record_deletes);
    profile = std::move(fresh);
    return {};
  };
  co_return co_await s_.storage_repo->update_profile(storage_namespace, std::move(reset));
}

}  // namespace zevrindb::sdk
