#include <chrono>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/teardown/settle.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<std::optional<ActiveSession>> Teardown::take_live_session(std::string token) {
  auto guard = db_.query_execution().database_execution_guard(token);
  if (!guard) co_return s_.sessions.take(token);
  const std::shared_ptr<AsyncRwLock> lock = std::move(*guard);
  co_await teardown::stop_statements(db_, token);
  // Waits for statements that hold the guard for reading and for a switch in
  // progress; they see the flag false once they let go.
  auto held = co_await lock->write();
  s_.sessions.shared(token, [](const ActiveSession* session) {
    if (session != nullptr) session->active->store(false);
  });
  co_return s_.sessions.take(token);
}

Teardown::Result<void> Teardown::disconnect(std::string token) {
  core::AuditEntry entry;
  entry.timestamp = core::UtcTimestamp(std::chrono::system_clock::now());
  entry.session_id = token;
  entry.action = core::AuditAction::Disconnect;
  entry.details = "Session disconnected";
  entry.duration_ms = 0;
  entry.success = true;
  const std::shared_ptr<core::AuditLog> audit = s_.audit;
  (void)co_await audit->log(std::move(entry));

  std::optional<ActiveSession> removed = co_await take_live_session(token);
  teardown::StorageAction storage;
  if (removed) {
    const SessionServices::CacheKey slot = SessionServices::session_cache_key(removed->info);
    storage = teardown::storage_action(removed->info, slot.storage_namespace, slot.workspace_key);
    std::shared_ptr<const core::DatabaseDriver> driver = std::move(removed->driver);
    // Releases the pinned server session, history and schema cache first.
    removed.reset();
    teardown::close_driver_in_background(std::move(driver), true);
  }

  std::optional<std::pair<std::string, std::optional<std::uint16_t>>> lender;
  if (std::optional<SessionSecrets> secrets = s_.session_secrets.take(token)) lender = secrets->lendable_server();
  s_.connections.remove_by_token(token);
  if (lender) co_await close_borrowers_if_last_lender(std::move(lender->first), lender->second);

  co_await teardown::settle_storage(db_, std::move(storage), "workspace evict on disconnect failed (best-effort)");

  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::expected<void, core::ZevrinDbError>{};
  co_return co_await manager->destroy_session(core::SessionToken(std::move(token)));
}

}  // namespace zevrindb::sdk
