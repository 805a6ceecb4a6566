/*
 * Keeps profile and workspace documents in sharded in-memory maps in front of a storage backend.
 * Loads answer from the cache, or read, parse and cache the document as clean; saves go to the
 * cache and use a content hash to tell whether anything differs from what was persisted. Profile
 * updates go on to flush before they return and roll back on failure, while a workspace save stays
 * in the cache. A new entry gets a fresh generation number, which lets a later step see whether
 * the entry is still the one it wrote.
 */
#include "zevrindb/sdk/storage_repo.hpp"

#include <fmt/format.h>

#include "storage_repo/documents.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::Profile;
using core::Workspace;
using core::ZevrinDbError;
using detail::Slot;

namespace {

// A single key for the whole backend, so the same old settings can seed any number of namespaces.
constexpr std::string_view kLegacySettingsKey = "config/settings.json";

std::uint64_t interval_for(std::string_view backend_name) {
  // The local disk takes the frequent documents (editor text, UI state)
  // at most a second behind.
  if (backend_name == "filesystem") return 1;
  if (backend_name == "s3") return 30;
  if (backend_name == "zsm") return 60;
  return 10;
}

std::string cache_key(std::string_view storage_namespace, std::string_view workspace_id) {
  return fmt::format("{}/{}", storage_namespace, workspace_id);
}

template <typename T>
std::optional<T> cached_copy(const ShardedMap<Slot<T>>& map, std::string_view key) {
  // The copy is made inside the callback, so no pointer into the map outlives the access.
  return map.shared(key, [](const Slot<T>* slot) -> std::optional<T> {
    if (slot == nullptr) return std::nullopt;
    return slot->entry.value;
  });
}

// Caches a freshly loaded document as clean, unless another task cached the
// key while it was being read: that entry (perhaps dirty) wins. Returns a
// copy of what is cached.
template <typename T>
T cache_loaded(ShardedMap<Slot<T>>& map, std::string_view key, detail::Parsed<T> parsed) {
  // Hashed before the exclusive access, to keep that short. Stored as the persisted hash, it lets
  // a later save of the same content be recognised as no change.
  const std::uint64_t hash = content_hash(parsed.value);
  return map.exclusive(key, [&](auto& entries) -> T {
    if (const auto found = entries.find(key); found != entries.end()) return found->second.entry.value;
    Slot<T> slot{{std::move(parsed.value), false, hash},
                 detail::next_generation(),
                 std::move(parsed.unreadable),
                 std::move(parsed.notice)};
    return entries.emplace(std::string(key), std::move(slot)).first->second.entry.value;
  });
}

template <typename T>
std::optional<CachedEntry<T>> entry_copy(const ShardedMap<Slot<T>>& map, std::string_view key) {
  return map.shared(key, [](const Slot<T>* slot) -> std::optional<CachedEntry<T>> {
    if (slot == nullptr) return std::nullopt;
    return slot->entry;
  });
}

}  // namespace

std::string profile_key(std::string_view storage_namespace) {
  return fmt::format("{}/profile.json", storage_namespace);
}

// The path must stay under the prefixes that the purges delete: ns1 and w1 give
// ns1/w1/workspace.json, which both ns1/ and ns1/w1/ cover.
std::string workspace_key(std::string_view storage_namespace, std::string_view workspace_id) {
  return fmt::format("{}/{}/workspace.json", storage_namespace, workspace_id);
}

StorageRepository::StorageRepository(std::shared_ptr<core::StorageBackend> backend, std::shared_ptr<core::Clock> clock)
    : state_(std::make_unique<State>()) {
  state_->backend = std::move(backend);
  // A null clock selects the system clock. The backend has no such fallback and is called on the
  // next line, so it must not be null.
  state_->clock = clock ? std::move(clock) : core::system_clock();
  const std::string_view name = state_->backend->backend_name();
  state_->flush_interval_secs = interval_for(name);
  logging::info(detail::kRepoTarget, "StorageRepository flush interval",
                {logging::field("backend", name), logging::field("flush_interval_secs", interval_for(name))});
}

StorageRepository::~StorageRepository() = default;

std::string_view StorageRepository::backend_name() const { return state_->backend->backend_name(); }
std::string StorageRepository::backend_location() const { return state_->backend->backend_location(); }
std::uint64_t StorageRepository::flush_interval_secs() const { return state_->flush_interval_secs; }
void StorageRepository::set_flush_interval_secs(std::uint64_t seconds) { state_->flush_interval_secs = seconds; }

// Tries the cache, then the stored document, then the old shared settings, and ends with plain
// defaults. A read error ends the load without caching anything, so the next call asks the backend
// again; an absent document is not an error. A seeded or default profile is cached as clean, so
// loading alone does not make it due for writing.
StorageRepository::Result<Profile> StorageRepository::load_profile(std::string storage_namespace) {
  if (auto cached = cached_copy(state_->profiles, storage_namespace)) co_return std::move(*cached);

  auto stored = co_await state_->backend->read(profile_key(storage_namespace));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  detail::Parsed<Profile> parsed;
  if (*stored) {
    parsed = detail::parse_profile(std::move(**stored));
    if (parsed.notice) {
      logging::warn(detail::kRepoTarget, "Stored profile did not read wholly",
                    {logging::field("key", profile_key(storage_namespace)),
                     logging::field("error", parsed.unreadable ? parsed.unreadable->error : std::string()),
                     logging::field("records_kept_aside", parsed.notice->kept.size())});
    }
  } else {
    // Settings from before profiles existed seed a namespace that has none.
    auto legacy = co_await state_->backend->read(std::string(kLegacySettingsKey));
    if (!legacy) co_return std::unexpected(std::move(legacy.error()));
    if (*legacy) {
      const auto& bytes = **legacy;
      auto settings = core::json::from_text<core::ProfileSettings>(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // Old settings that do not parse are passed over, and the namespace starts from the
      // defaults.
      if (settings) parsed.value.settings = std::move(*settings);
    }
  }
  co_return cache_loaded(state_->profiles, storage_namespace, std::move(parsed));
}

// pick must accept both a const reference, for the cached profile, and an rvalue, for the one just
// loaded. In the cached case it runs inside the map's shared access, so it should be brief and
// must not suspend.
template <typename T, typename Pick>
StorageRepository::Result<T> StorageRepository::read_settings(std::string storage_namespace, Pick pick) {
  // Read for every statement: a cached profile lends its settings alone,
  // without a copy of its connections and the rest.
  if (auto cached = state_->profiles.shared(storage_namespace, [&](const Slot<Profile>* slot) -> std::optional<T> {
        if (slot == nullptr) return std::nullopt;
        return pick(slot->entry.value.settings);
      })) {
    co_return std::move(*cached);
  }
  auto profile = co_await load_profile(std::move(storage_namespace));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return pick(std::move(profile->settings));
}

// Not a coroutine itself: the namespace and the picker move into the frame of read_settings, so
// nothing refers to this call's stack once it has returned. The picker's by-value parameter copies
// cached settings and moves freshly loaded ones.
StorageRepository::Result<core::ProfileSettings> StorageRepository::get_settings(std::string storage_namespace) {
  return read_settings<core::ProfileSettings>(std::move(storage_namespace),
                                              [](core::ProfileSettings settings) { return settings; });
}

namespace {

StorageRepository::StatementSettings statement_part(const core::ProfileSettings& settings) {
  return {.query_timeout = settings.query_timeout, .default_select_limit = settings.default_select_limit};
}

}  // namespace

StorageRepository::Result<StorageRepository::StatementSettings> StorageRepository::statement_settings(
    std::string storage_namespace) {
  return read_settings<StatementSettings>(std::move(storage_namespace), &statement_part);
}

// Does not suspend or read the backend. A nullopt means that the profile is not cached yet, not
// that it has no settings.
std::optional<StorageRepository::StatementSettings> StorageRepository::cached_statement_settings(
    std::string_view storage_namespace) const {
  return state_->profiles.shared(storage_namespace, [](const Slot<Profile>* slot) -> std::optional<StatementSettings> {
    if (slot == nullptr) return std::nullopt;
    return statement_part(slot->entry.value.settings);
  });
}

// For a cached profile, the new entry is dirty when its hash differs from the persisted one. After
// loading content A, saving B marks the entry dirty while the hash of A stays on record, and
// saving A again makes it clean.
void StorageRepository::save_profile_cached(std::string_view storage_namespace, Profile profile) {
  const std::uint64_t hash = content_hash(profile);
  state_->profiles.exclusive(storage_namespace, [&](auto& entries) {
    Slot<Profile> slot;
    slot.generation = detail::next_generation();
    const auto found = entries.find(storage_namespace);
    if (found == entries.end()) {
      // With nothing cached there is no persisted hash to compare with, so the entry is marked
      // dirty whatever it holds.
      slot.entry = {std::move(profile), true, 0};
      entries.emplace(std::string(storage_namespace), std::move(slot));
      return;
    }
    const std::uint64_t persisted = found->second.entry.persisted_hash;
    const bool changed = persisted != hash;
    slot.entry = {std::move(profile), changed, changed ? persisted : hash};
    // What the load could not read, and the notice about it, belong to the stored document rather
    // than to this value; the new slot would lose them if they were not moved over.
    slot.unreadable = std::move(found->second.unreadable);
    slot.notice = std::move(found->second.notice);
    found->second = std::move(slot);
  });
}

std::optional<std::string> StorageRepository::profile_notice(std::string_view storage_namespace) const {
  return state_->profiles.shared(storage_namespace, [](const Slot<Profile>* slot) -> std::optional<std::string> {
    if (slot == nullptr || slot->notice == nullptr) return std::nullopt;
    return slot->notice->text;
  });
}

// Runs one load, change and save under a lock per namespace, then flushes the profile. change
// works on a copy, so when it refuses, the cached profile stays as it was and nothing is flushed.
StorageRepository::Result<void> StorageRepository::update_profile_erased(std::string storage_namespace,
                                                                         ErasedChange change) {
  std::shared_ptr<AsyncMutex> mutex;
  {
    // This plain mutex guards only the map of locks. Copying the shared_ptr out lets it be
    // released before the first co_await, since a blocking lock must not be held across a
    // suspension.
    std::lock_guard lock(state_->profile_locks_mutex);
    auto& slot = state_->profile_locks[storage_namespace];
    if (!slot) slot = std::make_shared<AsyncMutex>();
    mutex = slot;
  }
  std::optional<CachedEntry<Profile>> before;
  std::uint64_t saved_generation = 0;
  {
    auto guard = co_await mutex->lock();
    auto profile = co_await load_profile(storage_namespace);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    if (auto changed = change(*profile); !changed) co_return changed;
    // Taken once change has accepted but before the save, so this is the entry to roll back to,
    // with its dirty flag and persisted hash. It is empty if the entry has left the cache since
    // the load.
    before = entry_copy(state_->profiles, storage_namespace);
    save_profile_cached(storage_namespace, std::move(*profile));
    // Identifies this save for the rollback below: if it got generation 7 and the slot shows 9 by
    // then, another save came in between. 0 means the entry was already gone.
    saved_generation = state_->profiles.shared(
        storage_namespace, [](const Slot<Profile>* slot) { return slot == nullptr ? 0 : slot->generation; });
  }
  // The caller acknowledges the change once this returns, so it must be
  // stored by then; the namespace lock is never held with the flush lock.
  auto flush = co_await lock_flush();
  auto flushed = co_await flush_profile_locked(storage_namespace);
  auto written = co_await end_flush_locked(std::move(flushed));
  if (!written && before) {
    // A change the caller is told failed must not be served by the next
    // read, nor reach the disk later behind the caller's back; a save made
    // meanwhile is left alone.
    state_->profiles.exclusive(storage_namespace, [&](auto& entries) {
      const auto found = entries.find(storage_namespace);
      if (found == entries.end() || found->second.generation != saved_generation) return;
      found->second.entry = std::move(*before);
      // The restored entry counts as a new one, so a generation noted from the failed save no
      // longer matches it.
      found->second.generation = detail::next_generation();
    });
  }
  co_return written;
}

// A workspace with no stored document loads as a default one and is cached as such, so the next
// load does not ask the backend again.
StorageRepository::Result<Workspace> StorageRepository::load_workspace(std::string storage_namespace,
                                                                       std::string workspace_id) {
  const std::string key = cache_key(storage_namespace, workspace_id);
  if (auto cached = cached_copy(state_->workspaces, key)) co_return std::move(*cached);

  auto stored = co_await state_->backend->read(workspace_key(storage_namespace, workspace_id));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  detail::Parsed<Workspace> parsed;
  if (*stored) parsed = detail::parse_workspace(std::move(**stored));
  co_return cache_loaded(state_->workspaces, key, std::move(parsed));
}

std::expected<void, ZevrinDbError> StorageRepository::save_workspace_cached(std::string_view storage_namespace,
                                                                            std::string_view workspace_id,
                                                                            Workspace workspace) {
  const std::string key = cache_key(storage_namespace, workspace_id);
  // Serialised before the purge lock is taken: it is the costly part. Only
  // the text's size and hash are needed here, not the text.
  const std::optional<detail::CompactDigest> compact = detail::compact_digest(workspace);
  // When no digest is produced, the hash of empty text stands in, and the size check below does
  // not apply.
  const std::uint64_t hash = compact ? compact->hash : detail::text_hash({});

  // The replaced document is freed after the locks are released.
  Slot<Workspace> replaced;
  // Held from the tombstone check to the insertion. The purges take the same lock, so none can run
  // between the two and have its work undone by this save.
  std::lock_guard purge(state_->purge_lock);
  if (state_->namespace_tombstones.contains(storage_namespace) || state_->workspace_tombstones.contains(key)) {
    // A save to something purged is dropped, yet reported as success: the caller gets no sign that
    // nothing was cached.
    return {};
  }
  // A text of exactly kMaxWorkspaceBytes still passes. A refused save leaves the cached entry as
  // it was.
  if (compact && compact->size > kMaxWorkspaceBytes) {
    return std::unexpected(ZevrinDbError::internal(
        fmt::format("Workspace exceeds maximum size ({} bytes > {} bytes). Remove some scratchpads.", compact->size,
                    kMaxWorkspaceBytes)));
  }
  state_->workspaces.exclusive(key, [&](auto& entries) {
    const auto found = entries.find(key);
    const std::uint64_t persisted = found == entries.end() ? 0 : found->second.entry.persisted_hash;
    if (hash == persisted) return;
    workspace.version += 1;
    Slot<Workspace> slot{{std::move(workspace), true, persisted}, detail::next_generation(), nullptr, nullptr};
    if (found == entries.end()) {
      entries.emplace(key, std::move(slot));
    } else {
      slot.unreadable = std::move(found->second.unreadable);
      replaced = std::exchange(found->second, std::move(slot));
    }
  });
  return {};
}

// Gives a snapshot with its dirty flag and persisted hash; later saves do not show in it. It does
// not load a missing profile.
std::optional<CachedEntry<Profile>> StorageRepository::cached_profile(std::string_view storage_namespace) const {
  return entry_copy(state_->profiles, storage_namespace);
}

std::optional<CachedEntry<Workspace>> StorageRepository::cached_workspace(std::string_view storage_namespace,
                                                                          std::string_view workspace_id) const {
  return entry_copy(state_->workspaces, cache_key(storage_namespace, workspace_id));
}

}  // namespace zevrindb::sdk
