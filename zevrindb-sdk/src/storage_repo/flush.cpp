/*
 * Writes dirty cache entries to the storage backend. Each entry is turned into text under its
 * shard's lock, written with no shard lock held, and marked clean afterwards only if it still
 * matches what was written. The methods ending in _locked expect the caller to hold the flush
 * lock, which keeps flushes from overlapping; the public ones take it, flush, and close with
 * end_flush_locked whether or not the writes succeeded.
 */
#include <fmt/format.h>

#include "storage_repo/documents.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::Profile;
using core::Workspace;
using core::ZevrinDbError;
using detail::Slot;

namespace {

using Status = std::expected<void, ZevrinDbError>;

// What a flush step takes from the entry under the shard's shared lock.
struct Snapshot {
  std::uint64_t hash = 0;
  std::uint64_t generation = 0;
  std::string pretty;
  std::shared_ptr<const detail::Unreadable> unreadable;
};

std::expected<std::string, std::string> pretty_of_slot(const Slot<Profile>& slot) {
  return detail::pretty_text(slot.entry.value, slot.notice.get());
}
std::expected<std::string, std::string> pretty_of_slot(const Slot<Workspace>& slot) {
  return detail::pretty_text(slot.entry.value);
}

template <typename T>
std::expected<std::optional<Snapshot>, ZevrinDbError> take_snapshot(const ShardedMap<Slot<T>>& map,
                                                                    std::string_view key, std::string_view kind) {
  // Three outcomes: an error when the document cannot be serialized, none when it is not cached or
  // already clean, else a snapshot. Text, hash and generation are taken under one lock and so
  // describe the same state of the entry.
  return map.shared(key, [&](const Slot<T>* slot) -> std::expected<std::optional<Snapshot>, ZevrinDbError> {
    if (slot == nullptr || !slot->entry.dirty) return std::nullopt;
    auto pretty = pretty_of_slot(*slot);
    if (!pretty) {
      return std::unexpected(ZevrinDbError::internal(fmt::format("Failed to serialize {}: {}", kind, pretty.error())));
    }
    return Snapshot{content_hash(slot->entry.value), slot->generation, std::move(*pretty), slot->unreadable};
  });
}

// Keeps the bytes of a stored document that did not read before the first
// write replaces them, once.
template <typename T>
boost::asio::awaitable<Status> copy_aside(core::StorageBackend& backend, ShardedMap<Slot<T>>& map, std::string_view key,
                                          const std::string& storage_key,
                                          std::shared_ptr<const detail::Unreadable> unreadable) {
  const std::string copy_key = detail::unreadable_copy_key(storage_key);
  auto copied = co_await backend.write(copy_key, unreadable->bytes);
  // Returning here keeps flush_entry from overwriting the stored document while no copy of it
  // exists.
  if (!copied) co_return copied;
  logging::warn(detail::kRepoTarget, "Stored document did not read; kept a copy before replacing it",
                {logging::field("key", storage_key), logging::field("copy", copy_key),
                 logging::field("error", unreadable->error)});
  map.exclusive(key, [&](auto& entries) {
    const auto found = entries.find(key);
    // The entry may have been purged or loaded anew during the write. Only the very object that
    // was copied is released, so bytes from a newer load still get their own copy.
    if (found != entries.end() && found->second.unreadable == unreadable) found->second.unreadable.reset();
  });
  co_return Status{};
}

template <typename T>
boost::asio::awaitable<Status> flush_entry(core::StorageBackend& backend, ShardedMap<Slot<T>>& map, std::string key,
                                           std::string storage_key, std::string_view kind) {
  auto snapshot = take_snapshot(map, key, kind);
  // Each early return on an error leaves the entry dirty, so a later flush tries it again.
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  if (!*snapshot) co_return Status{};
  Snapshot& taken = **snapshot;

  if (taken.unreadable) {
    auto copied = co_await copy_aside(backend, map, key, storage_key, taken.unreadable);
    if (!copied) co_return copied;
  }
  auto written = co_await backend.write(storage_key, core::StorageBytes(taken.pretty.begin(), taken.pretty.end()));
  if (!written) co_return written;

  // Looks the entry up afresh, because no lock was held during the write and the slot may have
  // moved or gone.
  map.exclusive(key, [&](auto& entries) {
    const auto found = entries.find(key);
    if (found == entries.end()) return;  // purged meanwhile
    Slot<T>& slot = found->second;
    // A save made while the write was in flight keeps the entry dirty.
    if (slot.generation == taken.generation || content_hash(slot.entry.value) == taken.hash) {
      slot.entry.dirty = false;
      slot.entry.persisted_hash = taken.hash;
    }
  });
  logging::debug(detail::kRepoTarget, fmt::format("Flushed {} to storage", kind), {logging::field("key", storage_key)});
  co_return Status{};
}

template <typename T>
std::vector<std::string> dirty_keys(const ShardedMap<Slot<T>>& map) {
  return map.keys_where([](const std::string&, const Slot<T>& slot) { return slot.entry.dirty; });
}

}  // namespace

// The guard must stay alive for as long as any _locked method runs.
boost::asio::awaitable<AsyncMutex::Guard> StorageRepository::lock_flush() { return state_->flush_lock.lock(); }

StorageRepository::Result<void> StorageRepository::flush_profile_locked(std::string storage_namespace) {
  // Reports success without writing; the entry stays dirty, so callers must not take success as
  // proof that it was stored.
  if (writes_stopped()) co_return Status{};
  // Built in a statement of its own, because the namespace is moved away in the call below and the
  // order in which arguments are evaluated is not fixed.
  std::string storage_key = profile_key(storage_namespace);
  auto done = co_await flush_entry(*state_->backend, state_->profiles, std::move(storage_namespace),
                                   std::move(storage_key), "profile");
  co_return done;
}

StorageRepository::Result<void> StorageRepository::flush_workspace_by_cache_key_locked(std::string cache_key) {
  if (writes_stopped()) co_return Status{};
  // The cache key "ns/ws" becomes "ns/ws/workspace.json", the three-segment form that
  // is_document_key accepts.
  std::string storage_key = cache_key + "/workspace.json";
  auto done = co_await flush_entry(*state_->backend, state_->workspaces, std::move(cache_key), std::move(storage_key),
                                   "workspace");
  co_return done;
}

StorageRepository::Result<void> StorageRepository::flush_profiles_locked() {
  for (std::string& key : dirty_keys(state_->profiles)) {
    auto done = co_await flush_profile_locked(std::move(key));
    // The first failure ends the pass; the remaining profiles stay dirty and wait for the next
    // flush.
    if (!done) co_return done;
  }
  co_return Status{};
}

StorageRepository::Result<void> StorageRepository::flush_workspaces_locked() {
  for (std::string& key : dirty_keys(state_->workspaces)) {
    auto done = co_await flush_workspace_by_cache_key_locked(std::move(key));
    if (!done) co_return done;
  }
  co_return Status{};
}

// Hands back the result of the writes unchanged: a failing end_flush is only logged, so it neither
// hides a write error nor turns a successful write into a failure.
StorageRepository::Result<void> StorageRepository::end_flush_locked(Status written) {
  auto ended = co_await state_->backend->end_flush();
  if (!ended) {
    logging::warn(detail::kRepoTarget, "Storage could not finish the flush; it tries again after the next one",
                  {logging::field("error", ended.error().message())});
  }
  co_return written;
}

StorageRepository::Result<void> StorageRepository::flush_now() {
  auto guard = co_await lock_flush();
  auto profiles = co_await flush_profiles_locked();
  // A failed profile write also skips the workspaces, but the backend is still told that the flush
  // has ended.
  if (!profiles) co_return co_await end_flush_locked(std::move(profiles));
  auto workspaces = co_await flush_workspaces_locked();
  co_return co_await end_flush_locked(std::move(workspaces));
}

StorageRepository::Result<void> StorageRepository::flush_workspace(std::string storage_namespace,
                                                                   std::string workspace_id) {
  auto guard = co_await lock_flush();
  // The key is built from the namespace before the last step moves the namespace away.
  auto workspace = co_await flush_workspace_by_cache_key_locked(storage_namespace + "/" + workspace_id);
  if (!workspace) co_return co_await end_flush_locked(std::move(workspace));
  auto profile = co_await flush_profile_locked(std::move(storage_namespace));
  co_return co_await end_flush_locked(std::move(profile));
}

StorageRepository::Result<void> StorageRepository::evict(std::string storage_namespace, std::string workspace_id) {
  auto guard = co_await lock_flush();
  const std::string key = storage_namespace + "/" + workspace_id;
  auto workspace = co_await flush_workspace_by_cache_key_locked(key);
  if (!workspace) co_return co_await end_flush_locked(std::move(workspace));
  state_->workspaces.exclusive(key, [&](auto& entries) {
    const auto found = entries.find(key);
    // Checked again after the flush: an entry saved during the write, or not written because
    // writes are stopped, is still dirty and must stay, or its changes would be lost.
    if (found != entries.end() && !found->second.entry.dirty) entries.erase(found);
  });
  auto profile = co_await flush_profile_locked(std::move(storage_namespace));
  co_return co_await end_flush_locked(std::move(profile));
}

}  // namespace zevrindb::sdk
