// Keeps a session's pinned server session usable: reused while it is alive
// and clean, replaced (after cancelling what still runs on it) when a
// statement on it was abandoned or it died, with the chosen schema applied to
// every new one.

#include <algorithm>
#include <chrono>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/core/traits/connection_check.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

using Deadline = std::optional<core::CallDeadline::Clock::time_point>;

// Runs the driver's statement for the session's chosen schema; its outcome,
// rows or error, is ignored: a schema that no longer exists must not fail
// the user's statement.
boost::asio::awaitable<void> apply_schema(const core::DatabaseDriver& driver, const CurrentSchema& current_schema,
                                          std::shared_ptr<const core::DbSession> session, Deadline deadline) {
  const std::optional<std::string> name = current_schema.get();
  if (!name) co_return;
  std::optional<std::string> statement = driver.schema_context_sql(*name);
  if (!statement) co_return;
  auto run = core::run_blocking([session = std::move(session), statement = std::move(*statement), deadline] {
    const core::CallDeadline::Scope bounded(deadline);
    return session->execute_with_max_rows(statement, 1).has_value();
  });
  co_await std::move(run);
}

// Whether a clean session may be reused, as far as that is known without a
// word from the server; none when only the blocking check can tell.
std::optional<bool> reusable_without_asking(const core::DbSession& session) {
  if (!session.is_alive()) return false;
  const core::ConnectionCheck* check = session.connection_check();
  if (check == nullptr) return true;
  return check->check_without_asking();
}

}  // namespace

bool QueryExecution::pinned_ready(const std::atomic<bool>& pin_dirty, const std::atomic<bool>& schema_pending,
                                  const PinnedSessionSlot& slot) {
  if (pin_dirty.load() || schema_pending.load() || !slot.session) return false;
  return reusable_without_asking(*slot.session) == std::optional(true);
}

QueryExecution::Result<void> QueryExecution::ensure_pinned(std::shared_ptr<const core::DatabaseDriver> driver,
                                                           std::shared_ptr<CurrentSchema> current_schema,
                                                           std::shared_ptr<std::atomic<bool>> pin_dirty,
                                                           std::shared_ptr<std::atomic<bool>> schema_pending,
                                                           PinnedSessionSlot& slot,
                                                           std::optional<std::chrono::nanoseconds> wait_limit) {
  const Deadline deadline = wait_limit ? Deadline(core::CallDeadline::Clock::now() + *wait_limit) : std::nullopt;
  const bool was_dirty = pin_dirty->exchange(false);
  // A connection that died while the session rested (a server restart) is
  // replaced before the statement goes out, never after it failed there.
  // Most checks need no word from the server and are had here, without a
  // trip to the blocking pool.
  bool usable = false;
  if (!was_dirty && slot.session) {
    if (const auto known = reusable_without_asking(*slot.session)) {
      usable = *known;
    } else {
      auto checking = core::run_blocking([session = slot.session, deadline] {
        const core::CallDeadline::Scope bounded(deadline);
        return session->connection_check()->check_connection();
      });
      usable = co_await std::move(checking);
    }
  }
  if (usable) {
    if (schema_pending->exchange(false)) {
      auto applying = apply_schema(*driver, *current_schema, slot.session, deadline);
      co_await std::move(applying);
    }
    co_return std::expected<void, core::ZevrinDbError>();
  }

  // The slot is emptied before the first wait: if this task is dropped from
  // here on, the next statement opens a fresh session rather than reusing one
  // whose old work may still be running.
  if (std::shared_ptr<const core::DbSession> old = std::exchange(slot.session, nullptr)) {
    schema_pending->store(false);
    // The cancel reaches what the abandoned statement still runs; the old
    // session is then let go on the pool (closing it may block), and is
    // closed there unless that statement's call still holds it.
    auto retire = core::run_blocking([old = std::move(old)]() mutable {
      if (const std::unique_ptr<core::CancelHandle> cancel = old->cancel_handle()) cancel->cancel();
      old.reset();
    });
    co_await std::move(retire);
  } else {
    schema_pending->store(false);
  }

  auto opening = core::run_blocking([driver, deadline] {
    const core::CallDeadline::Scope bounded(deadline);
    return driver->open_session();
  });
  core::DbResult<std::unique_ptr<core::DbSession>> opened = co_await std::move(opening);
  if (!opened && deadline && core::CallDeadline::Clock::now() >= *deadline) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*wait_limit).count();
    co_return std::unexpected(core::errors::QueryTimeout{static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs))});
  }
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<const core::DbSession> fresh(std::move(*opened));

  auto applying = apply_schema(*driver, *current_schema, fresh, deadline);
  co_await std::move(applying);
  slot.session = std::move(fresh);
  co_return std::expected<void, core::ZevrinDbError>();
}

}  // namespace zevrindb::sdk
