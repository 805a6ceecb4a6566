/*
 * Edits workspaces one writer at a time. update_workspace_erased takes the workspace's own
 * AsyncMutex, loads a copy, applies the change and saves it to the cache, so two concurrent edits
 * do not overwrite each other's fields. Reaching the disk is normally left to the flush task. The
 * methods after it each wrap the edit of one field in a closure and hand it to update_workspace.
 */
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "storage_repo/documents.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

using core::Workspace;
using core::ZevrinDbError;

namespace detail {

// One AsyncMutex per workspace, alive while a write holds or awaits it; the
// map keeps only weak handles and drops the dead ones as it grows.
class WorkspaceLocks {
 public:
  // Lookup and creation happen under one lock, so callers with the same key share a mutex as long
  // as one of them still holds its handle. The caller must keep the returned pointer, since the
  // map alone does not keep the mutex alive.
  std::shared_ptr<AsyncMutex> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (locks_.size() >= prune_at_) {
      std::erase_if(locks_, [](const auto& item) { return item.second.expired(); });
      // The next sweep waits until the map reaches twice what survived, but at least 64 entries:
      // 50 live ones give 100, 10 give 64. Without the doubling, a map full of live locks would be
      // swept on each call.
      prune_at_ = std::max<std::size_t>(kMinPruneAt, locks_.size() * 2);
    }
    std::weak_ptr<AsyncMutex>& slot = locks_[key];
    std::shared_ptr<AsyncMutex> mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<AsyncMutex>();
      slot = mutex;
    }
    return mutex;
  }

 private:
  static constexpr std::size_t kMinPruneAt = 64;

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<AsyncMutex>> locks_;
  std::size_t prune_at_ = kMinPruneAt;
};

// Lets code that sees only a declaration of WorkspaceLocks create one; a shared_ptr can be held
// and destroyed while the type is incomplete.
std::shared_ptr<WorkspaceLocks> make_workspace_locks() { return std::make_shared<WorkspaceLocks>(); }

}  // namespace detail

// Success normally means that the change is cached, not that it is stored. A refusal by change, or
// by the size limit in save_workspace_cached, leaves the cached workspace as it was.
StorageRepository::Result<void> StorageRepository::update_workspace_erased(std::string storage_namespace,
                                                                           std::string workspace_id,
                                                                           ErasedWorkspaceChange change) {
  // The handle keeps the mutex alive for as long as this write waits on it.
  const std::shared_ptr<AsyncMutex> mutex =
      workspace_locks_->get(fmt::format("{}/{}", storage_namespace, workspace_id));
  {
    // Covers the load, the change and the save as one step. It is released before any flush below,
    // so other edits to this workspace need not wait for the disk.
    auto guard = co_await mutex->lock();
    auto workspace = co_await load_workspace(storage_namespace, workspace_id);
    if (!workspace) co_return std::unexpected(std::move(workspace.error()));
    if (auto changed = change(*workspace); !changed) co_return changed;
    if (auto saved = save_workspace_cached(storage_namespace, workspace_id, std::move(*workspace)); !saved) {
      co_return saved;
    }
  }
  bool failing = false;
  {
    std::lock_guard lock(state_->failure_mutex);
    failing = state_->flush_failure.has_value();
  }
  // While the background flush fails, a save that only caches tries the
  // disk itself and answers what the disk said; the change stays cached for
  // the flush task to retry.
  if (!failing) co_return std::expected<void, ZevrinDbError>{};
  auto written = co_await flush_workspace(std::move(storage_namespace), std::move(workspace_id));
  co_return written;
}

// Each change is named before it is awaited: GCC 12 may destroy a closure
// built inside a co_await expression twice.

StorageRepository::Result<void> StorageRepository::update_ui_state(std::string storage_namespace,
                                                                   std::string workspace_id, core::UiState ui_state) {
  // Capturing by reference works because the coroutine frame keeps the parameters until the await
  // ends. The closure moves ui_state out, so it can be applied only once.
  auto change = [&](Workspace& workspace) -> std::expected<void, ZevrinDbError> {
    workspace.ui_state = std::move(ui_state);
    return {};
  };
  auto status = co_await update_workspace(std::move(storage_namespace), std::move(workspace_id), std::move(change));
  co_return status;
}

StorageRepository::Result<void> StorageRepository::save_query_tabs(std::string storage_namespace,
                                                                   std::string workspace_id,
                                                                   std::vector<core::QueryTab> tabs) {
  auto change = [&](Workspace& workspace) -> std::expected<void, ZevrinDbError> {
    // An empty list is kept as an absent field rather than as an empty array.
    if (tabs.empty())
      workspace.query_tabs.reset();
    else
      workspace.query_tabs = std::move(tabs);
    return {};
  };
  auto status = co_await update_workspace(std::move(storage_namespace), std::move(workspace_id), std::move(change));
  co_return status;
}

StorageRepository::Result<void> StorageRepository::save_query_editor(std::string storage_namespace,
                                                                     std::string workspace_id, std::string content) {
  auto change = [&](Workspace& workspace) -> std::expected<void, ZevrinDbError> {
    // An emptied editor clears the field, as with the tabs above.
    if (content.empty())
      workspace.query_editor.reset();
    else
      workspace.query_editor = std::move(content);
    return {};
  };
  auto status = co_await update_workspace(std::move(storage_namespace), std::move(workspace_id), std::move(change));
  co_return status;
}

StorageRepository::Result<void> StorageRepository::save_graph_state(std::string storage_namespace,
                                                                    std::string workspace_id, std::string schema,
                                                                    core::GraphState graph) {
  auto change = [&](Workspace& workspace) -> std::expected<void, ZevrinDbError> {
    // Replaces the whole graph kept for this schema and leaves those of other schemas alone.
    workspace.graph.insert_or_assign(std::move(schema), std::move(graph));
    return {};
  };
  auto status = co_await update_workspace(std::move(storage_namespace), std::move(workspace_id), std::move(change));
  co_return status;
}

StorageRepository::Result<void> StorageRepository::delete_scratchpad(std::string storage_namespace,
                                                                     std::string workspace_id,
                                                                     std::string scratchpad_id) {
  auto change = [&](Workspace& workspace) -> std::expected<void, ZevrinDbError> {
    // An unknown id removes nothing and is not an error.
    std::erase_if(workspace.scratchpads, [&](const core::Scratchpad& pad) { return pad.id == scratchpad_id; });
    return {};
  };
  auto status = co_await update_workspace(std::move(storage_namespace), std::move(workspace_id), std::move(change));
  co_return status;
}

}  // namespace zevrindb::sdk
