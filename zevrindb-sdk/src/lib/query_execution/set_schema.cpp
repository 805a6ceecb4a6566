// Choosing the session's current schema. It never waits for a statement that
// holds the pinned server session; whenever the schema statement cannot run
// there now, or does not finish cleanly, the query path is told to apply the
// recorded schema before its next statement, so the recorded schema and the
// one statements run in never part silently.

#include <chrono>
#include <optional>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::nanoseconds limit) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

}  // namespace

QueryExecution::Result<void> QueryExecution::set_schema(std::string token, std::string schema,
                                                        std::chrono::nanoseconds statement_limit) {
  auto handles = db_.session_services().session_handles(token);
  if (!handles) co_return std::unexpected(std::move(handles.error()));

  auto accept = [driver = handles->driver, schema] { return driver->set_schema(schema); };
  if (auto accepted = co_await core::run_blocking(std::move(accept)); !accepted) {
    co_return std::unexpected(std::move(accepted.error()));
  }
  handles->current_schema->set(schema);

  std::optional<std::string> statement = handles->driver->schema_context_sql(schema);
  if (!statement) co_return std::expected<void, core::ZevrinDbError>();

  PinnedSessionSlot& slot = *handles->pinned_session;
  std::optional<AsyncMutex::Guard> permit = slot.mutex.try_lock();
  if (!permit) {
    // A statement holds the pinned session: it applies the schema next time.
    handles->schema_pending->store(true);
    co_return std::expected<void, core::ZevrinDbError>();
  }
  // An empty slot gets the current schema when the query path opens a session.
  if (!slot.session) co_return std::expected<void, core::ZevrinDbError>();

  std::shared_ptr<const core::DbSession> session = slot.session;
  std::shared_ptr<const core::CancelHandle> cancel = session->cancel_handle();
  auto call = core::start_blocking([session, statement = std::move(*statement)] {
    return session->execute_with_max_rows(statement, 1).has_value();
  });
  std::optional<bool> ran = co_await call.wait_until(deadline_after(statement_limit));
  if (ran && *ran) co_return std::expected<void, core::ZevrinDbError>();

  if (!ran) {
    // Still running: stop it, and have the next statement take a fresh
    // session (opened with the current schema) rather than share this one
    // with a statement that may not have ended.
    if (cancel) {
      auto cancelling = core::run_blocking([cancel] { cancel->cancel(); });
      co_await std::move(cancelling);
    }
    handles->pin_dirty->store(true);
  }
  handles->schema_pending->store(true);
  co_return std::expected<void, core::ZevrinDbError>();
}

}  // namespace zevrindb::sdk
