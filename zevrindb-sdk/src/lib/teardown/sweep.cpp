#include <fmt/format.h>

#include <utility>
#include <vector>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "lib/teardown/ephemeral_owner.hpp"
#include "lib/teardown/orphan_scan.hpp"
#include "lib/teardown/settle.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

namespace {

constexpr std::string_view kRepoTarget = "zevrindb_sdk::storage_repo";

using LendingTarget = std::pair<std::string, std::optional<std::uint16_t>>;

// The one stored key that is itself a left-over namespace or instance
// workspace; a back end that compares bytes keeps it after the prefix wipes.
boost::asio::awaitable<void> delete_exact_key(core::StorageBackend& backend, std::string key) {
  const std::string_view label =
      key.find('/') == std::string::npos ? "incognito namespace" : "ephemeral inst_* workspace";
  auto deleted = co_await backend.delete_(key);
  if (deleted) {
    logging::info(kRepoTarget, fmt::format("Wiped {}", label), {logging::field("prefix", key)});
  } else {
    logging::warn(kRepoTarget, fmt::format("{} wipe failed: {}", label, deleted.error().message()),
                  {logging::field("prefix", key)});
  }
}

template <typename Kind>
boost::asio::awaitable<void> settle_each(ZevrinDb& engine, std::vector<teardown::StorageAction>& actions,
                                         std::string_view failure_message) {
  for (teardown::StorageAction& action : actions) {
    if (std::holds_alternative<Kind>(action))
      co_await teardown::settle_storage(engine, std::move(action), failure_message);
  }
}

}  // namespace

boost::asio::awaitable<std::uint64_t> Teardown::cleanup_expired_drivers() {
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (manager) (void)co_await manager->force_cleanup_expired();

  const std::vector<std::string> tokens =
      s_.sessions.keys_where([](const std::string&, const ActiveSession&) { return true; });
  std::uint64_t reaped = 0;
  std::vector<teardown::StorageAction> storage;
  std::vector<LendingTarget> lenders;
  for (const std::string& token : tokens) {
    if (manager && co_await manager->session_exists(core::SessionToken(token))) continue;
    auto guard = db_.query_execution().database_execution_guard(token);
    if (!guard) continue;
    const std::shared_ptr<AsyncRwLock> lock = std::move(*guard);
    co_await teardown::stop_statements(db_, token);
    auto held = co_await lock->write();
    std::optional<ActiveSession> removed = s_.sessions.take(token);
    if (!removed) continue;  // a disconnect got there first and settles it
    removed->active->store(false);
    const SessionServices::CacheKey slot = SessionServices::session_cache_key(removed->info);
    storage.push_back(teardown::storage_action(removed->info, slot.storage_namespace, slot.workspace_key));
    if (std::optional<SessionSecrets> secrets = s_.session_secrets.take(token)) {
      if (auto lender = secrets->lendable_server()) lenders.push_back(std::move(*lender));
    }
    s_.connections.remove_by_token(token);
    teardown::close_driver_in_background(std::move(removed->driver), false);
    ++reaped;
    logging::info(detail::kSdkTarget, "Reaped driver pool for expired session",
                  {logging::field("token", core::SessionToken(token).masked())});
    removed.reset();
  }

  // Wipes of namespaces, then write-backs, then instance wipes, each in the
  // order the sessions were torn down; the liveness of a shared slot is asked
  // only now, after every expired session is gone.
  constexpr std::string_view kFailure = "workspace evict on session reap failed (best-effort)";
  co_await settle_each<teardown::WipeNamespace>(db_, storage, kFailure);
  co_await settle_each<teardown::PersistSlot>(db_, storage, kFailure);
  co_await settle_each<teardown::WipeWorkspace>(db_, storage, kFailure);
  co_await sweep_orphan_ephemeral_storage();
  for (LendingTarget& lender : lenders) co_await close_borrowers_if_last_lender(std::move(lender.first), lender.second);
  db_.ai().drop_unused_ai_registry_slots();
  co_return reaped;
}

boost::asio::awaitable<void> Teardown::sweep_orphan_ephemeral_storage() {
  const std::shared_ptr<StorageRepository> repo = s_.storage_repo;
  if (!repo) co_return;
  const std::shared_ptr<core::StorageBackend> backend = repo->backend();
  auto listed = co_await backend->list("");
  if (!listed) {
    logging::debug(detail::kSdkTarget, fmt::format("orphan sweep: list failed: {}", listed.error().message()));
    co_return;
  }
  teardown::LiveEphemeral live;
  s_.sessions.for_each([&](const std::string&, const ActiveSession& session) { live.add_session(session.info); });
  teardown::Orphans orphans = teardown::find_orphans(*listed, live);
  // Other programs may share the back end: their entries stay while they vouch for them.
  auto* owned = dynamic_cast<teardown::OwnedEphemeralStorage*>(backend.get());
  const std::string_view own_instance = owned ? std::string_view(owned->instance_id()) : std::string_view();
  co_await teardown::spare_vouched_entries(*backend, own_instance, *listed, live, orphans);
  for (const std::string& storage_namespace : orphans.namespaces) co_await wipe_incognito_namespace(storage_namespace);
  for (const teardown::WorkspaceSlot& slot : orphans.instance_slots) {
    co_await wipe_inst_workspace(slot.storage_namespace, slot.workspace_key);
  }
  for (std::string& key : orphans.exact_keys) co_await delete_exact_key(*backend, std::move(key));
  if (owned) co_await owned->refresh_marks();
}

}  // namespace zevrindb::sdk
