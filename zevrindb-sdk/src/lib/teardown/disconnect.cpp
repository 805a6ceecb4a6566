#include <chrono>
#include <utility>

#include "lib/teardown/settle.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<std::optional<ActiveSession>> ZevrinDb::take_live_session(std::string token) {
  auto guard = database_execution_guard(token);
  if (!guard) co_return sessions_.take(token);
  const std::shared_ptr<AsyncRwLock> lock = std::move(*guard);
  co_await teardown::stop_statements(*this, token);
  // Waits for statements that hold the guard for reading and for a switch in
  // progress; they see the flag false once they let go.
  auto held = co_await lock->write();
  sessions_.shared(token, [](const ActiveSession* session) {
    if (session != nullptr) session->active->store(false);
  });
  co_return sessions_.take(token);
}

ZevrinDb::Result<void> ZevrinDb::disconnect(std::string token) {
  core::AuditEntry entry;
  entry.timestamp = core::UtcTimestamp(std::chrono::system_clock::now());
  entry.session_id = token;
  entry.action = core::AuditAction::Disconnect;
  entry.details = "Session disconnected";
  entry.duration_ms = 0;
  entry.success = true;
  const std::shared_ptr<core::AuditLog> audit = audit_;
  (void)co_await audit->log(std::move(entry));

  std::optional<ActiveSession> removed = co_await take_live_session(token);
  teardown::StorageAction storage;
  if (removed) {
    const CacheKey slot = session_cache_key(removed->info);
    storage = teardown::storage_action(removed->info, slot.storage_namespace, slot.workspace_key);
    std::shared_ptr<const core::DatabaseDriver> driver = std::move(removed->driver);
    // Releases the pinned server session, history and schema cache first.
    removed.reset();
    teardown::close_driver_in_background(std::move(driver), true);
  }

  std::optional<std::pair<std::string, std::optional<std::uint16_t>>> lender;
  if (std::optional<SessionSecrets> secrets = session_secrets_.take(token)) lender = secrets->lendable_server();
  connections_.remove_by_token(token);
  if (lender) co_await close_borrowers_if_last_lender(std::move(lender->first), lender->second);

  co_await teardown::settle_storage(*this, std::move(storage), "workspace evict on disconnect failed (best-effort)");

  const std::shared_ptr<auth::SessionManager> manager = session_manager_;
  if (!manager) co_return std::expected<void, core::ZevrinDbError>{};
  co_return co_await manager->destroy_session(core::SessionToken(std::move(token)));
}

}  // namespace zevrindb::sdk
