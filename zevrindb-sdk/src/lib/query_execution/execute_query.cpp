// A statement of a session through the query pipeline, on the session's one
// pinned server session.

#include "lib/engine_state.hpp"
#include "lib/session_tools/session_hold.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<std::shared_ptr<AsyncRwLock>, core::ZevrinDbError> QueryExecution::database_execution_guard(
    std::string_view token) const {
  auto guard = s_.sessions.shared(token, [](const ActiveSession* session) -> std::shared_ptr<AsyncRwLock> {
    return session ? session->execution_guard : nullptr;
  });
  if (!guard) return std::unexpected(core::errors::SessionNotFound{});
  return guard;
}

// Awaitables are named before they are awaited: GCC 12 may destroy the
// temporaries of a co_await expression twice.

// Plain functions handing on the callee's awaitable: a coroutine frame each
// would only forward the result.
QueryExecution::Result<core::ExecutionResult> QueryExecution::execute_query(std::string token, std::string statement) {
  return execute_query_with(std::move(token), std::move(statement), QueryExecution::QueryEngineAdjust());
}

QueryExecution::Result<core::ExecutionResult> QueryExecution::execute_query_with(
    std::string token, std::string statement, QueryExecution::QueryEngineAdjust adjust) {
  QueryExecution::PipelineRun pipeline = [](const ops::query::QueryEngine& engine,
                                            std::shared_ptr<const core::DbSession> session, std::string statement) {
    return engine.run_pipeline(std::move(session), std::move(statement));
  };
  return run_on_session(std::move(token), std::move(statement), std::move(adjust), std::move(pipeline));
}

QueryExecution::Result<core::ExecutionResult> QueryExecution::run_on_session(std::string token, std::string text,
                                                                             QueryExecution::QueryEngineAdjust adjust,
                                                                             QueryExecution::PipelineRun run) {
  // The statement runs under the session's execution guard, read side, so
  // that disconnect and database switching (write side) never replace the
  // driver under it.
  // Taken without a wait when nobody holds it for writing: the awaited form
  // costs a coroutine frame per statement.
  std::optional<std::expected<session_tools::SessionHold, core::ZevrinDbError>> hold =
      session_tools::hold_for_reading_now(db_, token);
  if (!hold) {
    auto holding = session_tools::hold_for_reading(db_, token);
    hold.emplace(co_await std::move(holding));
  }
  if (!*hold) co_return std::unexpected(std::move(hold->error()));

  // Built without a wait when the settings are cached, as they are after the
  // first statement: the awaited form costs two coroutine frames.
  std::optional<std::expected<ops::query::QueryEngine, core::ZevrinDbError>> now =
      db_.session_services().query_engine_for_user_now(token);
  if (!now) {
    auto building = db_.session_services().query_engine_for_user(token);
    now.emplace(co_await std::move(building));
  }
  std::expected<ops::query::QueryEngine, core::ZevrinDbError>& engine = *now;
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  if (adjust) adjust(*engine);

  // One pointer captured, so the function object keeps it inline; all three
  // live in this frame until the statement ends.
  struct Step {
    const ops::query::QueryEngine& engine;
    QueryExecution::PipelineRun& run;
    std::string& text;
  } step{*engine, run, text};
  QueryExecution::SessionStatement statement = [&step](std::shared_ptr<const core::DbSession> session) {
    return step.run(step.engine, std::move(session), std::move(step.text));
  };
  // The hold's handles were looked up while its guard was held and belong to
  // the guard's session: no third lookup.
  auto running = run_with_handles(std::move(token), (*hold)->handles, std::move(statement), engine->limits().timeout);
  co_return co_await std::move(running);
}

QueryExecution::Result<core::ExecutionResult> QueryExecution::run_held(std::string token,
                                                                       const AsyncRwLock::ReadGuard& held,
                                                                       QueryExecution::SessionStatement statement) {
  // Looked up again under the guard: the handles must be those of the
  // session whose guard is held, not of one that replaced it.
  std::expected<SessionHandles, core::ZevrinDbError> found = db_.session_services().session_handles(token);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const SessionHandles& handles = *found;
  if (!handles.execution_guard || !held.holds(*handles.execution_guard)) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  auto running = run_with_handles(std::move(token), handles, std::move(statement), db_.query_limits().timeout);
  co_return co_await std::move(running);
}

QueryExecution::Result<core::ExecutionResult> QueryExecution::run_with_handles(
    std::string token, const SessionHandles& handles, QueryExecution::SessionStatement statement,
    std::optional<std::chrono::nanoseconds> wait_limit) {
  if (!handles.driver->supports_session_pinning()) {
    auto unpinned = statement(nullptr);
    co_return co_await std::move(unpinned);
  }

  PinnedSessionSlot& slot = *handles.pinned_session;
  std::optional<AsyncMutex::Guard> slot_held = slot.mutex.try_lock();
  if (!slot_held) {
    auto locking = slot.mutex.lock();
    slot_held.emplace(co_await std::move(locking));
  }
  // A statement that queued behind others while the session was closed is refused.
  if (auto open = db_.teardown().session_active_flag(token); !open || !(*open)->load()) {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  if (!pinned_ready(*handles.pin_dirty, *handles.schema_pending, slot)) {
    auto pinning = ensure_pinned(handles.driver, handles.current_schema, handles.pin_dirty, handles.schema_pending,
                                 slot, wait_limit);
    std::expected<void, core::ZevrinDbError> pinned = co_await std::move(pinning);
    if (!pinned) co_return std::unexpected(std::move(pinned.error()));
  }
  if (!slot.session) co_return std::unexpected(core::ZevrinDbError::internal("ensure_pinned populates the session"));

  // Dropped while the pipeline runs (the request went away), the guard marks
  // the session for replacement; the next statement cancels what still runs.
  PinDirtyOnDrop dirty_on_drop(handles.pin_dirty);
  auto running_statement = statement(slot.session);
  core::DbResult<core::ExecutionResult> result = co_await std::move(running_statement);
  PinDirtyOnDrop::disarm(std::move(dirty_on_drop));
  co_return result;
}

}  // namespace zevrindb::sdk
