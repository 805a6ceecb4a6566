/*
 * Opens a session's schema in two ways. The explorer is built at once from the session's driver
 * and catalogue and carries a time-out, while the graph comes from a coroutine that first waits
 * for the session's guard. Both answer with an error when the session cannot be found.
 */
#include "lib/engine_state.hpp"
#include "lib/session_tools/session_hold.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::sdk {

std::expected<ops::schema::SchemaExplorer, core::ZevrinDbError> QueryExecution::schema_explorer(
    std::string_view token) const {
  // The user's query time-out bounds catalogue reads too (the engine's
  // default until the user's settings are cached).
  std::chrono::nanoseconds timeout = db_.query_limits().timeout;
  // No engine at hand, or an error in its place, leaves the default time-out standing.
  if (auto engine = db_.session_services().query_engine_for_user_now(token); engine && *engine) {
    timeout = (*engine)->limits().timeout;
  }
  return s_.sessions.shared(
      token,
      [timeout](const ActiveSession* session) -> std::expected<ops::schema::SchemaExplorer, core::ZevrinDbError> {
        if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
        return ops::schema::SchemaExplorer(session->driver, session->catalogue).with_timeout(timeout);
      });
}

QueryExecution::Result<ops::schema::GraphData> QueryExecution::build_graph(std::string token, std::string schema,
                                                                           std::optional<std::uint64_t> limit) {
  // Kept in the frame until the graph is built, so the driver is not switched or disconnected
  // halfway through.
  auto hold = co_await session_tools::hold_for_reading(db_, token);
  if (!hold) co_return std::unexpected(std::move(hold.error()));
  auto building = ops::schema::build_graph(hold->handles.driver, std::move(schema), limit);
  co_return co_await std::move(building);
}

}  // namespace zevrindb::sdk
