#pragma once

// The write-back cache through which the engine reads and writes the stored
// settings documents: one Profile per storage namespace, stored under
// "{namespace}/profile.json", and the Workspaces of the namespace, cached under
// "{namespace}/{workspace id}" and stored under that key + "/workspace.json".
//
// Reads are served from memory after the first load and hand out copies;
// saves only change memory and mark an entry dirty when its content hash
// (SipHash-1-3, zero key, over the compact JSON text and one 0xFF byte)
// differs from what was last read or written; `update_profile` also writes
// the profile before it returns. A workspace save raises its
// `version`, refuses documents over 10 MiB of compact JSON, and is dropped for
// 300 s after a purge of its namespace or workspace (tombstones). Dirty
// entries reach the back end as pretty JSON through the flush task, the
// explicit flushes and evictions, and the exclusive purges delete a
// namespace's or workspace's stored documents.
//
// A stored document that does not read is served as the default document; a
// profile whose only faults are records of its lists keeps the records that
// read, and writes the others back as they were. Neither is overwritten
// unread: before a flush first writes over it, its bytes are copied to
// "{storage key}.unreadable-{UTC time}" and a warning names the key and the
// reader's error; `profile_notice` tells what was left out.
//
// Locks, in nesting order: the flush lock (an AsyncMutex serialising every
// write and deletion of stored documents), the purge lock (blocking, for the
// tombstone check and the cache change of purges and workspace saves), then
// the shards of the cache maps, which are never held across a back-end call.
// Each namespace also has an AsyncMutex that `update_profile` holds across
// load, change and save; it is never held together with the flush lock.
// Each workspace has one too, held by the workspace writes in the same way.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/workspace.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/spawned_task.hpp"
#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/sdk/async_mutex.hpp"

namespace zevrindb::sdk {

// One cached document as the repository keeps it.
template <typename T>
struct CachedEntry {
  T value;
  bool dirty = false;                // must be written
  std::uint64_t persisted_hash = 0;  // of what storage is believed to hold; 0: nothing known
};

std::string profile_key(std::string_view storage_namespace);
std::string workspace_key(std::string_view storage_namespace, std::string_view workspace_id);
// Whether a storage key names a document the repository reads or writes: a
// profile, a workspace, the legacy "config/settings.json", or the copy of
// one of them that did not read.
bool is_document_key(std::string_view key);

// Hash of the compact JSON text followed by 0xFF; a document that cannot be
// written hashes as the empty text.
std::uint64_t content_hash(const core::Profile& profile);
std::uint64_t content_hash(const core::Workspace& workspace);

namespace detail {
class WorkspaceLocks;
std::shared_ptr<WorkspaceLocks> make_workspace_locks();
}  // namespace detail

class StorageRepository {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

  static constexpr std::uint64_t kMaxWorkspaceBytes = 10'485'760;
  static constexpr std::chrono::seconds kTombstoneLifetime{300};

  // Reads nothing. The flush interval follows the back end's name: 1 s for
  // "filesystem", 30 s for "s3", 60 s for "zsm", 10 s otherwise. `clock`
  // stamps and ages tombstones and paces the flush task.
  explicit StorageRepository(std::shared_ptr<core::StorageBackend> backend,
                             std::shared_ptr<core::Clock> clock = core::system_clock());
  ~StorageRepository();
  StorageRepository(const StorageRepository&) = delete;
  StorageRepository& operator=(const StorageRepository&) = delete;

  std::string_view backend_name() const;
  std::string backend_location() const;
  // The back end itself, for what the repository does not name: listing
  // every stored key, deleting a key outside any document.
  const std::shared_ptr<core::StorageBackend>& backend() const noexcept;
  std::uint64_t flush_interval_secs() const;
  // Replaces the interval, for an engine configured with its own.
  void set_flush_interval_secs(std::uint64_t seconds);

  // A copy of the cached profile, loaded first when not cached: the stored
  // document, the default profile when it does not read, or (only when no
  // profile document exists) the default profile with the legacy settings of
  // "config/settings.json". A failed read caches nothing. Loading writes
  // nothing; when another task cached the namespace meanwhile, its entry wins.
  Result<core::Profile> load_profile(std::string storage_namespace);
  Result<core::ProfileSettings> get_settings(std::string storage_namespace);
  // What each statement reads of the settings, without a copy of the rest.
  struct StatementSettings {
    std::uint32_t query_timeout = 0;
    std::uint32_t default_select_limit = 0;
  };
  Result<StatementSettings> statement_settings(std::string storage_namespace);
  // The same from the cache alone: none when the namespace is not cached.
  std::optional<StatementSettings> cached_statement_settings(std::string_view storage_namespace) const;
  // Never fails. The entry is dirty unless the profile hashes to what was
  // last persisted; saving the persisted content back turns it clean.
  void save_profile_cached(std::string_view storage_namespace, core::Profile profile);

  // Loads the profile and applies `change` (Profile& -> std::expected<R,
  // ZevrinDbError>) under the namespace's lock, caches the result and writes
  // it to the back end (flush_profile_locked) before returning. A failed load
  // or change saves nothing and is returned; a failed write is returned and
  // puts back the entry as it was before the change (unless another save
  // came meanwhile), so reads keep showing what is stored.
  template <typename Change>
    requires std::invocable<Change&, core::Profile&>
  auto update_profile(std::string storage_namespace, Change change)
      -> Result<typename std::invoke_result_t<Change&, core::Profile&>::value_type>;

  // As load_profile, for the workspace; tombstones do not apply.
  Result<core::Workspace> load_workspace(std::string storage_namespace, std::string workspace_id);
  // Succeeds without caching under a tombstone; fails when the compact JSON
  // is over kMaxWorkspaceBytes; otherwise, when the content differs from what
  // was last persisted, caches it dirty with `version` + 1.
  std::expected<void, core::ZevrinDbError> save_workspace_cached(std::string_view storage_namespace,
                                                                 std::string_view workspace_id,
                                                                 core::Workspace workspace);

  // The flush lock, for callers of the `_locked` operations.
  boost::asio::awaitable<AsyncMutex::Guard> lock_flush();
  // Write one dirty entry (nothing for an absent or clean one). The entry
  // turns clean only when its content is still what was written; a failed
  // write keeps it dirty with its old hash.
  Result<void> flush_profile_locked(std::string storage_namespace);
  Result<void> flush_workspace_by_cache_key_locked(std::string cache_key);
  // Every dirty entry of one kind, stopping at the first failure.
  Result<void> flush_profiles_locked();
  Result<void> flush_workspaces_locked();
  // Tells the back end that the flush that gave `written` is over and passes
  // `written` on: its documents are stored whether or not the back end's
  // clean-up after them succeeds.
  Result<void> end_flush_locked(std::expected<void, core::ZevrinDbError> written);
  // Profiles, then (only if they all succeeded) workspaces, under the flush lock.
  Result<void> flush_now();
  // One workspace, then its namespace's profile.
  Result<void> flush_workspace(std::string storage_namespace, std::string workspace_id);
  // flush_workspace that also drops the workspace entry when it ends clean.
  Result<void> evict(std::string storage_namespace, std::string workspace_id);

  // Tombstone and drop the cached entries; storage is not touched.
  void purge_namespace(std::string_view storage_namespace);
  void purge_workspace(std::string_view storage_namespace, std::string_view workspace_id);
  // Under the flush lock: purge, then delete the stored documents below
  // "{namespace}/" (or "{namespace}/{workspace id}/"). Logs "Wiped {label}" or
  // "{label} wipe failed: {error}"; never fails.
  boost::asio::awaitable<void> purge_namespace_exclusive(std::string storage_namespace, std::string label);
  boost::asio::awaitable<void> purge_workspace_exclusive(std::string storage_namespace, std::string workspace_id,
                                                         std::string label);
  // Drops tombstones 300 s old or older.
  void sweep_expired_tombstones();

  // For a factory reset: once the flush in progress has ended, drops every
  // cached profile and workspace and stops every later write of a stored
  // document (flushes, evictions), for the life of the repository.
  boost::asio::awaitable<void> stop_writes();
  bool writes_stopped() const noexcept { return writes_stopped_.load(); }

  // ---- Workspace writes ----
  // Each write holds the lock of its workspace (one per namespace and
  // workspace id) from load to store, so overlapping writes to one workspace
  // keep each other's changes. Load errors and the refusals of
  // save_workspace_cached are returned unchanged, with nothing stored.

  // Loads the workspace, applies `change` (Workspace& -> std::expected<R,
  // ZevrinDbError>) and stores the result with save_workspace_cached; a
  // failed change stores nothing and is returned.
  template <typename Change>
    requires std::invocable<Change&, core::Workspace&>
  auto update_workspace(std::string storage_namespace, std::string workspace_id, Change change)
      -> Result<typename std::invoke_result_t<Change&, core::Workspace&>::value_type>;
  // Stored even when it equals the default.
  Result<void> update_ui_state(std::string storage_namespace, std::string workspace_id, core::UiState ui_state);
  // An empty list clears the field.
  Result<void> save_query_tabs(std::string storage_namespace, std::string workspace_id,
                               std::vector<core::QueryTab> tabs);
  // An empty text clears the field; blanks are kept.
  Result<void> save_query_editor(std::string storage_namespace, std::string workspace_id, std::string content);
  // Replaces the schema's whole layout; other schemas keep theirs.
  Result<void> save_graph_state(std::string storage_namespace, std::string workspace_id, std::string schema,
                                core::GraphState graph);
  // Removes every scratchpad with the id; the others keep their order. An
  // unknown id changes nothing.
  Result<void> delete_scratchpad(std::string storage_namespace, std::string workspace_id, std::string scratchpad_id);

  // Runs `run_flush_cycle` at once and then every flush interval on
  // `executor`, until stop_flush_task or the repository's end; missed ticks
  // are caught up.
  static void start_flush_task(std::shared_ptr<StorageRepository> repository, boost::asio::any_io_executor executor);
  // Ends the flush task and waits for its end; a cycle under way finishes
  // first, so no write is cut off. Nothing to do when no task runs.
  boost::asio::awaitable<void> stop_flush_task();
  // One tick: flush_now, a warning "Background flush failed: {}" when it
  // fails, then the tombstone sweep.
  boost::asio::awaitable<void> run_flush_cycle();

  // What the user should know about how the cached profile was loaded: the
  // records of a stored profile that did not read, or a document that did
  // not read at all. None when it read as it is.
  std::optional<std::string> profile_notice(std::string_view storage_namespace) const;

  // Copies of cache entries, for inspection.
  std::optional<CachedEntry<core::Profile>> cached_profile(std::string_view storage_namespace) const;
  std::optional<CachedEntry<core::Workspace>> cached_workspace(std::string_view storage_namespace,
                                                               std::string_view workspace_id) const;

 private:
  // `pick` of the namespace's settings, cached or loaded first.
  template <typename T, typename Pick>
  Result<T> read_settings(std::string storage_namespace, Pick pick);

  using ErasedChange = std::move_only_function<std::expected<void, core::ZevrinDbError>(core::Profile&)>;
  Result<void> update_profile_erased(std::string storage_namespace, ErasedChange change);
  using ErasedWorkspaceChange = std::move_only_function<std::expected<void, core::ZevrinDbError>(core::Workspace&)>;
  Result<void> update_workspace_erased(std::string storage_namespace, std::string workspace_id,
                                       ErasedWorkspaceChange change);

  struct State;
  std::unique_ptr<State> state_;
  std::mutex flush_task_mutex_;
  std::optional<core::SpawnedTask<>> flush_task_;
  std::shared_ptr<detail::WorkspaceLocks> workspace_locks_ = detail::make_workspace_locks();
  std::atomic<bool> writes_stopped_{false};
};

template <typename Change>
  requires std::invocable<Change&, core::Profile&>
auto StorageRepository::update_profile(std::string storage_namespace, Change change)
    -> Result<typename std::invoke_result_t<Change&, core::Profile&>::value_type> {
  using Value = typename std::invoke_result_t<Change&, core::Profile&>::value_type;
  if constexpr (std::is_void_v<Value>) {
    ErasedChange erased(std::move(change));
    auto status = co_await update_profile_erased(std::move(storage_namespace), std::move(erased));
    co_return status;
  } else {
    std::optional<Value> out;
    ErasedChange erased =
        [&out, change = std::move(change)](core::Profile& profile) mutable -> std::expected<void, core::ZevrinDbError> {
      auto result = change(profile);
      if (!result) return std::unexpected(std::move(result.error()));
      out.emplace(std::move(*result));
      return {};
    };
    auto status = co_await update_profile_erased(std::move(storage_namespace), std::move(erased));
    if (!status) co_return std::unexpected(std::move(status.error()));
    // Success means the change ran and succeeded, which set `out`.
    if (!out) co_return std::unexpected(core::ZevrinDbError::internal("the stored change gave no result"));
    co_return std::move(*out);
  }
}

template <typename Change>
  requires std::invocable<Change&, core::Workspace&>
auto StorageRepository::update_workspace(std::string storage_namespace, std::string workspace_id, Change change)
    -> Result<typename std::invoke_result_t<Change&, core::Workspace&>::value_type> {
  using Value = typename std::invoke_result_t<Change&, core::Workspace&>::value_type;
  if constexpr (std::is_void_v<Value>) {
    ErasedWorkspaceChange erased(std::move(change));
    auto status =
        co_await update_workspace_erased(std::move(storage_namespace), std::move(workspace_id), std::move(erased));
    co_return status;
  } else {
    std::optional<Value> out;
    ErasedWorkspaceChange erased = [&out, change = std::move(change)](
                                       core::Workspace& workspace) mutable -> std::expected<void, core::ZevrinDbError> {
      auto result = change(workspace);
      if (!result) return std::unexpected(std::move(result.error()));
      out.emplace(std::move(*result));
      return {};
    };
    auto status =
        co_await update_workspace_erased(std::move(storage_namespace), std::move(workspace_id), std::move(erased));
    if (!status) co_return std::unexpected(std::move(status.error()));
    // Success means the change ran and succeeded, which set `out`.
    if (!out) co_return std::unexpected(core::ZevrinDbError::internal("the stored change gave no result"));
    co_return std::move(*out);
  }
}

}  // namespace zevrindb::sdk
