// A statement of a session through the query pipeline, on the session's one
// pinned server session.

#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<std::shared_ptr<AsyncRwLock>, core::ZevrinDbError> ZevrinDb::database_execution_guard(
    std::string_view token) const {
  auto guard = sessions_.shared(token, [](const ActiveSession* session) -> std::shared_ptr<AsyncRwLock> {
    return session ? session->execution_guard : nullptr;
  });
  if (!guard) return std::unexpected(core::errors::SessionNotFound{});
  return guard;
}

ZevrinDb::Result<core::ExecutionResult> ZevrinDb::execute_query(std::string token, std::string statement) {
  // The statement runs under the session's execution guard, read side, so
  // that disconnect and database switching (write side) never replace the
  // driver under it. The handles are taken again once the guard is held: the
  // ones seen before the wait may belong to a driver replaced meanwhile.
  std::optional<AsyncRwLock::ReadGuard> running;
  std::expected<SessionHandles, core::ZevrinDbError> handles = session_handles(token);
  while (handles) {
    const std::shared_ptr<AsyncRwLock> guard = handles->execution_guard;
    running.emplace(co_await guard->read());
    handles = session_handles(token);
    if (!handles || handles->execution_guard == guard) break;
    running.reset();  // the token now names another session: hold its guard instead
  }
  if (!handles) co_return std::unexpected(std::move(handles.error()));

  // Awaitables are named first: GCC 12 may destroy temporaries of a co_await
  // expression twice.
  auto building = query_engine_for_user(token);
  std::expected<ops::query::QueryEngine, core::ZevrinDbError> engine = co_await std::move(building);
  if (!engine) co_return std::unexpected(std::move(engine.error()));

  if (!handles->driver->supports_session_pinning()) {
    auto unpinned = engine->run_pipeline(nullptr, std::move(statement));
    co_return co_await std::move(unpinned);
  }

  PinnedSessionSlot& slot = *handles->pinned_session;
  AsyncMutex::Guard held = co_await slot.mutex.lock();
  // A statement that queued behind others while the session was closed is refused.
  if (auto open = session_active_flag(token); !open || !(*open)->load()) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  auto pinning =
      ensure_pinned(handles->driver, handles->current_schema, handles->pin_dirty, handles->schema_pending, slot);
  std::expected<void, core::ZevrinDbError> pinned = co_await std::move(pinning);
  if (!pinned) co_return std::unexpected(std::move(pinned.error()));
  if (!slot.session) co_return std::unexpected(core::ZevrinDbError::internal("ensure_pinned populates the session"));

  // Dropped while the pipeline runs (the request went away), the guard marks
  // the session for replacement; the next statement cancels what still runs.
  PinDirtyOnDrop dirty_on_drop(handles->pin_dirty);
  auto running_statement = engine->run_pipeline(slot.session, std::move(statement));
  core::DbResult<core::ExecutionResult> result = co_await std::move(running_statement);
  PinDirtyOnDrop::disarm(std::move(dirty_on_drop));
  co_return result;
}

}  // namespace zevrindb::sdk
