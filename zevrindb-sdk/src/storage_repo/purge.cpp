/*
 * Drops a namespace or a single workspace from the cache and, in the exclusive variants, from the
 * backend as well. A purge leaves a timestamped tombstone, which save_workspace_cached consults
 * under the same purge_lock, so a late workspace save cannot bring purged data back while the
 * tombstone lasts. The exclusive variants take the flush lock first, then clear the cache, then
 * delete the stored documents. sweep_expired_tombstones later discards the markers.
 */
#include <fmt/format.h>

#include "storage_repo/documents.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

namespace {

// A failed deletion is logged and goes no further, so a caller awaiting this cannot tell it from a
// successful one.
boost::asio::awaitable<void> delete_stored(core::StorageBackend& backend, std::string prefix, std::string_view label) {
  auto deleted = co_await backend.delete_prefix(prefix);
  if (deleted) {
    logging::info(detail::kRepoTarget, fmt::format("Wiped {}", label), {logging::field("prefix", prefix)});
  } else {
    logging::warn(detail::kRepoTarget, fmt::format("{} wipe failed: {}", label, deleted.error().message()),
                  {logging::field("prefix", prefix), logging::field("error", deleted.error().message())});
  }
}

}  // namespace

void StorageRepository::purge_namespace(std::string_view storage_namespace) {
  // The slash ends the name: purging ns1 matches ns1/w1 but leaves ns10/w1 alone.
  const std::string prefix = fmt::format("{}/", storage_namespace);
  std::lock_guard purge(state_->purge_lock);
  // Purging again overwrites the time, which restarts the tombstone's lifetime.
  state_->namespace_tombstones.insert_or_assign(std::string(storage_namespace), state_->clock->now());
  state_->profiles.exclusive(storage_namespace, [&](auto& entries) {
    if (const auto found = entries.find(storage_namespace); found != entries.end()) entries.erase(found);
  });
  state_->workspaces.erase_where([&](const std::string& key, const auto&) { return key.starts_with(prefix); });
}

void StorageRepository::purge_workspace(std::string_view storage_namespace, std::string_view workspace_id) {
  const std::string key = fmt::format("{}/{}", storage_namespace, workspace_id);
  std::lock_guard purge(state_->purge_lock);
  state_->workspace_tombstones.insert_or_assign(key, state_->clock->now());
  state_->workspaces.exclusive(key, [&](auto& entries) { entries.erase(key); });
}

boost::asio::awaitable<void> StorageRepository::purge_namespace_exclusive(std::string storage_namespace,
                                                                          std::string label) {
  // Held until the deletion ends, so no flush writes a purged document back.
  auto guard = co_await lock_flush();
  purge_namespace(storage_namespace);
  co_await delete_stored(*state_->backend, storage_namespace + "/", label);
}

boost::asio::awaitable<void> StorageRepository::purge_workspace_exclusive(std::string storage_namespace,
                                                                          std::string workspace_id, std::string label) {
  auto guard = co_await lock_flush();
  // The purge lock is taken and released inside this call, so it is not held across the co_await
  // that follows.
  purge_workspace(storage_namespace, workspace_id);
  co_await delete_stored(*state_->backend, storage_namespace + "/" + workspace_id + "/", label);
}

void StorageRepository::sweep_expired_tombstones() {
  std::lock_guard purge(state_->purge_lock);
  const auto now = state_->clock->now();
  const auto expired = [&](const auto& item) {
    // The cast drops fractions of a second, so 9.9 s counts as 9: a tombstone may stay a little
    // past its lifetime but does not go early.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - item.second);
    return age >= kTombstoneLifetime;
  };
  std::erase_if(state_->namespace_tombstones, expired);
  std::erase_if(state_->workspace_tombstones, expired);
}

}  // namespace zevrindb::sdk
