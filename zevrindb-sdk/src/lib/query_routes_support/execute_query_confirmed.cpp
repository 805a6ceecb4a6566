// A confirmed statement of a session. It holds the session's execution guard
// for reading like every statement run, so a database switch (which holds it
// for writing while it replaces the driver) can never land it on another
// database than the one it was confirmed on.

#include "lib/query_routes_support/session_hold.hpp"

namespace zevrindb::sdk {

ZevrinDb::Result<core::ExecutionResult> ZevrinDb::execute_query_confirmed(std::string token, std::string statement,
                                                                          std::string confirmation_token) {
  auto hold = co_await query_routes::hold_for_reading(*this, token);
  if (!hold) co_return std::unexpected(std::move(hold.error()));
  const SessionHandles& handles = hold->handles;

  std::expected<ops::query::QueryEngine, core::ZevrinDbError> engine = co_await query_engine_for_user(token);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  auto approval = ops::query::ConfirmationSource::token(std::move(confirmation_token));

  if (!handles.driver->supports_session_pinning()) {
    co_return co_await engine->run_confirmed_pipeline(nullptr, std::move(statement), std::move(approval));
  }

  PinnedSessionSlot& slot = *handles.pinned_session;
  AsyncMutex::Guard pinned_lock = co_await slot.mutex.lock();
  if (auto open = session_active_flag(token); !open || !(*open)->load()) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  std::expected<void, core::ZevrinDbError> pinned =
      co_await ensure_pinned(handles.driver, handles.current_schema, handles.pin_dirty, handles.schema_pending, slot);
  if (!pinned) co_return std::unexpected(std::move(pinned.error()));
  if (!slot.session) co_return std::unexpected(core::ZevrinDbError::internal("ensure_pinned populates the session"));

  // Dropped while the statement runs (the request went away), the guard
  // marks the pinned session for replacement before the next statement.
  PinDirtyOnDrop dirty_on_drop(handles.pin_dirty);
  core::DbResult<core::ExecutionResult> result =
      co_await engine->run_confirmed_pipeline(slot.session, std::move(statement), std::move(approval));
  PinDirtyOnDrop::disarm(std::move(dirty_on_drop));
  co_return result;
}

}  // namespace zevrindb::sdk
