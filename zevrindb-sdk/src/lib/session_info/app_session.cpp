/*
 * Creates a session that has no database connection, provided the master key is unlocked, then
 * records it in the audit log and returns its token.
 */
#include <chrono>
#include <memory>
#include <utility>

#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

SessionServices::Result<std::string> SessionServices::create_app_session() {
  // Checked first, so a locked key leaves neither a session nor an audit entry behind.
  if (db_.master_key().is_locked()) co_return std::unexpected(core::errors::Locked{});
  // Held in a local shared_ptr so the manager stays alive while the coroutine is suspended, as
  // with the audit log below.
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::unexpected(core::ZevrinDbError::internal("Session store not configured"));
  core::json::JsonValue record(core::json::JsonObject{{"kind", "app"}});
  auto created = co_await manager->create_session_with_ttl(std::move(record), s_.session_ttl_secs);
  if (!created) co_return std::unexpected(std::move(created.error()));
  std::string token = created->value();

  core::AuditEntry entry;
  entry.timestamp = core::UtcTimestamp(std::chrono::system_clock::now());
  entry.session_id = token;
  entry.action = core::AuditAction::AppSessionCreated;
  entry.details = "App session created (vault unlocked, no database connection)";
  entry.success = true;
  const std::shared_ptr<core::AuditLog> audit = s_.audit;
  (void)co_await audit->log(std::move(entry));  // a failed audit never fails the session
  co_return token;
}

}  // namespace zevrindb::sdk
