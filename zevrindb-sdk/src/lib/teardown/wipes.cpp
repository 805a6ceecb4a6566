/*
 * Removes the stored data of short-lived namespaces and workspaces, and tells whether a session
 * still occupies a workspace slot. Both wipes check the name first, refuse with a warning if it is
 * of the wrong kind, and otherwise hand the purge to the storage repository. Neither wipe calls
 * the liveness check, so a caller that must spare a slot in use has to ask first.
 */
#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "lib/teardown/ephemeral_keys.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

boost::asio::awaitable<void> Teardown::wipe_incognito_namespace(std::string storage_namespace) {
  if (!teardown::is_incognito_namespace(storage_namespace)) {
    logging::warn(detail::kSdkTarget, "wipe_incognito_namespace called with non-incognito prefix; refusing",
                  {logging::field("namespace", storage_namespace)});
    co_return;
  }
  // Runs before the repository check, so the slots are dropped even when no storage is configured.
  db_.ai().drop_unused_ai_registry_slots();
  // The local copy keeps the repository alive while the purge is suspended.
  const std::shared_ptr<StorageRepository> repo = s_.storage_repo;
  if (!repo) co_return;
  // The purge deletes below "{namespace}/", so a namespace whose name merely
  // extends this one stays.
  co_await repo->purge_namespace_exclusive(std::move(storage_namespace), "incognito namespace");
}

boost::asio::awaitable<void> Teardown::wipe_inst_workspace(std::string storage_namespace, std::string workspace_key) {
  if (!teardown::is_instance_key(workspace_key)) {
    logging::warn(detail::kSdkTarget, "wipe_inst_workspace called with non-inst_ key; refusing",
                  {logging::field("workspace_key", workspace_key)});
    co_return;
  }
  const std::shared_ptr<StorageRepository> repo = s_.storage_repo;
  if (!repo) co_return;
  co_await repo->purge_workspace_exclusive(std::move(storage_namespace), std::move(workspace_key),
                                           "ephemeral inst_* workspace");
}

// A session whose cache key lacks the namespace or the workspace key matches no slot.
bool Teardown::workspace_slot_still_live(std::string_view storage_namespace, std::string_view workspace_key) const {
  return s_.sessions.any([&](const std::string&, const ActiveSession& session) {
    const SessionServices::CacheKey slot = SessionServices::session_cache_key(session.info);
    return slot.storage_namespace && slot.workspace_key && *slot.storage_namespace == storage_namespace &&
           *slot.workspace_key == workspace_key;
  });
}

}  // namespace zevrindb::sdk
